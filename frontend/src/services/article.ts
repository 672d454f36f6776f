// The typeset article as the preview shows it. The preview hands its element in; copy, export,
// the WeChat conversion and heading scrolls reach the article here instead of by a DOM id.

/** Id of the article element; the themes' rules are scoped under it ("#output h1"). */
export const ARTICLE_ID = 'output'

/**
 * The element the live preview holds a long article's blocks in, a run of them at a time; no part
 * of the article itself, so readers of its markup do not see it.
 */
export const PREVIEW_RUN_TAG = 'cq-run'

/** The article's markup without the preview's runs. */
export function articleMarkup(element: Element): string {
  if (!element.getElementsByTagName(PREVIEW_RUN_TAG).length) return element.innerHTML
  const copy = element.cloneNode(true) as Element
  for (const run of Array.from(copy.getElementsByTagName(PREVIEW_RUN_TAG))) run.replaceWith(...Array.from(run.childNodes))
  return copy.innerHTML
}

let shown: HTMLElement | null = null

export const article = {
  /** Called by the preview with the element it shows. */
  attach(element: HTMLElement): void {
    shown = element
  },
  /** Called by the preview when the element goes; a newer element stays. */
  detach(element: HTMLElement): void {
    if (shown === element) shown = null
  },
  /** The article element while it is in the page; large-file mode keeps a hidden full copy. */
  element(): HTMLElement | null {
    return shown?.isConnected ? shown : null
  },
  /** The article's HTML, empty without a preview. */
  html(): string {
    const element = article.element()
    return element ? articleMarkup(element) : ''
  },
  /** The box of the preview that holds the article, as the reader sees it. */
  previewBox(): HTMLElement | null {
    return article.element()?.closest<HTMLElement>('.preview') ?? null
  },
  /** The article inside a document built around it (the large-file frame). */
  inDocument(doc: Document | null | undefined): HTMLElement | null {
    return doc?.getElementById(ARTICLE_ID) ?? null
  },
}
