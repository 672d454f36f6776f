// An agent run started outside the AI page (chat bridge, hub, the editor's panel): the full
// loop inside a conversation of the session store, whose messages follow the run as it goes.
// Such a run never fails loudly: how it ended is written into the assistant message and the
// session's status.

import { UNATTENDED_RUN_TOOL_NAMES } from '../catalog'
import { needsApproval, resolveToolConfirmationLevel, type ApprovalHandler } from '../confirmation'
import { CancelledError, isCancellation } from '../errors'
import type { AgentEvent, AgentUsage, ToolInvocation } from '../events'
import { runCreationAgent, type RunInput } from '../loop'
import type { AIProviderService } from '../providers'
import { aiToolRegistry, type AiToolRegistry } from '../registry'
import type { AgentSettings } from '../systemPrompt'
import { createMessageId, createSessionId, DEFAULT_SESSION_MODEL, DEFAULT_SESSION_TITLE, useAgentSessionStore, type AgentMessage, type AgentSession } from './sessions'

export const SELECTED_MODEL_KEY = 'creation_agent_selected_model'
export const SAVE_DELAY_MS = 1000
const TITLE_CHARS = 28

export interface AgentRunInput {
  requestText: string
  /** The request in its asker's own words, without a channel's wording around it (a hub task's prompt). */
  ownText?: string
  session?: AgentSession
  title?: string
  model?: string
  runMode?: 'fast' | 'deep'
  settings?: AgentSettings
  webSearchEnabled?: boolean
  allowedTools?: string[]
  forcedToolName?: string
  systemDirective?: string
  confirmToolCall?: ApprovalHandler
  thinkingEnabled?: boolean
  conversationHistory?: RunInput['conversationHistory']
  makeActive?: boolean
  onEvent?: (event: AgentEvent, run: AgentRunHandle) => void
  /** Whose provider settings and tools the run uses; the window's by default. */
  providerService?: AIProviderService
  registry?: AiToolRegistry
}

export interface AgentRunHandle {
  session: AgentSession
  userMessage: AgentMessage
  assistantMessage: AgentMessage
  startedAt: number
  /** The assistant message once the run has ended; never rejects. */
  promise: Promise<AgentMessage>
  /**
   * After the run: whether the model gave an answer of its own. Without one the message reads
   * "已处理。", which callers that deliver the answer elsewhere must not take for one.
   */
  answered: boolean
  cancel: () => void
}

/** The model new turns use; the default when storage holds none or cannot be read. */
export function readSelectedModel(): string {
  try {
    const raw = window.localStorage.getItem(SELECTED_MODEL_KEY)?.trim()
    if (!raw) return DEFAULT_SESSION_MODEL
    if (raw.startsWith('"')) {
      const parsed = JSON.parse(raw)
      return typeof parsed === 'string' && parsed.trim() ? parsed.trim() : DEFAULT_SESSION_MODEL
    }
    return raw
  } catch {
    return DEFAULT_SESSION_MODEL
  }
}

/** Completed exchanges of a conversation: a user message answered by a finished assistant message. */
export function historyPairs(messages: AgentMessage[]): NonNullable<RunInput['conversationHistory']> {
  const out: NonNullable<RunInput['conversationHistory']> = []
  for (let i = 0; i + 1 < messages.length; i++) {
    const [u, a] = [messages[i]!, messages[i + 1]!]
    if (u.role === 'user' && a.role === 'assistant' && a.status === 'ready') {
      out.push({ role: 'user', content: u.content }, { role: 'assistant', content: a.content })
      i++
    }
  }
  return out
}

function errorText(failure: unknown): string {
  if (failure instanceof Error && failure.message) return failure.message
  if (failure && typeof failure === 'object' && typeof (failure as { message?: unknown }).message === 'string' && (failure as { message: string }).message) {
    return (failure as { message: string }).message
  }
  if (typeof failure === 'string' && failure) return failure
  return 'Agent 执行失败'
}

/**
 * Whether a run nobody can answer (a chat message, a scheduled hub run) may be offered a tool:
 * only the named read-only list, and never one that would ask.
 */
export function unattendedToolAllowed(name: string, registry: AiToolRegistry = aiToolRegistry): boolean {
  if (!UNATTENDED_RUN_TOOL_NAMES.includes(name)) return false
  const def = registry.get(name)
  return !def || !needsApproval(resolveToolConfirmationLevel(def))
}

const cancelled = (failure: unknown) => failure === 'CREATION_CANCELLED' || isCancellation(failure)

