// The page side of the live preview's render worker: the text goes out, the article comes back as
// blocks. Only the newest request is answered; older replies are dropped. The worker has at most
// one render to do after the one it is doing (the newest), so a long document typed into in
// bursts never queues renders nobody will see. Where there is no worker (or it failed to start)
// the same render runs on the page. The worker's replies leave out the blocks they share with the
// reply before (renderWorker.ts); they are put back here.

import { withSharedBlocks, type ArticleBlocks, type BlocksReply, type BlocksRequestMessage } from '../../typesetting/blockRender'
import type { RendererOptions } from '../../typesetting'

export type { BlocksReply, BlocksRequestMessage }

const TYPESETTING_ENDPOINTS = ['typesetting.plantuml', 'wechat.article']

/** The installation's addresses the typesetter reads, for a worker, which has no shell. */
export function typesettingEndpoints(): Record<string, string> {
  const all = (globalThis as { __CALDORA_IPC__?: { endpoints?: Record<string, unknown> } }).__CALDORA_IPC__?.endpoints ?? {}
  const picked: Record<string, string> = {}
  for (const key of TYPESETTING_ENDPOINTS) if (typeof all[key] === 'string') picked[key] = all[key] as string
  return picked
}

function sameJson(a: unknown, b: unknown): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b)
}

export interface BlocksWorker {
  postMessage(message: BlocksRequestMessage): void
  terminate(): void
  onmessage: ((event: MessageEvent<BlocksReply>) => void) | null
  onerror?: ((event: { message?: string }) => void) | null
}

export interface LiveRenderDeps {
  /** Null where the page has no workers. */
  createWorker: (() => BlocksWorker) | null
  /** The same render on the page (it may first load the renderer). */
  renderHere: (message: BlocksRequestMessage) => BlocksReply | null | Promise<BlocksReply | null>
}

interface Waiting {
  message: BlocksRequestMessage
  resolve: (article: ArticleBlocks | null) => void
  early?: (beginning: ArticleBlocks) => void
}

export class LiveRender {
  private latest = 0
  private worker: BlocksWorker | null = null
  private failed = false
  private waiting: Waiting | null = null
  private busy = false
  private inFlight: BlocksRequestMessage | null = null
  private queued: BlocksRequestMessage | null = null
  /** The worker's last block list (its replies leave out what they share with it). */
  private received: { seq: number; blocks: string[] } | null = null
  private wholeNext = false

  constructor(private readonly deps: LiveRenderDeps) {}

  /**
   * Renders the text; resolves with null when a later request took over or the render failed.
   * With `early`, a long article's beginning is handed there first while the rest renders (from
   * the worker only, and only while this is the newest request).
   */
  render(content: string, options: RendererOptions, early?: (beginning: ArticleBlocks) => void): Promise<ArticleBlocks | null> {
    const before = this.waiting
    before?.resolve(null)
    const endpoints = typesettingEndpoints()
    const running = this.inFlight
    // The same text with the same options as the render under way (a file just opened asks twice:
    // once painted, once changed) waits for that render instead of doing it again; its beginning
    // still goes where the first asker wanted it.
    if (this.busy && running && running.content === content && sameJson(running.options, options) && sameJson(running.endpoints, endpoints)) {
      this.queued = null
      const handOn = (before?.message === running ? before.early : undefined) ?? early
      return new Promise((resolve) => (this.waiting = { message: running, resolve, early: handOn }))
    }
    const message: BlocksRequestMessage = { type: 'blocks', requestId: ++this.latest, content, options, endpoints, ...(early ? { early: true } : {}) }
    return new Promise((resolve) => {
      this.waiting = { message, resolve, early }
      const worker = this.ensureWorker()
      if (!worker) queueMicrotask(() => void this.renderOnPage(message))
      else if (this.busy) this.queued = message
      else this.post(worker, message)
    })
  }

  receive(reply: BlocksReply | null): void {
    const waiting = this.waiting
    if (!reply || !waiting || reply.requestId !== waiting.message.requestId) return
    if (reply.type === 'early') {
      waiting.early?.(reply.article)
      return
    }
    this.waiting = null
    if (reply.type === 'error') {
      console.error('[preview] Render failed:', reply.message)
      waiting.resolve(null)
      return
    }
    waiting.resolve(reply.article)
  }

  private post(worker: BlocksWorker, message: BlocksRequestMessage): void {
    this.busy = true
    this.inFlight = message
    worker.postMessage(this.wholeNext ? { ...message, whole: true } : message)
    this.wholeNext = false
  }

  /** A reply with the blocks it shares with the last one put back; null when that one is unknown. */
  private withShared(reply: Extract<BlocksReply, { type: 'blocks' }>): BlocksReply | null {
    const { seq, shared } = reply
    let blocks: string[] | null = reply.article.blocks
    if (shared) blocks = this.received?.seq === shared.since ? withSharedBlocks(blocks, this.received.blocks, shared) : null
    this.received = blocks && seq !== undefined ? { seq, blocks } : null
    if (!blocks) return null
    return shared ? { ...reply, article: { ...reply.article, blocks } } : reply
  }

  /** The worker is free again: the newest text waiting goes out. */
  private fromWorker(reply: BlocksReply | null): void {
    // A beginning sent ahead: the worker is still at the same render.
    if (reply?.type === 'early') return this.receive(reply)
    this.inFlight = null
    this.busy = false
    const whole = reply?.type === 'blocks' ? this.withShared(reply) : reply
    if (reply && !whole) {
      // Not to happen: the reply builds on one the page does not have. The text is asked for
      // again, whole (unless a newer one waits).
      console.error('[preview] A render reply did not match the last one; rendering again.')
      this.wholeNext = true
      if (!this.queued && this.waiting?.message.requestId === reply.requestId) this.queued = this.waiting.message
    }
    const next = this.queued
    this.queued = null
    if (next && this.worker) this.post(this.worker, next)
    if (whole) this.receive(whole)
  }

  dispose(): void {
    this.waiting?.resolve(null)
    this.waiting = null
    this.queued = null
    this.inFlight = null
    this.busy = false
    this.received = null
    this.wholeNext = false
    this.worker?.terminate()
    this.worker = null
  }

  private async renderOnPage(message: BlocksRequestMessage): Promise<void> {
    if (this.waiting?.message !== message) return
    let reply: BlocksReply | null
    try {
      reply = await this.deps.renderHere(message)
    } catch (error) {
      const text = error instanceof Error ? error.message : ''
      reply = { type: 'error', requestId: message.requestId, message: text || 'render failed' }
    }
    this.receive(reply)
  }

  private ensureWorker(): BlocksWorker | null {
    if (this.worker || this.failed || !this.deps.createWorker) return this.worker
    try {
      const worker = this.deps.createWorker()
      worker.onmessage = (event) => this.fromWorker(event.data)
      worker.onerror = (event) => this.workerFailed(worker, event.message)
      this.worker = worker
    } catch (error) {
      this.failed = true
      console.error('[preview] Render worker unavailable, rendering on the page:', error)
    }
    return this.worker
  }

  /** A worker that cannot load answers nothing: the open request and all later ones render here. */
  private workerFailed(worker: BlocksWorker, message: string | undefined): void {
    if (worker !== this.worker) return
    console.error('[preview] Render worker failed, rendering on the page:', message)
    worker.terminate()
    this.worker = null
    this.failed = true
    this.busy = false
    this.inFlight = null
    this.queued = null
    const waiting = this.waiting
    if (waiting) queueMicrotask(() => void this.renderOnPage(waiting.message))
  }
}
