// The turns of the AI creation page: one request of the user carried through an agent run into
// its assistant message, with run slots (pause under resource pressure), confirmations answered
// in the page, cancellation, retry and the deliverables the run saves.

import { reactive, shallowReactive } from 'vue'
import { maskSecretText } from '../shell/secretText'
import { BUILTIN_TOOL_NAMES, NETWORK_SEARCH_TOOL_NAMES, TOOL_GROUPS, isMcpToolName } from '../agent/catalog'
import { getContextCompressionProfile, compressTextForContext } from '../agent/compression'
import { confirmationSummary, consentScope, resolveToolConfirmationLevel } from '../agent/confirmation'
import { coreInvoke } from '../agent/core'
import { isCancellation } from '../agent/errors'
import type { AgentEvent, AgentPlan, AgentUsage, ToolInvocation } from '../agent/events'
import type { RunInput, runCreationAgent } from '../agent/loop'
import { stripMoodBlocks } from '../agent/mood'
import { aiToolRegistry } from '../agent/registry'
import type { ArtifactContext, PromptFile } from '../agent/systemPrompt'
import type { ToolDefinition } from '../agent/toolTypes'
import { createMessageId, maskSecrets, type AgentMessage, type AgentSession, type useAgentSessionStore } from '../agent/tools/sessions'
import type { AttachmentRecord, TurnPicks } from './composer'
import { THINKING_BUDGETS, emptyPicks, shortcutPrefix, thinkingDepthOf } from './composer'
import {
  buildArtifact, generatedImages, isImageOnlyRequest, linkRequest, readRegistry, rebuildRegistry, toRegistryRecord, withRecords, writeRegistry,
  type ArtifactRecord,
} from './deliverables'
import { installMcpServer, parseMcpInstallRequest, type McpInstallRequest } from './mcpInstall'
import type { PageSettings } from './pageSettings'
import { CREATION_CANCELLED, SESSION_HIBERNATED, SessionRunSlots } from './runSlots'
import { Typewriter } from './typewriter'
import { VisibleReply } from './visibleReply'

// The agent loop (with the model client under it) and the built-in tools load with the first run,
// not with the page: an empty composer needs none of them.
const agentRun = () =>
  Promise.all([import('../agent/loop'), import('../agent/tools/builtin')]).then(([loop, tools]) => {
    tools.registerBuiltinAiTools()
    return loop.runCreationAgent
  })

export const NEW_SESSION_TITLE = '新的创作会话'
export const PAUSED_TEXT = '已因资源压力暂停。点击重试可继续本次请求。'
export const CANCELLED_TEXT = '已取消本次创作。'
export const EMPTY_RESULT_TEXT = 'AI 没有返回内容，请重试。'
export const REVIEW_WITHOUT_PREVIOUS = 'review_rejected 缺少上一版内容'
export const SAVE_REFUSED_TEXT = 'Artifact 未达到项目自动落盘条件或当前项目未开启自动落盘'

export const FAST_TOOL_NAMES: readonly string[] = [
  'search_web', 'fetch_webpage', 'browser_create_session', 'browser_navigate', 'browser_snapshot', 'browser_click', 'browser_type',
  'browser_press', 'browser_scroll', 'browser_screenshot', 'browser_close_session', 'recall_memory', 'get_user_profile',
  'get_writing_style', 'get_workspace_info', 'list_workspace_files', 'read_workspace_file', 'schedule_hub_task', 'list_hub_tasks',
  'toggle_hub_task', 'delete_hub_task', 'cancel_hub_artifact', 'clear_hub_completed_artifacts', 'read_current_document',
  'get_current_selection', 'get_document_outline', 'generate_ai_image', 'generate_cover_image', 'get_caldora_product_info',
]
const WEB_TOOLS = new Set<string>([...NETWORK_SEARCH_TOOL_NAMES, ...TOOL_GROUPS.browserTools])
const WORKSPACE_TOOLS = new Set<string>(TOOL_GROUPS.workspaceTools)

export type RunStage = 'planning' | 'searching' | 'clarifying' | 'generating' | 'reviewing' | 'saving' | 'done' | 'error' | 'idle'

export interface RunState {
  messageId: string
  stage: RunStage
  plan: Array<{ id: string; title: string; status: string; stage: string }>
  currentStepTitle: string
  cancelHandler: (() => void) | null
  cancelled: boolean
  elapsedSeconds: number
  timer: ReturnType<typeof setInterval> | null
}

export interface PendingConfirmation {
  id: number
  sessionId: string
  toolName: string
  level: string
  input: unknown
  /** Everything the call will do, whole (the banner wraps it, never cuts it). */
  text: string
  /** What "本次对话不再询问" would cover; null where it is not offered. */
  scope: string | null
  resolve: (approved: boolean) => void
}

