// Background renderer of very long documents. It has no page: math stays TeX, diagrams stay source.

import { createRenderer, type ArticleRenderer } from '../typesetting/renderer'
import type { RenderRequestMessage, WorkerReply } from './largeDocument'

let renderer: ArticleRenderer | null = null

export function handleRenderMessage(data: unknown): WorkerReply | null {
  const message = data as Partial<RenderRequestMessage> | null
  if (!message || typeof message !== 'object' || message.type !== 'render') return null
  const requestId = Number(message.requestId)
  const options = message.options ?? ({} as RenderRequestMessage['options'])
  try {
    renderer ??= createRenderer({ isMacCodeBlock: options.isMacCodeBlock, isShowLineNumber: options.isShowLineNumber })
    renderer.reset(options)
    const { markdownContent, readingTime } = renderer.parseFrontMatterAndContent(String(message.content ?? ''))
    const html = renderer.parse(markdownContent) || ''
    // The page builds the "引用链接" list from these; its own renderer saw none of the links.
    return { type: 'rendered', requestId, html, readingTime, citations: renderer.citations().map((c) => ({ ...c })) }
  } catch (error) {
    const text = error instanceof Error ? error.message : ''
    return { type: 'error', requestId, message: text || 'render failed' }
  }
}

const scope = globalThis as unknown as { onmessage: ((e: MessageEvent) => void) | null; postMessage(m: unknown): void; document?: unknown }
if (typeof scope.document === 'undefined' && typeof scope.postMessage === 'function') {
  scope.onmessage = (event) => {
    const reply = handleRenderMessage(event.data)
    if (reply) scope.postMessage(reply)
  }
}
