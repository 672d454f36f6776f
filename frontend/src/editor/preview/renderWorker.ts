// Background renderer: the live preview's blocks at every size, and the full render of very long
// documents. It has no page: formulas are typeset here on a light document of MathJax's own (those
// whose text needs the page's fonts are marked for the page), diagrams stay source.

import { createRenderer, withRendererNames, type ArticleRenderer } from '../../typesetting/renderer'
import { renderArticleBlocks, unsharedBlocks, type ArticleBlocks } from '../../typesetting/blockRender'
import type { RenderRequestMessage, WorkerReply } from './largeDocument'
import type { BlocksReply, BlocksRequestMessage } from './liveRender'
import { loadMarkupTypesetter, mayContainMath } from '../../typesetting/extensions/mathTypesetter'
import { setMarkupTypesetter } from '../../typesetting/extensions/math'

let renderer: ArticleRenderer | null = null

function rendererFor(options: RenderRequestMessage['options']): ArticleRenderer {
  renderer ??= createRenderer({ isMacCodeBlock: options.isMacCodeBlock, isShowLineNumber: options.isShowLineNumber })
  return renderer
}

function failure(requestId: number, error: unknown): { type: 'error'; requestId: number; message: string } {
  const text = error instanceof Error ? error.message : ''
  return { type: 'error', requestId, message: text || 'render failed' }
}

/** The reply to a request; a reply sent ahead of it (a long article's beginning) goes to `post`. */
export function handleRenderMessage(data: unknown, post?: (reply: BlocksReply) => void): WorkerReply | BlocksReply | null {
  const message = data as Partial<RenderRequestMessage | BlocksRequestMessage> | null
  if (!message || typeof message !== 'object') return null
  const requestId = Number(message.requestId)
  const options = withRendererNames(message.options ?? {}) as RenderRequestMessage['options']
  if (message.type === 'blocks') {
    try {
      const early = message.early === true && post ? (article: ArticleBlocks) => post({ type: 'early', requestId, article }) : undefined
      return { type: 'blocks', requestId, article: renderArticleBlocks(rendererFor(options), String(message.content ?? ''), options, early) }
    } catch (error) {
      return failure(requestId, error)
    }
  }
  if (message.type !== 'render') return null
  try {
    const renderer = rendererFor(options)
    renderer.reset(options)
    const { markdownContent, readingTime } = renderer.parseFrontMatterAndContent(String(message.content ?? ''))
    const html = renderer.parse(markdownContent) || ''
    // The page builds the "引用链接" list from these; its own renderer saw none of the links.
    return { type: 'rendered', requestId, html, readingTime, citations: renderer.citations().map((c) => ({ ...c })) }
  } catch (error) {
    return failure(requestId, error)
  }
}

/**
 * Answers the page's requests as the worker does. A reply leaves out the blocks at the start and
 * the end of the article that the reply before it had too (the page keeps those): after a pause in
 * typing the page is handed the blocks that changed, not the whole long article anew.
 */
export function workerReplies(post: (reply: WorkerReply | BlocksReply) => void): (data: unknown) => void {
  let sent: { seq: number; blocks: string[] } | null = null
  return (data) => {
    const reply = handleRenderMessage(data, post)
    if (!reply) return
    if (reply.type !== 'blocks') return post(reply)
    const seq = (sent?.seq ?? 0) + 1
    const before = (data as { whole?: unknown }).whole === true ? null : sent
    const blocks = reply.article.blocks
    sent = { seq, blocks }
    if (!before) return post({ ...reply, seq })
    const { head, tail, blocks: unshared } = unsharedBlocks(blocks, before.blocks)
    post({ ...reply, seq, shared: { since: before.seq, head, tail }, article: { ...reply.article, blocks: unshared } })
  }
}

// How long a render waits for the typesetter to load, at most. It loads in about half a second;
// a render that waits longer goes out with its formulas marked for the page, and the renders after
// the typesetter is there typeset them here.
export const TYPESETTER_WAIT_MS = 3000

/**
 * Answers requests in order. The first text that may hold formulas starts loading the typesetter
 * (`load`); the answers from then on wait for it, but not beyond `waitMs` after that text arrived.
 */
export function answersInOrder(answer: (data: unknown) => void, load: () => Promise<unknown>, waitMs = TYPESETTER_WAIT_MS): (data: unknown) => void {
  let turn: Promise<void> = Promise.resolve()
  let ready: Promise<unknown> | null = null
  return (data) => {
    const content = (data as { content?: unknown } | null)?.content
    if (!ready && typeof content === 'string' && mayContainMath(content)) {
      ready = Promise.race([load(), new Promise((resolve) => setTimeout(resolve, waitMs))])
    }
    turn = turn
      .then(async () => {
        if (ready) await ready
        answer(data)
      })
      // Thrown as before, outside the chain: the page hears of it and renders on its own.
      .catch((error: unknown) => {
        setTimeout(() => {
          throw error
        })
      })
  }
}

type WorkerScope = {
  onmessage: ((e: MessageEvent) => void) | null
  postMessage(m: unknown): void
  document?: unknown
  __CALDORA_IPC__?: { endpoints: Record<string, string> }
}
const scope = globalThis as unknown as WorkerScope
if (typeof scope.document === 'undefined' && typeof scope.postMessage === 'function') {
  const answer = answersInOrder(workerReplies((reply) => scope.postMessage(reply)), () => loadMarkupTypesetter().then(setMarkupTypesetter))
  scope.onmessage = (event) => {
    // The worker has no shell: the page hands over the addresses the installation set (the
    // PlantUML server, the host of WeChat articles), read where the page reads them.
    const endpoints = (event.data as { endpoints?: unknown } | null)?.endpoints
    if (endpoints && typeof endpoints === 'object') {
      const strings = Object.entries(endpoints).filter((entry): entry is [string, string] => typeof entry[1] === 'string')
      scope.__CALDORA_IPC__ = { endpoints: Object.fromEntries(strings) }
    }
    answer(event.data)
  }
}
