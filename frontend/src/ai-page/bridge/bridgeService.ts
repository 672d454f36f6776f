// The chat bridge's frontend half: inbound Feishu messages from allowed senders are gathered into
// bursts, each burst runs the agent in the chat's own session, and the answer streams back into a
// single chat message (a typing text first, then edits as the answer grows).

import { errorMessage } from '../../shell/ipc'
import {
  ATTACHMENT_ONLY_REPLY, BRIDGE_SYSTEM_DIRECTIVE, EMPTY_REPLY, FIRST_BATCH_DELAY_MS, FOLLOW_UP_BATCH_DELAY_MS, MIN_CHANGE_CHARS,
  MIN_TIMER_DELAY_MS, TYPING_TEXT, UPDATE_INTERVAL_MS, batchKey, bridgeSessionTitle, cleanReply, isAllowedSender, mergeMessages,
  requestText, shapeReply, type BridgeInbound, type BridgeSettings,
} from './bridgeRules'

export interface Timers {
  now(): number
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export const realTimers: Timers = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
}

export interface BridgeRunResult {
  content: string
  status: 'ready' | 'error'
  artifact?: { title?: string; fileName?: string; content?: string } | null
}

export interface BridgeRunRequest {
  sessionId: string
  text: string
  model: string
  webSearch: boolean
  allowedToolNames: string[]
  settings: Record<string, unknown>
  systemDirective: string
  thinking: boolean
  /** Receives the full reply text so far, on every text change. */
  onText(fullText: string): void
}

export interface BridgeSessions {
  /** Ids of stored sessions by their bridge key. */
  find(id: string): boolean
  findByKey(key: string): string | null
  create(init: { title: string; model: string; bridgeSessionKey: string }): string
  modelOf(id: string): string | null
}

export interface BridgeDeps {
  sendReply(platform: string, chatId: string, text: string): Promise<string>
  updateReply(platform: string, messageId: string, text: string): Promise<void>
  run(request: BridgeRunRequest): Promise<BridgeRunResult>
  sessions: BridgeSessions
  settings(): Promise<BridgeSettings>
  /** The agent settings for a chat run, with the selected model. */
  agentSettings(): Promise<{ settings: Record<string, unknown>; model: string; toolNames: string[] }>
  timers?: Timers
  log?: (message: string, error?: unknown) => void
}

/** One chat message that shows the answer as it grows; every send goes through one chain, in order. */
export class ReplyStreamer {
  private messageId: string | null = null
  private lastSentAt = 0
  private lastSent = ''
  private latest = ''
  private timer: unknown = null
  private chain: Promise<unknown> = Promise.resolve()

  constructor(
    private readonly platform: string,
    private readonly chatId: string,
    private readonly deps: Pick<BridgeDeps, 'sendReply' | 'updateReply'>,
    private readonly timers: Timers,
    private readonly log: (message: string, error?: unknown) => void,
  ) {}

  private enqueue<T>(work: () => Promise<T>): Promise<T> {
    const run = this.chain.then(work)
    this.chain = run.catch(() => {})
    return run
  }

  startTyping(): Promise<void> {
    return this.enqueue(async () => {
      if (this.messageId) return
      this.messageId = await this.deps.sendReply(this.platform, this.chatId, TYPING_TEXT)
      this.lastSent = TYPING_TEXT
      this.lastSentAt = this.timers.now()
    }).catch((error) => this.log('[Bridge] 发送飞书输入提示失败:', error))
  }

  private send(text: string, strict: boolean): Promise<boolean> {
    const shaped = shapeReply(text, '')
    const work = this.enqueue(async () => {
      if (!shaped || shaped === this.lastSent) return this.messageId !== null
      if (this.messageId) await this.deps.updateReply(this.platform, this.messageId, shaped)
      else this.messageId = await this.deps.sendReply(this.platform, this.chatId, shaped)
      this.lastSent = shaped
      this.lastSentAt = this.timers.now()
      return true
    })
    if (strict) return work
    return work.catch((error) => {
      this.log('[Bridge] 流式更新飞书回复失败:', error)
      return false
    })
  }

  push(fullText: string): void {
    this.latest = cleanReply(fullText)
    const elapsed = this.timers.now() - this.lastSentAt
    if (elapsed >= UPDATE_INTERVAL_MS && Math.abs(this.latest.length - this.lastSent.length) >= MIN_CHANGE_CHARS) {
      this.cancelTimer()
      void this.send(this.latest, false)
      return
    }
    if (this.timer !== null) return
    this.timer = this.timers.setTimeout(() => {
      this.timer = null
      void this.send(this.latest, false)
    }, Math.max(MIN_TIMER_DELAY_MS, UPDATE_INTERVAL_MS - elapsed))
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer)
    this.timer = null
  }

  complete(text: string): Promise<boolean> {
    this.cancelTimer()
    return this.send(text, true)
  }

  error(text: string): Promise<boolean> {
    this.cancelTimer()
    return this.send(text, true)
  }
}