/** What the page's turns need from the rest of the window (replaced in tests). */
export interface CreationDeps {
  sessions: ReturnType<typeof useAgentSessionStore>
  settings: () => PageSettings
  selectedModel: () => string
  workspace: {
    projectRoot: () => string | null
    saveArtifact: (title: string, content: string, version: number, names: { displayName: string; diskName: string }) => Promise<{ absolutePath?: string; displayName?: string; diskName?: string } | null | undefined>
  }
  currentDocument?: () => { name: string; text: string } | null
  notify?: { success(t: string): void; error(t: string): void }
  run?: typeof runCreationAgent
  /** Fields added to every run (tests point the provider service at a fake server). */
  runExtras?: Partial<RunInput>
  playSound?: () => void
  /** The memory service that learns from finished turns. */
  memory?: { notifyTurn(input: { sessionId: string; model: string; userText: string; assistantText: string; history: Array<{ role: string; content: string }> }): Promise<void> }
}

/** What the memory service hears of a finished turn: the answer and the deliverable's facts. */
export function memoryAssistantText(text: string, artifact: ArtifactRecord | null, images: readonly string[] = []): string {
  const lines = artifact
    ? [
        text, '【Artifact 元信息】', `- 标题：${artifact.title}`, `- 文件：${artifact.fileName}`, `- 版本：V${artifact.version}`, `- 字数：${artifact.content.length}`,
        ...(artifact.coverImage?.url ? [`- 封面：${artifact.coverImage.url}`] : []),
        ...(artifact.coverImage?.mediaId ? [`- 封面 media_id：${artifact.coverImage.mediaId}`] : []),
      ]
    : [text]
  const shown = lines.join('\n').trim()
  if (images.length === 0) return shown
  return [shown, '', '【生成图片】', ...images.map((url, i) => `- 图片 ${i + 1}: ${url}`)].join('\n').trim()
}

/** Error text of a failed turn: the service's message where one came back. */
export function turnErrorText(error: unknown): string {
  return maskSecretText(serviceErrorText(error))
}

function serviceErrorText(error: unknown): string {
  const e = error as { responseBody?: unknown; data?: { error?: { message?: string }; message?: string }; message?: unknown } | null
  if (e && typeof e.responseBody === 'string' && e.responseBody.trim()) {
    try {
      const body = JSON.parse(e.responseBody)
      const m = body?.error?.message ?? body?.message
      if (typeof m === 'string' && m) return m
    } catch {
      return e.responseBody
    }
    return e.responseBody
  }
  const fromData = e?.data?.error?.message ?? e?.data?.message
  if (typeof fromData === 'string' && fromData) return fromData
  if (typeof e?.message === 'string' && e.message) return e.message
  if (typeof error === 'string' && error) return error
  return 'AI 创作失败'
}

/** What follows the text a failed turn had already shown. */
export const interruptedNote = (reason: string) => `> 回答中断：${reason}`

/** A conversation with messages, every one of them posted by the proactive agent. */
export const onlyProactive = (session: AgentSession) =>
  session.messages.length > 0 && session.messages.every((m) => (m as { isProactive?: unknown }).isProactive === true)

const isFinished = (inv: ToolInvocation) => inv.state === 'output-available' || inv.state === 'output-error'

function cancelUnfinishedTools(message: AgentMessage | undefined): void {
  if (!message?.toolInvocations) return
  message.toolInvocations = message.toolInvocations.map((inv) =>
    isFinished(inv) ? inv : { ...inv, state: 'output-error', errorText: '已取消', output: { ok: false, error: CREATION_CANCELLED, message: '已取消' } },
  )
}

type TurnOptions = {
  requestText: string; memoryRequestText: string; files: PromptFile[]; allowedTools: string[]; skillId?: string; systemDirective?: string; linkArtifacts: boolean; retry: boolean
}
type RunResult = Awaited<ReturnType<typeof runCreationAgent>>

/** One turn while it runs: where it writes, and what the run has said so far. */
interface Turn {
  readonly sessionId: string
  readonly messageId: string
  readonly o: TurnOptions
  /** The page's settings as the turn started. */
  readonly s: PageSettings
  readonly live: RunState
  readonly session: () => AgentSession | undefined
  readonly msg: () => AgentMessage | undefined
  readonly writeRegistry: (records: ReturnType<typeof toRegistryRecord>[]) => void
  linked: ReturnType<typeof linkRequest>
  produced: ArtifactRecord | null
  finalText: string
  // Everything the model said so far: a failure later in the turn keeps it.
  streamed: string
  usage: AgentUsage | null
  readonly tw: Typewriter
  readonly visible: VisibleReply
}

type TurnEvent<K extends AgentEvent['type']> = Extract<AgentEvent, { type: K }>
/** What an event of the run writes to: the turn, its run state, its message and its conversation. */
interface TurnEventScope {
  turn: Turn
  live: RunState
  m: AgentMessage
  sess: AgentSession
}
type TurnEventHandler<E extends AgentEvent> = (x: TurnEventScope, event: E) => void

