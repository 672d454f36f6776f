// Requests for the editor's agent panel. The panel itself belongs to a higher layer and may not be
// mounted yet when a request is made: the last request waits here until the panel takes it.

import { nextTick, shallowRef, type Component } from 'vue'
import { useUIStore } from '../stores/ui'

export const AGENT_REQUEST_EVENT = 'cq:editor-agent-request'
export const AGENT_SELECTION_EVENT = 'cq:editor-agent-selection'
export const TITLEBAR_AI_EVENT = 'cq:titlebar-ai-action'

export interface AgentRequestDetail {
  requestText: string
  systemDirective?: string
}

/** The views the agent area supplies at start-up: the right slider's "agent" content and the AI configuration dialog. */
export const agentViews = shallowRef<{ panel: Component | null; aiConfig: Component | null }>({ panel: null, aiConfig: null })

export function provideAgentViews(views: { panel?: Component | null; aiConfig?: Component | null }): void {
  agentViews.value = { ...agentViews.value, ...views }
}

let pending: AgentRequestDetail | null = null

/** The request that no mounted panel has heard yet, once. */
export function takePendingAgentRequest(): AgentRequestDetail | null {
  const request = pending
  pending = null
  return request
}

/** The panel calls this when it handled a request from the event. */
export function markAgentRequestTaken(): void {
  pending = null
}

/** Opens the agent panel and hands it a request after the next render. */
export async function requestAgent(detail: AgentRequestDetail): Promise<void> {
  pending = detail
  useUIStore().openRightSlider('agent')
  await nextTick()
  window.dispatchEvent(new CustomEvent(AGENT_REQUEST_EVENT, { detail }))
}

let lastSelection: string | null = null

/** Tells the panel the current selection; repeated values are not sent again. */
export function announceSelection(selectedText: string): void {
  if (selectedText === lastSelection) return
  lastSelection = selectedText
  window.dispatchEvent(new CustomEvent(AGENT_SELECTION_EVENT, { detail: { selectedText } }))
}

export const currentSelectionText = (): string => lastSelection ?? ''

/** The title dialog's cover proposal, supplied by the area that searches stock photos; it gets the finished answer. */
export const titleCoverView = shallowRef<Component | null>(null)

export function provideTitleCoverView(view: Component | null): void {
  titleCoverView.value = view
}
