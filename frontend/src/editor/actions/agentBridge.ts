// Requests for the editor's agent panel. The panel itself belongs to a higher layer and may not be
// mounted yet when a request is made: the last request waits here until the panel takes it.

import { nextTick, shallowRef, type Component } from 'vue'
import { useUIStore } from '../stores/ui'
import type { ArticleRequestKind } from '../commands'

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

// The texts of the whole-article requests (the palette's and the title bar's).
export type { ArticleRequestKind }

const ARTICLE_REQUESTS: Readonly<Record<ArticleRequestKind, { lead: string; empty: string }>> = {
  creation: { lead: '请基于当前编辑器文章继续协助创作、修改或规划。', empty: '请协助我进行文章创作。' },
  title: { lead: '请为当前文章推荐 10 个适合公众号/内容发布的标题，并给出简短理由。', empty: '请帮我构思 10 个文章标题。' },
  image: { lead: '请根据当前文章生成配图方案；如可用，请调用图片生成工具生成封面或正文配图。', empty: '请帮我生成一张适合当前文章的配图。' },
}

export function articleRequest(kind: ArticleRequestKind, text: string): string {
  const { lead, empty } = ARTICLE_REQUESTS[kind]
  return text.trim() ? `${lead}\n\n【当前文章】\n${text}` : empty
}