function toolCall({ live, m, sess }: TurnEventScope, event: TurnEvent<'tool_call_started' | 'tool_call_finished'>): void {
  sess.status = 'running'
  live.stage = 'searching'
  live.currentStepTitle = event.type === 'tool_call_finished' ? `已完成工具：${event.invocation.name}` : `正在调用工具：${event.invocation.name}`
  const inv = maskSecrets(event.invocation)
  const list = [...(m.toolInvocations ?? [])]
  const at = list.findIndex((x) => x.id === inv.id)
  if (at >= 0) list[at] = inv
  else list.push(inv)
  m.toolInvocations = list
  if (event.type === 'tool_call_finished' && inv.name === 'browser_screenshot' && inv.state === 'output-available') addScreenshot(m, inv.output)
}

/** What each event of the run does to the turn; an event not named here ('error') changes nothing. */
const TURN_EVENTS: { [K in AgentEvent['type']]?: TurnEventHandler<TurnEvent<K>> } = {
  plan_created: ({ live }, event) => {
    live.plan = planSteps(event.plan)
  },
  step_started: ({ live, sess }, event) => {
    live.stage = (event.stage as RunStage) || live.stage
    live.currentStepTitle = event.title
    sess.status = 'running'
  },
  reasoning_delta: ({ m }, event) => {
    m.reasoning = event.full
  },
  mood_detected: ({ m }, event) => {
    m.mood = event.mood
  },
  confirmation_required: ({ sess }) => {
    sess.status = 'waiting_for_confirmation'
  },
  tool_call_started: toolCall,
  tool_call_finished: toolCall,
  text_delta: ({ turn, live, m }, event) => {
    const { tw, visible, produced, linked } = turn
    live.currentStepTitle = '正在生成回复'
    live.stage = 'generating'
    turn.streamed = event.full
    const { text, added, mood } = visible.update(event.full, event.delta)
    if (mood && !m.mood) m.mood = mood
    if (!produced && !(linked?.isRevision)) {
      if (added === null) tw.push(text)
      else tw.append(added)
    } else if (linked?.isRevision) m.revisionText = text
  },
  review_completed: ({ live, m }, event) => {
    m.reviewResult = event.result
    if (event.result.approved) live.currentStepTitle = '审校通过'
  },
  review_rejected: ({ turn, live, m }, event) => {
    m.reviewResult = { approved: false, issues: event.result.issues ?? [], suggestion: event.result.suggestion }
    // The version the review sent back stays in view while the answer is written again.
    const previous = event.previousContent || m.content || stripMoodBlocks(turn.streamed)
    if (!previous.trim()) throw new Error(REVIEW_WITHOUT_PREVIOUS)
    m.reviewRevisionContent = previous
    m.reviewRevisionActive = true
    m.content = ''
    live.stage = 'reviewing'
  },
  artifact_saved: ({ turn, live, m, sess }, event) => {
    const { o, linked } = turn
    live.currentStepTitle = '已生成交付物'
    const produced = buildArtifact({ result: event.result, session: sess, message: m, userText: o.memoryRequestText, revisionOf: linked?.isRevision ? linked.artifact : null })
    turn.produced = produced
    m.artifact = produced
    m.documentOutput = true
    turn.writeRegistry([toRegistryRecord(produced, sess.title)])
  },
  done: ({ turn }, event) => {
    turn.finalText = event.content
    turn.usage = event.usage
  },
}

export class CreationController {
  readonly slots = new SessionRunSlots()
  readonly runStates = reactive<Record<string, RunState>>({})
  readonly confirmations = shallowReactive<PendingConfirmation[]>([])
  /** Per conversation, the scopes (tool, and folder for file tools) it no longer asks about. */
  readonly skipConfirmation = reactive(new Map<string, Set<string>>())
  readonly picks = reactive<TurnPicks>(emptyPicks())
  readonly panel = reactive<{ messageId: string | null; sessionId: string | null; revising: boolean }>({ messageId: null, sessionId: null, revising: false })
  private readonly typewriters = new Map<string, Typewriter>()
  private confirmSerial = 0

  constructor(private readonly deps: CreationDeps) {}

  get sessions() {
    return this.deps.sessions
  }

  session(id: string | null | undefined): AgentSession | undefined {
    return id ? this.deps.sessions.sessions.find((s) => s.id === id) : undefined
  }

  isRunning(sessionId: string | null | undefined): boolean {
    return Boolean(sessionId && this.runStates[sessionId])
  }

  newSession(): AgentSession {
    return this.deps.sessions.createSession({ title: NEW_SESSION_TITLE, model: this.deps.selectedModel() })
  }

  deleteSession(id: string): void {
    if (this.isRunning(id)) this.cancel(id)
    this.skipConfirmation.delete(id)
    if (this.panel.sessionId === id) this.closePanel()
    this.deps.sessions.deleteSession(id)
  }

  // -------------------------------------------------------------------------------------
  // Confirmations

  private askConfirmation(sessionId: string, tool: ToolDefinition, input: unknown): Promise<boolean> {
    const scope = consentScope(tool, input)
    if (scope !== null && this.skipConfirmation.get(sessionId)?.has(scope)) return Promise.resolve(true)
    return new Promise((resolve) => {
      this.confirmations.push({
        id: ++this.confirmSerial, sessionId, toolName: tool.name, level: resolveToolConfirmationLevel(tool),
        input: maskSecrets(input), text: confirmationSummary(tool, input), scope, resolve,
      })
    })
  }