interface Batch {
  messages: BridgeInbound[]
  timer: unknown
  processing: boolean
}

export class BridgeService {
  private readonly sessionMap = new Map<string, string>()
  private readonly batches = new Map<string, Batch>()
  private chain: Promise<unknown> = Promise.resolve()
  private readonly timers: Timers
  private readonly log: (message: string, error?: unknown) => void

  constructor(private readonly deps: BridgeDeps) {
    this.timers = deps.timers ?? realTimers
    this.log = deps.log ?? ((message, error) => console.error(message, error))
  }

  /** Settles once every answer queued so far has been sent (tests and shutdown wait on it). */
  idle(): Promise<unknown> {
    return this.chain
  }

  async receive(raw: BridgeInbound): Promise<void> {
    const settings = await this.deps.settings()
    if (!isAllowedSender(raw, settings)) {
      // The core has acknowledged the event to Feishu; nobody outside the list gets an answer.
      console.info(`[Bridge] 已忽略不在允许名单中的${raw.isGroup ? '群聊' : '私聊'}消息`)
      return
    }
    const key = batchKey(raw)
    let batch = this.batches.get(key)
    if (!batch) {
      batch = { messages: [], timer: null, processing: false }
      this.batches.set(key, batch)
    }
    batch.messages.push(raw)
    if (!batch.processing) this.arm(key, batch, FIRST_BATCH_DELAY_MS)
  }

  private arm(key: string, batch: Batch, delay: number): void {
    if (batch.timer !== null) this.timers.clearTimeout(batch.timer)
    batch.timer = this.timers.setTimeout(() => this.flush(key), delay)
  }

  private flush(key: string): void {
    const batch = this.batches.get(key)
    if (!batch || batch.processing) return
    batch.timer = null
    const messages = batch.messages.splice(0)
    if (!messages.length) {
      this.batches.delete(key)
      return
    }
    batch.processing = true
    const merged = mergeMessages(messages)
    const link = this.chain.then(() => this.answer(merged))
    this.chain = link
      .catch((error) => this.log('[Bridge] 处理飞书消息失败:', error))
      .finally(() => {
        batch.processing = false
        if (batch.messages.length) this.arm(key, batch, FOLLOW_UP_BATCH_DELAY_MS)
        else this.batches.delete(key)
      })
  }

  private sessionFor(m: BridgeInbound, model: string): string {
    const key = m.sessionKey
    const known = this.sessionMap.get(key)
    if (known && this.deps.sessions.find(known)) return known
    const stored = this.deps.sessions.findByKey(key)
    if (stored) {
      this.sessionMap.set(key, stored)
      return stored
    }
    const created = this.deps.sessions.create({ title: bridgeSessionTitle(m), model, bridgeSessionKey: key })
    this.sessionMap.set(key, created)
    return created
  }

  private async answer(m: BridgeInbound): Promise<void> {
    if (!m.platform || !m.chatId) return
    if (!m.text.trim() && m.attachments.length) {
      await this.deps.sendReply(m.platform, m.chatId, ATTACHMENT_ONLY_REPLY)
      return
    }
    const { settings, model: selected, toolNames } = await this.deps.agentSettings()
    const sessionId = this.sessionFor(m, selected)
    const streamer = new ReplyStreamer(m.platform, m.chatId, this.deps, this.timers, this.log)
    void streamer.startTyping()
    let result: BridgeRunResult
    try {
      result = await this.deps.run({
        sessionId,
        text: requestText(m),
        model: this.deps.sessions.modelOf(sessionId) || selected,
        webSearch: settings.webSearchMode === 'smart',
        allowedToolNames: toolNames,
        settings,
        systemDirective: BRIDGE_SYSTEM_DIRECTIVE,
        thinking: settings.defaultThinkingEnabled === true,
        onText: (text) => streamer.push(text),
      })
    } catch (error) {
      await streamer.error(`处理失败：${errorMessage(error) || '未知错误'}`).catch((e) => this.log('[Bridge] 飞书回复错误提示发送失败:', e))
      return
    }
    if (result.status === 'error') {
      await streamer
        .error(`处理失败：${shapeReply(result.content, 'Agent 执行失败')}`)
        .catch((e) => this.log('[Bridge] 飞书回复错误提示发送失败:', e))
      return
    }
    const artifact = result.artifact
    const final = artifact?.content
      ? shapeReply(`${artifact.title || artifact.fileName || '已生成内容'}\n\n${artifact.content}`, EMPTY_REPLY)
      : shapeReply(result.content, EMPTY_REPLY)
    await streamer.complete(final).catch((e) => this.log('[Bridge] 飞书回复更新失败:', e))
  }
}
