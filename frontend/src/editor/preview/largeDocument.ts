// Very long documents: rendered on request in a background worker and shown in an isolated frame.

import type { LinkCitation, ReadingTime, RendererOptions } from '../../typesetting'
import { ARTICLE_ID } from '../../services/article'
import type { WorkerRenderRequest } from '../../typesetting/blockRender'
import { typesettingEndpoints } from './liveRender'

export const LARGE_DOC_CHARS = 300000
export const MAX_TITLES = 2000
export const LARGE_DOC_RERENDER_MS = 1200
export const OPEN_EXTERNAL_MESSAGE = 'cq-open-external-url'

/** Asks the render worker for the whole article as one piece of HTML. */
export interface RenderRequestMessage extends WorkerRenderRequest {
  type: 'render'
}

export type WorkerReply =
  | { type: 'rendered'; requestId: number; html: string; readingTime: ReadingTime; citations?: LinkCitation[] }
  | { type: 'error'; requestId: number; message: string }

export function isLargeDocument(length: number): boolean {
  return length >= LARGE_DOC_CHARS
}

export interface TitleItem {
  url: string
  title: string
  level: number
}

const HEADING_OPEN = /<h([1-6])\b([^>]*)>/gi

/** Gives every marked heading without an id the id of its order among all marked headings. */
export function numberHeadingIds(html: string): string {
  let index = 0
  return html.replace(HEADING_OPEN, (tag, level: string, attributes: string) => {
    if (!/\bdata-heading\s*=\s*["']true["']/i.test(attributes)) return tag
    const id = index++
    if (/\sid\s*=/i.test(attributes)) return tag
    return `<h${level}${attributes} id="${id}">`
  })
}

/** The outline of numbered article HTML, at most 2000 entries. */
export function buildTitleList(html: string): TitleItem[] {
  const titles: TitleItem[] = []
  const heading = /<h([1-6])\b([^>]*)>([\s\S]*?)<\/h\1>/gi
  for (const match of html.matchAll(heading)) {
    if (titles.length >= MAX_TITLES) break
    if (!/\bdata-heading\s*=\s*["']true["']/i.test(match[2])) continue
    const id = /\sid\s*=\s*["']([^"']*)["']/i.exec(match[2])?.[1] ?? ''
    const text = match[3].replace(/<[^>]*>/g, '').trim()
    titles.push({ url: `#${id}`, title: text || `Heading ${id}`, level: Number(match[1]) })
  }
  return titles
}

const escapeAttribute = (value: string) => value.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;')
const escapeStyle = (css: string) => css.replace(/<\/style/gi, '<\\/style')

export interface FrameDocumentInput {
  html: string
  themeCss: string
  codeThemeHref?: string | null
  dark: boolean
}

/**
 * What the frame may load: pictures, media and fonts; style only from its own text and the code
 * theme it links. No script, no form, no other document, no connection. (The frame stays of the
 * page's origin, unsandboxed: the page reads the article in it and catches its link clicks.)
 */
export function frameContentPolicy(codeThemeHref?: string | null): string {
  const sheet = codeThemeHref && /^[a-z][\w+.-]*:\/\/[^\s;,'"]+$/i.test(codeThemeHref) ? ` ${codeThemeHref}` : ''
  return (
    "default-src 'none'; img-src * data: blob:; media-src * data: blob:; font-src * data:; " +
    `style-src 'self' 'unsafe-inline'${sheet}; form-action 'none'; base-uri 'none'`
  )
}

export function buildFrameDocument({ html, themeCss, codeThemeHref, dark }: FrameDocumentInput): string {
  const link = codeThemeHref ? `<link rel="stylesheet" href="${escapeAttribute(codeThemeHref)}">` : ''
  return (
    `<!DOCTYPE html><html${dark ? ' class="dark"' : ''}><head><meta charset="utf-8">` +
    `<meta http-equiv="Content-Security-Policy" content="${escapeAttribute(frameContentPolicy(codeThemeHref))}">` +
    `<meta name="viewport" content="width=device-width,initial-scale=1">${link}` +
    `<style>${escapeStyle(themeCss)}</style>` +
    `<style>html, body { margin: 0; padding: 0; } #${ARTICLE_ID} { padding: 20px; }</style>` +
    `</head><body><section id="${ARTICLE_ID}">${html}</section></body></html>`
  )
}

/**
 * Link clicks inside the frame go to `open`, except in-page anchors, empty links and script or data
 * addresses, which stay with the frame. The page attaches this itself: the content-security policy
 * that the frame inherits runs no inline script.
 */
export function captureFrameLinks(doc: Document, open: (url: string) => void): void {
  doc.addEventListener(
    'click',
    (event) => {
      const link = (event.target as Element | null)?.closest?.('a')
      if (!link) return
      const href = (link.getAttribute('href') ?? '').trim()
      if (!href || href.startsWith('#') || /^(javascript|data):/i.test(href)) return
      event.preventDefault()
      open(href)
    },
    true,
  )
}

export type LargePreviewState =
  | { kind: 'idle' }
  | { kind: 'busy' }
  | { kind: 'shown'; html: string }
  | { kind: 'error'; message: string }

export interface WorkerLike {
  postMessage(message: RenderRequestMessage): void
  terminate(): void
  onmessage: ((event: MessageEvent<WorkerReply>) => void) | null
  /** Fired when the worker script cannot load or dies outside a request. */
  onerror?: ((event: { message?: string }) => void) | null
}

export interface LargePreviewDeps {
  createWorker(): WorkerLike
  /** The text after the local-image step. */
  prepareContent(): Promise<string>
  options(): RendererOptions
  /** Sanitises and post-processes a worker's HTML on the page. */
  finish(html: string, readingTime: ReadingTime, citations: readonly LinkCitation[]): string
  onState(state: LargePreviewState): void
  onResult(result: { html: string; titleList: TitleItem[]; readingTime: ReadingTime }): void
}

/** The page side of the render worker: numbering of requests and dropping of stale replies. */
export class LargePreview {
  private latest = 0
  private worker: WorkerLike | null = null

  constructor(private readonly deps: LargePreviewDeps) {}

  get latestRequestId(): number {
    return this.latest
  }

  async request(): Promise<void> {
    const id = ++this.latest
    this.deps.onState({ kind: 'busy' })
    try {
      const content = await this.deps.prepareContent()
      if (id !== this.latest) return
      if (!this.worker) {
        const worker = this.deps.createWorker()
        worker.onmessage = (event) => this.receive(event.data)
        worker.onerror = (event) => this.workerFailed(worker, event.message)
        this.worker = worker
      }
      this.worker.postMessage({ type: 'render', requestId: id, content, options: this.deps.options(), endpoints: typesettingEndpoints() })
    } catch (error) {
      // Without this the notice would say "rendering" for ever; retry starts over.
      if (id === this.latest) this.deps.onState({ kind: 'error', message: (error instanceof Error && error.message) || '渲染失败' })
    }
  }

  /** A worker that failed to load answers nothing: the open request fails, and a retry makes a new worker. */
  private workerFailed(worker: WorkerLike, message: string | undefined): void {
    if (worker !== this.worker) return
    worker.terminate()
    this.worker = null
    this.deps.onState({ kind: 'error', message: message || '渲染失败' })
  }

  receive(reply: WorkerReply): void {
    if (!reply || reply.requestId !== this.latest) return
    if (reply.type === 'error') {
      this.deps.onState({ kind: 'error', message: reply.message || '渲染失败' })
      return
    }
    let html: string
    try {
      html = numberHeadingIds(this.deps.finish(reply.html, reply.readingTime, Array.isArray(reply.citations) ? reply.citations : []))
    } catch (error) {
      this.deps.onState({ kind: 'error', message: (error instanceof Error && error.message) || '渲染失败' })
      return
    }
    this.deps.onResult({ html, titleList: buildTitleList(html), readingTime: reply.readingTime })
    this.deps.onState({ kind: 'shown', html })
  }

  /** Late replies are dropped from now on. */
  cancel(): void {
    this.latest++
  }

  dispose(): void {
    this.cancel()
    this.worker?.terminate()
    this.worker = null
  }
}