  /** Answers the request in front; `always` also stops asking about its scope in this conversation. */
  answerConfirmation(approved: boolean, always = false): void {
    const head = this.confirmations.shift()
    if (!head) return
    if (approved && always && head.scope !== null) {
      const scopes = this.skipConfirmation.get(head.sessionId) ?? new Set<string>()
      scopes.add(head.scope)
      this.skipConfirmation.set(head.sessionId, scopes)
    }
    head.resolve(approved)
  }

  private denyConfirmations(sessionId: string): void {
    for (let i = this.confirmations.length - 1; i >= 0; i--) {
      const c = this.confirmations[i]!
      if (c.sessionId === sessionId) {
        this.confirmations.splice(i, 1)
        c.resolve(false)
      }
    }
  }

  // -------------------------------------------------------------------------------------
  // Tools and context

  /** The run's allow-list; an empty list offers no tool at all (the engine never widens it). */
  allowedTools(o: { fast: boolean; withSkill: boolean; pickedTools: string[] }): string[] {
    const s = this.deps.settings()
    const table = new Set(BUILTIN_TOOL_NAMES)
    const project = this.deps.workspace.projectRoot()
    const mcp = aiToolRegistry.list('agent').map((d) => d.name).filter(isMcpToolName)
    // Every tool unticked: none, but for the MCP tools picked for this very turn.
    if (!s.searchToolNames.some((n) => table.has(n))) return mcp.filter((n) => o.pickedTools.includes(n))
    let base = s.searchToolNames.filter(
      (n) => table.has(n) && !(s.webSearchMode === 'disabled' && WEB_TOOLS.has(n)) && !(!project && WORKSPACE_TOOLS.has(n)),
    )
    base = [...new Set([...base, ...mcp])]
    if (o.fast && !o.withSkill) base = base.filter((n) => FAST_TOOL_NAMES.includes(n) || o.pickedTools.includes(n))
    if (o.pickedTools.length) base = base.filter((n) => !isMcpToolName(n) || o.pickedTools.includes(n))
    return base
  }

  pickedTools(): string[] {
    const fromServers = aiToolRegistry
      .list('agent')
      .map((d) => d.name)
      .filter((n) => this.picks.serverIds.some((id) => n.startsWith(`mcp__${id.replace(/[^A-Za-z0-9_-]+/g, '_')}__`)))
    return [...new Set([...this.picks.toolNames, ...fromServers])]
  }

  private async contextFiles(attachments: AttachmentRecord[]): Promise<PromptFile[]> {
    const s = this.deps.settings()
    const profile = getContextCompressionProfile(s.contextCompression)
    const files: PromptFile[] = []
    const doc = s.includeCurrentDocument ? this.deps.currentDocument?.() : null
    if (doc && doc.text.trim()) {
      const cut = compressTextForContext(doc.text, profile.currentDocumentChars, `${profile.label}上下文压缩已截断当前编辑器内容`)
      files.push({ name: doc.name || '当前编辑器内容.md', type: 'text/markdown', content: cut.text, truncated: cut.truncated, size: doc.text.length })
    }
    const root = this.deps.workspace.projectRoot()
    if (s.includeWorkspaceContext && root) {
      try {
        const listing = (await coreInvoke('workspace_list_files', { relativePath: null, maxEntries: profile.workspaceEntries + 1, maxDepth: 1 })) as unknown
        const entries: Array<{ path?: string; name?: string; isDirectory?: boolean }> = Array.isArray(listing)
          ? listing
          : ((listing as { entries?: [] })?.entries ?? [])
        const lines = entries.slice(0, profile.workspaceEntries).map((e) => `- ${e.isDirectory ? '目录' : '文件'}：${e.name ?? e.path ?? ''}`)
        const text = [`工作空间：${root}`, '', ...lines].join('\n')
        const cut = compressTextForContext(text, profile.workspaceIndexChars, `${profile.label}上下文压缩已截断工作目录索引`)
        files.push({ name: 'AI 创作工作目录索引.txt', type: 'text/plain', content: cut.text, truncated: cut.truncated || entries.length > profile.workspaceEntries })
      } catch (error) {
        console.warn('[AI Creation] 工作目录索引读取失败:', error)
      }
    }
    for (const a of attachments) {
      files.push({
        id: a.id, name: a.name, size: a.size, type: a.type, content: a.content, dataUrl: a.dataUrl, mediaKind: a.mediaKind === 'image' ? 'image' : undefined,
        truncated: a.truncated, error: a.error,
        // Where the file is on disk, so that the deliverables list can open it later.
        ...(a.filePath ? { filePath: a.filePath } : {}), ...(a.workspacePath ? { workspacePath: a.workspacePath } : {}),
      })
    }
    return files
  }

