// Background renderer: the live preview's blocks at every size, and the full render of very long
// documents. It has no page: math stays TeX (or a mark the page typesets), diagrams stay source.

import { createRenderer, type ArticleRenderer } from '../typesetting/renderer'
import { renderArticleBlocks } from '../typesetting/blockRender'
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

export function handleRenderMessage(data: unknown): WorkerReply | BlocksReply | null {
  const message = data as Partial<RenderRequestMessage | BlocksRequestMessage> | null
  if (!message || typeof message !== 'object') return null
  const requestId = Number(message.requestId)
  const options = message.options ?? ({} as RenderRequestMessage['options'])
  if (message.type === 'blocks') {
    try {
      return { type: 'blocks', requestId, article: renderArticleBlocks(rendererFor(options), String(message.content ?? ''), options) }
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

const scope = globalThis as unknown as { onmessage: ((e: MessageEvent) => void) | null; postMessage(m: unknown): void; document?: unknown }
if (typeof scope.document === 'undefined' && typeof scope.postMessage === 'function') {
  scope.onmessage = (event) => {
    const reply = handleRenderMessage(event.data)
    if (reply) scope.postMessage(reply)
  }
}
