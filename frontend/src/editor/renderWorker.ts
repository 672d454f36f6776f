// Background renderer: the live preview's blocks at every size, and the full render of very long
// documents. It has no page: math stays TeX (or a mark the page typesets), diagrams stay source.

import { createRenderer, type ArticleRenderer } from '../typesetting/renderer'
import { renderArticleBlocks, type ArticleBlocks } from '../typesetting/blockRender'
import type { RenderRequestMessage, WorkerReply } from './largeDocument'
import type { BlocksReply, BlocksRequestMessage } from './liveRender'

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
  const options = message.options ?? ({} as RenderRequestMessage['options'])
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

type WorkerScope = {
  onmessage: ((e: MessageEvent) => void) | null
  postMessage(m: unknown): void
  document?: unknown
  __CALDORA_IPC__?: { endpoints: Record<string, string> }
}
const scope = globalThis as unknown as WorkerScope
if (typeof scope.document === 'undefined' && typeof scope.postMessage === 'function') {
  scope.onmessage = (event) => {
    // The worker has no shell: the page hands over the addresses the installation set (the
    // PlantUML server, the host of WeChat articles), read where the page reads them.
    const endpoints = (event.data as { endpoints?: unknown } | null)?.endpoints
    if (endpoints && typeof endpoints === 'object') {
      const strings = Object.entries(endpoints).filter((entry): entry is [string, string] => typeof entry[1] === 'string')
      scope.__CALDORA_IPC__ = { endpoints: Object.fromEntries(strings) }
    }
    const reply = handleRenderMessage(event.data, (early) => scope.postMessage(early))
    if (reply) scope.postMessage(reply)
  }
}