  private history(messages: AgentMessage[]): Array<{ role: 'user' | 'assistant'; content: string }> {
    const out: Array<{ role: 'user' | 'assistant'; content: string }> = []
    for (let i = 0; i < messages.length; i++) {
      const m = messages[i]!
      if (m.role !== 'user' || m.status !== 'ready' || !m.content.trim()) continue
      const next = messages[i + 1]
      if (next?.role === 'assistant' && next.status === 'ready' && next.content.trim()) out.push({ role: 'user', content: m.content }, { role: 'assistant', content: next.content })
    }
    return out
  }

  // -------------------------------------------------------------------------------------
  // Turns

  /** Runs one turn for the user's text; false when there is nothing to do. */
  async submit(
    text: string,
    attachments: AttachmentRecord[] = [],
    options: { sessionId?: string; systemDirective?: string; artifactContext?: boolean; typedByUser?: boolean } = {},
  ): Promise<boolean> {
    const t = text.trim()
    if (!t) return false
    let session = this.session(options.sessionId ?? this.deps.sessions.activeSessionId)
    // A conversation the proactive agent opened on its own is not the writer's: their own first
    // message starts a conversation of its own.
    if (!session || (!options.sessionId && onlyProactive(session))) session = this.newSession()
    if (this.isRunning(session.id)) return false
    const model = this.deps.selectedModel()
    if (session.messages.length === 0) session.title = t.replace(/\s+/g, ' ').slice(0, 28) || NEW_SESSION_TITLE
    session.model = model
    const now = Date.now()
    const files = attachments.map((a) => (a.dataUrl && a.dataUrl.length > 120000 ? { ...a, dataUrl: undefined } : { ...a }))
    const user: AgentMessage = { id: createMessageId('msg_user'), role: 'user', content: t, status: 'ready', createdAt: now, ...(files.length ? { files } : {}) }
    const assistant: AgentMessage = { id: createMessageId('msg_assistant'), role: 'assistant', content: '', status: 'thinking', createdAt: now + 1, prompt: t }
    session.messages.push(user, assistant)
    session.status = 'running'
    // Stored (and moved up the sidebar) once the request is on its way: writing out every
    // conversation is nothing the request has to wait for. The turn stores it again when it ends.
    const touched = session.id
    setTimeout(() => {
      const current = this.session(touched)
      if (current) this.deps.sessions.touchSession(current)
    }, 0)

    const install = options.typedByUser ? parseMcpInstallRequest(t) : null
    if (install) {
      await this.installMcp(session.id, assistant.id, install)
      return true
    }

    const picked = this.pickedTools()
    const s = this.deps.settings()
    await this.execute(session.id, assistant.id, {
      requestText: shortcutPrefix(this.picks, picked, t),
      memoryRequestText: t,
      files: await this.contextFiles(attachments),
      allowedTools: this.allowedTools({ fast: s.runMode === 'fast', withSkill: Boolean(this.picks.skill), pickedTools: picked }),
      skillId: this.picks.skill?.id,
      systemDirective: options.systemDirective?.trim() || undefined,
      linkArtifacts: options.artifactContext !== false,
      retry: false,
    })
    return true
  }

  private async installMcp(sessionId: string, messageId: string, request: McpInstallRequest): Promise<void> {
    const m = () => this.message(sessionId, messageId)
    const session = this.session(sessionId)!
    try {
      const text = await installMcpServer(request, (progress) => {
        const msg = m()
        if (msg) msg.content = progress
      })
      Object.assign(m() ?? {}, { content: text, status: 'ready' })
      session.status = 'completed'
      this.deps.notify?.success('MCP Server 已安装')
    } catch (error) {
      const text = turnErrorText(error)
      Object.assign(m() ?? {}, { content: text, status: 'error' })
      session.status = 'failed'
      this.deps.notify?.error(text)
    } finally {
      this.deps.sessions.touchSession(session)
    }
  }

  /** Runs the request of an assistant message again, in place. */
  async retry(sessionId: string, messageId: string): Promise<boolean> {
    const session = this.session(sessionId)
    const message = session?.messages.find((m) => m.id === messageId)
    if (!session || !message || this.isRunning(sessionId) || typeof message.prompt !== 'string' || !message.prompt) return false
    Object.assign(message, { content: '', status: 'thinking', reasoning: undefined, mood: undefined, toolInvocations: undefined, suggestions: undefined, usage: undefined, savedPath: undefined, documentOutput: false, artifact: undefined, elapsedSeconds: undefined })
    session.status = 'running'
    await this.execute(sessionId, messageId, {
      requestText: message.prompt as string,
      memoryRequestText: message.prompt as string,
      files: [],
      allowedTools: this.allowedTools({ fast: false, withSkill: true, pickedTools: [] }),
      linkArtifacts: true,
      retry: true,
    })
    return true
  }