export function startAgentRun(input: AgentRunInput): AgentRunHandle {
  const requestText = String(input.requestText ?? '').trim()
  if (!requestText) throw new Error('Agent 请求不能为空')
  const store = useAgentSessionStore()
  const startedAt = Date.now()

  let session: AgentSession = input.session ?? {
    id: createSessionId(),
    title: input.title || requestText.replace(/\s+/g, ' ').slice(0, TITLE_CHARS).trim() || DEFAULT_SESSION_TITLE,
    status: 'idle',
    createdAt: startedAt,
    updatedAt: startedAt,
    model: input.model || readSelectedModel(),
    messages: [],
  }
  const earlier = [...session.messages]
  const userMessage: AgentMessage = { id: createMessageId('msg_user'), role: 'user', content: requestText, status: 'ready', createdAt: startedAt }
  const assistantId = createMessageId('msg_assistant')
  const assistantDraft: AgentMessage = {
    id: assistantId, role: 'assistant', content: '', status: 'thinking', createdAt: startedAt + 1, prompt: requestText,
    reasoning: '', mood: '', savedPath: null, documentOutput: false, toolInvocations: [], suggestions: [], elapsedSeconds: 0,
  }
  session = { ...session, messages: [...earlier, userMessage, assistantDraft], status: 'running', updatedAt: startedAt }

  // The store hands back its reactive copy; writing through it keeps every view of the session current.
  let assistant = assistantDraft
  let gone = false
  const save = () => {
    if (gone) return
    store.replaceSession(session)
    const live = store.sessions.find((s) => s.id === session.id)
    if (!live) return
    session = live
    assistant = live.messages.find((m) => m.id === assistantId) ?? assistant
  }
  save()
  if (input.makeActive) store.setActiveSession(session.id)

  let timer: ReturnType<typeof setTimeout> | null = null
  const scheduleSave = () => {
    if (timer) return
    timer = setTimeout(() => {
      timer = null
      // A conversation the user deleted meanwhile stays deleted.
      gone = !store.sessions.some((s) => s.id === session.id)
      save()
    }, SAVE_DELAY_MS)
  }
  const saveNow = () => {
    if (timer) clearTimeout(timer)
    timer = null
    gone = gone || !store.sessions.some((s) => s.id === session.id)
    save()
  }
  const elapsed = () => Math.round((Date.now() - startedAt) / 1000)

  const putInvocation = (inv: ToolInvocation) => {
    const list = (assistant.toolInvocations ??= [])
    const i = list.findIndex((x) => x.id === inv.id)
    if (i >= 0) list.splice(i, 1, inv)
    else list.push(inv)
  }
  const cancelOpenInvocations = () => {
    for (const inv of assistant.toolInvocations ?? []) {
      if (inv.state === 'output-available' || inv.state === 'output-error') continue
      inv.state = 'output-error'
      inv.errorText = '已取消'
      inv.output = { ok: false, error: 'CREATION_CANCELLED', message: '已取消' }
    }
  }

  const controller = new AbortController()
  let cancelRun: (() => void) | null = null

  const handle: AgentRunHandle = {
    session, userMessage, assistantMessage: assistant, startedAt,
    promise: Promise.resolve(assistant),
    answered: false,
    cancel: () => {
      cancelOpenInvocations()
      cancelRun?.()
      controller.abort(new CancelledError())
      scheduleSave()
    },
  }

  const onEvent = (event: AgentEvent) => {
    session.updatedAt = Date.now()
    assistant.elapsedSeconds = elapsed()
    switch (event.type) {
      case 'reasoning_delta':
        assistant.reasoning = event.full
        break
      case 'mood_detected':
        assistant.mood = event.mood
        break
      case 'tool_call_started':
      case 'tool_call_finished':
        putInvocation(event.invocation)
        break
      case 'text_delta':
        assistant.content = event.full
        break
      case 'error':
        if (!cancelled(event.error)) {
          assistant.status = 'error'
          assistant.content = errorText(event.error)
          session.status = 'failed'
        }
        break
      case 'done':
        assistant.usage = event.usage
        break
    }
    scheduleSave()
    input.onEvent?.(event, handle)
  }

  const registry = input.registry ?? aiToolRegistry
  const toolFilter = input.confirmToolCall ? undefined : (name: string) => unattendedToolAllowed(name, registry)

  const run = async (): Promise<AgentMessage> => {
    try {
      const result = await runCreationAgent(
        {
          sessionId: session.id,
          requestText,
          memoryRequestText: input.ownText?.trim() || requestText,
          model: input.model || session.model || readSelectedModel(),
          runMode: input.runMode ?? input.settings?.runMode,
          files: [],
          webSearchEnabled: input.webSearchEnabled ?? false,
          allowedTools: input.allowedTools,
          forcedToolName: input.forcedToolName,
          settings: input.settings,
          systemDirective: input.systemDirective,
          confirmToolCall: input.confirmToolCall,
          thinkingEnabled: input.thinkingEnabled,
          abortSignal: controller.signal,
          conversationHistory: input.conversationHistory ?? historyPairs(earlier),
          registerCancelHandler: (cancel) => (cancelRun = cancel),
          toolFilter,
          providerService: input.providerService,
        },
        onEvent,
      )
      const answer = result.content || assistant.content
      handle.answered = Boolean(answer.trim())
      assistant.content = answer || '已处理。'
      assistant.status = 'ready'
      assistant.usage = result.usage as AgentUsage | null
      assistant.elapsedSeconds = elapsed()
      session.status = 'completed'
    } catch (failure) {
      assistant.elapsedSeconds = elapsed()
      if (cancelled(failure) || controller.signal.aborted) {
        cancelOpenInvocations()
        assistant.status = 'ready'
        if (!assistant.content) assistant.content = '已取消本次操作。'
        session.status = 'cancelled'
      } else {
        assistant.status = 'error'
        assistant.content = errorText(failure)
        session.status = 'failed'
      }
    }
    session.updatedAt = Date.now()
    saveNow()
    return assistant
  }
  handle.promise = run()
  return handle
}