  cancel(sessionId: string | null | undefined): void {
    if (!sessionId) return
    this.denyConfirmations(sessionId)
    const state = this.runStates[sessionId]
    if (!state) return
    state.cancelled = true
    // The reveal ends with the press: the text shown stays, nothing more comes in.
    this.typewriters.get(state.messageId)?.stop()
    cancelUnfinishedTools(this.session(sessionId)?.messages.find((m) => m.id === state.messageId))
    if (state.cancelHandler) state.cancelHandler()
    else this.slots.cancel(sessionId)
  }

  private message(sessionId: string, messageId: string): AgentMessage | undefined {
    return this.session(sessionId)?.messages.find((m) => m.id === messageId)
  }

  private typewriter(sessionId: string, messageId: string): Typewriter {
    let tw = this.typewriters.get(messageId)
    if (!tw) {
      tw = new Typewriter((shown) => {
        const m = this.message(sessionId, messageId)
        if (m) m.content = shown
      })
      this.typewriters.set(messageId, tw)
    }
    return tw
  }

  private pauseHibernated(sessionId: string): void {
    const state = this.runStates[sessionId]
    if (state) {
      state.currentStepTitle = '已暂停，等待恢复'
      state.stage = 'idle'
    }
    const session = this.session(sessionId)
    if (!session) return
    const last = [...session.messages].reverse().find((m) => m.role === 'assistant' && m.status === 'thinking')
    if (last) {
      this.typewriters.get(last.id)?.stop()
      last.status = 'ready'
      if (!last.content) last.content = PAUSED_TEXT
    }
    session.status = 'paused'
  }

  private async execute(sessionId: string, messageId: string, o: TurnOptions): Promise<void> {
    const turn = this.beginTurn(sessionId, messageId, o)
    try {
      // Everything the turn holds (its clock, its slot) is taken inside the try: a turn that cannot
      // start (its conversation deleted meanwhile) gives it all back in the finally.
      this.startTurnClock(turn)
      const abortSignal = this.takeSlot(sessionId)

      const current = turn.session()
      if (!current) return
      const all = current.messages
      const userIndex = all.findIndex((m) => m.id === messageId) - 1
      const history = this.history(all.slice(0, Math.max(0, userIndex)))
      const artifactContext = o.linkArtifacts ? this.linkDeliverable(turn, current, all.slice(0, Math.max(0, userIndex))) : undefined

      const run = this.deps.run ?? (await agentRun())
      const result = await run(this.runInput(turn, abortSignal, history, artifactContext), (event) => this.onTurnEvent(turn, event))
      await this.finishTurn(turn, result)
    } catch (error) {
      this.failTurn(turn, error)
    } finally {
      this.releaseTurn(turn)
    }
  }

  /** The turn's run state (shown by the page) and its own record of what the run has said. */
  private beginTurn(sessionId: string, messageId: string, o: TurnOptions): Turn {
    const s = this.deps.settings()
    const state: RunState = {
      messageId, stage: 'planning', plan: [], currentStepTitle: '生成执行计划', cancelHandler: null, cancelled: false, elapsedSeconds: 0, timer: null,
    }
    this.runStates[sessionId] = state
    return {
      sessionId, messageId, o, s,
      live: this.runStates[sessionId]!,
      session: () => this.session(sessionId),
      msg: () => this.message(sessionId, messageId),
      writeRegistry: (records) => this.writeRegistry(records),
      linked: null,
      produced: null,
      finalText: '',
      streamed: '',
      usage: null,
      tw: this.typewriter(sessionId, messageId),
      visible: new VisibleReply(),
    }
  }

  /** The seconds the turn has run, on its run state and on its message. */
  private startTurnClock(turn: Turn): void {
    const { live } = turn
    live.timer = setInterval(() => {
      live.elapsedSeconds++
      const m = turn.msg()
      if (m) m.elapsedSeconds = live.elapsedSeconds
    }, 1000)
  }

  /** A run slot for the turn; the turns it pushes out of theirs pause. */
  private takeSlot(sessionId: string): AbortSignal {
    const deps = this.deps
    this.slots.syncForeground(deps.sessions.activeSessionId)
    const { controller, hibernatedSessionIds } = this.slots.register(sessionId, sessionId === deps.sessions.activeSessionId ? 'foreground' : 'background')
    for (const id of hibernatedSessionIds) this.pauseHibernated(id)
    return controller.signal
  }

  /** The deliverable the request goes on with, as the run's context; a revision opens it in the panel. */
  private linkDeliverable(turn: Turn, current: AgentSession, earlier: AgentMessage[]): ArtifactContext | undefined {
    const before = { ...current, messages: earlier }
    const linked = linkRequest(turn.o.memoryRequestText, before, this.deps.sessions.sessions.filter((x) => x.id !== turn.sessionId).concat([before]))
    turn.linked = linked
    if (!linked) return undefined
    const a = linked.artifact
    const artifactContext: ArtifactContext = { isRevision: linked.isRevision, fileName: a.fileName, version: a.version, content: a.content, coverImage: a.coverImage }
    if (linked.isRevision) {
      this.openPanel(a.sessionId, linked.message.id, true)
      const m = turn.msg()
      if (m) m.content = `正在调整交付物 ${a.fileName}...`
    }
    return artifactContext
  }

  private runInput(
    turn: Turn,
    abortSignal: AbortSignal,
    conversationHistory: RunInput['conversationHistory'],
    artifactContext: ArtifactContext | undefined,
  ): RunInput {
    const { sessionId, o, s, live } = turn
    const depth = thinkingDepthOf(s.defaultThinkingDepth)
    return {
      sessionId,
      requestText: o.requestText,
      memoryRequestText: o.memoryRequestText,
      model: this.deps.selectedModel(),
      runMode: s.runMode,
      files: o.files,
      webSearchEnabled: s.webSearchMode === 'smart',
      allowedTools: o.allowedTools,
      skillId: o.skillId,
      settings: s,
      systemDirective: o.systemDirective,
      confirmToolCall: (tool, input) => this.askConfirmation(sessionId, tool, input),
      thinkingEnabled: s.defaultThinkingEnabled,
      thinkingBudget: s.defaultThinkingEnabled ? THINKING_BUDGETS[depth] : undefined,
      abortSignal,
      conversationHistory,
      artifactContext,
      registerCancelHandler: (cancel) => {
        live.cancelHandler = () => {
          this.slots.cancel(sessionId)
          cancel()
        }
      },
      ...this.deps.runExtras,
    }
  }

  private onTurnEvent(turn: Turn, event: AgentEvent): void {
    this.slots.heartbeat(turn.sessionId)
    const m = turn.msg()
    const sess = turn.session()
    if (!m || !sess) return
    const handle = TURN_EVENTS[event.type] as TurnEventHandler<AgentEvent> | undefined
    handle?.({ turn, live: turn.live, m, sess }, event)
  }

  /** The run's answer written into the message; a turn that brought nothing at all failed. */
  private async finishTurn(turn: Turn, result: RunResult): Promise<void> {
    const { o, live, tw } = turn
    const m = turn.msg()
    const sess = turn.session()
    if (!m || !sess) return
    const text = stripMoodBlocks(turn.finalText || result.content || '')
    const files = Array.isArray(m.files) ? m.files : []
    const images = generatedImages(m)
    const picturesOnly = images.length > 0 && isImageOnlyRequest(o.requestText)
    if (text.trim() || picturesOnly || turn.produced || files.length) {
      if (!turn.produced) {
        tw.push(text.trim() ? text : o.retry ? '已生成图片。' : files.length ? '已完成。' : '已生成图片。')
        await tw.finish()
        // 停止 pressed while the reply, already arrived, was still being revealed: the text shown is
        // what the writer kept, and the turn ends as stopped.
        if (live.cancelled) throw new DOMException('已取消本次创作', 'AbortError')
        m.content = text.trim() ? text : m.content
      } else if (!m.content || m.content.startsWith('正在调整交付物')) m.content = text || turn.produced.summary
      m.status = 'ready'
      m.savedPath = undefined
      m.usage = turn.usage ?? result.usage ?? undefined
      if (o.retry) m.documentOutput = Boolean(turn.produced)
      sess.status = 'completed'
      live.stage = 'done'
      await this.announceTurn(turn, sess, text, images)
    } else {
      tw.stop()
      m.status = 'error'
      m.content = EMPTY_RESULT_TEXT
      sess.status = 'failed'
      live.stage = 'error'
    }
  }

  /** A finished turn goes to memory; its deliverable is saved where the writer wants it, and announced. */
  private async announceTurn(turn: Turn, sess: AgentSession, text: string, images: string[]): Promise<void> {
    const { sessionId, messageId, o, s } = turn
    const deps = this.deps
    if (!o.retry && deps.memory) {
      deps.memory
        .notifyTurn({ sessionId, model: deps.selectedModel(), userText: o.memoryRequestText, assistantText: memoryAssistantText(text, turn.produced, images), history: this.history(sess.messages) })
        .catch((error) => console.warn('[AI Creation] memory notify failed:', error))
    }
    if (turn.produced) {
      if (s.autoSaveDrafts) await this.saveToProject(sessionId, messageId).catch((error) => console.error('AI 创作自动保存失败:', error))
      if (!o.retry) {
        deps.notify?.success('创作内容已生成')
        try {
          deps.playSound?.()
        } catch (error) {
          console.warn('播放创作完成提示音失败:', error)
        }
      }
    }
  }

  /** A turn that ended early: paused for another turn's slot, cancelled, or failed. */
  private failTurn(turn: Turn, error: unknown): void {
    const { sessionId, o, live, tw } = turn
    const m = turn.msg()
    const sess = turn.session()
    if (!m || !sess) return
    tw.stop()
    const reason = this.slots.getAbortReason(sessionId)
    const code = (error as { code?: string })?.code
    if (reason === 'resource_pressure' || code === SESSION_HIBERNATED || String((error as Error)?.message ?? '').startsWith(SESSION_HIBERNATED)) {
      m.status = 'ready'
      if (!m.content) m.content = PAUSED_TEXT
      sess.status = 'paused'
      live.stage = 'idle'
    } else if (reason === 'user_cancelled' || live.cancelled || isCancellation(error)) {
      cancelUnfinishedTools(m)
      m.status = 'ready'
      if (!m.content || m.content.startsWith('正在调整交付物')) m.content = CANCELLED_TEXT
      sess.status = 'cancelled'
    } else {
      const text = turnErrorText(error)
      const said = turn.linked?.isRevision || turn.produced ? '' : stripMoodBlocks(turn.streamed).trim()
      m.status = 'error'
      m.content = said ? `${said}\n\n${interruptedNote(text)}` : text
      sess.status = 'failed'
      live.stage = 'error'
      if (!o.retry) this.deps.notify?.error(text)
    }
  }

  /** Everything the turn held given back, whatever way it ended. */
  private releaseTurn(turn: Turn): void {
    const { sessionId, messageId, o, live, linked, produced } = turn
    this.denyConfirmations(sessionId)
    this.typewriters.get(messageId)?.stop()
    this.typewriters.delete(messageId)
    const m = turn.msg()
    if (m) delete m.revisionText
    if (live.timer) clearInterval(live.timer)
    delete this.runStates[sessionId]
    this.slots.release(sessionId)
    this.slots.clearAbortReason(sessionId)
    const sess = turn.session()
    if (sess) this.deps.sessions.touchSession(sess)
    if (!o.retry) Object.assign(this.picks, emptyPicks())
    if (linked && produced) this.openPanel(sessionId, messageId, false)
    else if (this.panel.revising && this.panel.messageId === linked?.message.id) this.panel.revising = false
  }

  // -------------------------------------------------------------------------------------
  // Deliverables

  openPanel(sessionId: string, messageId: string, revising = false): void {
    Object.assign(this.panel, { sessionId, messageId, revising })
  }

  closePanel(): void {
    Object.assign(this.panel, { sessionId: null, messageId: null, revising: false })
  }

  private writeRegistry(records: ReturnType<typeof toRegistryRecord>[]): void {
    writeRegistry(withRecords(readRegistry(), records))
  }

  rebuildRegistry(): void {
    writeRegistry(rebuildRegistry(readRegistry(), this.deps.sessions.sessions))
  }

  /** Saves the message's deliverable into the project; answers the absolute path or null. */
  async saveToProject(sessionId: string, messageId: string): Promise<string | null> {
    const session = this.session(sessionId)
    const m = session?.messages.find((x) => x.id === messageId)
    const a = m?.artifact as ArtifactRecord | undefined
    if (!session || !m || !a) return null
    const existing = a.savedPath || (typeof m.savedPath === 'string' ? m.savedPath : null)
    if (existing) return existing
    if (!this.deps.workspace.projectRoot()) return null
    const saved = await this.deps.workspace.saveArtifact(a.title, a.content, a.version, { displayName: a.fileName, diskName: a.diskName })
    if (!saved?.absolutePath) {
      this.deps.notify?.error(SAVE_REFUSED_TEXT)
      return null
    }
    const next: ArtifactRecord = { ...a, savedPath: saved.absolutePath, fileName: saved.displayName || a.fileName, diskName: saved.diskName || a.diskName, updatedAt: Date.now() }
    m.artifact = next
    m.savedPath = saved.absolutePath
    this.writeRegistry([toRegistryRecord(next, session.title)])
    this.deps.sessions.touchSession(session)
    return saved.absolutePath
  }

  dispose(): void {
    for (const id of Object.keys(this.runStates)) this.cancel(id)
    for (const tw of this.typewriters.values()) tw.stop()
    this.typewriters.clear()
  }
}

/** A finished browser screenshot becomes a file of the message, once. */
export function addScreenshot(m: AgentMessage, output: unknown): void {
  const f = (output as { data?: { screenshotFile?: Record<string, any> } } | undefined)?.data?.screenshotFile
  if (!f || typeof f.name !== 'string' || typeof f.dataUrl !== 'string' || !f.dataUrl.startsWith('data:image/')) return
  const files = Array.isArray(m.files) ? (m.files as Array<Record<string, any>>) : []
  const same = files.some(
    (x) => (f.workspacePath && x.workspacePath === f.workspacePath) || (f.filePath && x.filePath === f.filePath) || (x.name === f.name && x.dataUrl === f.dataUrl),
  )
  if (same) return
  m.files = [
    ...files,
    {
      name: f.name, size: f.size ?? 0, type: f.type ?? 'image/png', filePath: f.filePath, workspacePath: f.workspacePath,
      content: f.content ?? `[浏览器截图：${f.name}]`, dataUrl: f.dataUrl, mediaKind: 'image',
    },
  ]
}

function planSteps(plan: AgentPlan): RunState['plan'] {
  return plan.steps.map((step) => ({
    id: step.id,
    title: step.action,
    status: step.status === 'done' || step.status === 'skipped' ? 'completed' : step.status,
    stage: step.tools.length ? 'searching' : 'generating',
  }))
}
