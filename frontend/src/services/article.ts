// The typeset article as the preview shows it. The preview hands its element in; copy, export,
// the WeChat conversion and heading scrolls reach the article here instead of by a DOM id.

/** Id of the article element; the themes' rules are scoped under it ("#output h1"). */
export const ARTICLE_ID = 'output'

/**
 * The element the live preview holds a long article's blocks in, a run of them at a time; no part
 * of the article itself, so readers of its markup do not see it.
 */
export const PREVIEW_RUN_TAG = 'cq-run'

// Pictures of a long article that the preview loads only as they come near the view: hundreds of
// pictures loading (or failing) at once after the article is shown held the page for 90-160 ms,
// and a writer scrolling a long article needs few of them. Until then a picture's address waits in
// an attribute of the preview's own. (The engine's lazy loading watched every such picture in
// every frame the page drew: about 5 ms a frame with a thousand of them.)
const HELD = [
  ['src', 'data-cq-held-src'],
  ['srcset', 'data-cq-held-srcset'],
] as const
// A picture held back, with the order of its attributes (its markup reads the same once released).
const heldBack = new WeakMap<Element, readonly string[]>()

function moveAttribute(element: Element, from: string, to: string): void {
  const value = element.getAttribute(from)
  if (value === null) return
  element.removeAttribute(from)
  element.setAttribute(to, value)
}

/** Gives a held picture (or its copy) its addresses again, its attributes in their first order. */
function restore(img: Element, order: readonly string[]): void {
  for (const [own, held] of HELD) moveAttribute(img, held, own)
  const names = Array.from(img.attributes, (attribute) => attribute.name)
  if (names.every((name, i) => name === order[i])) return
  const rank = (name: string) => (order.includes(name) ? order.indexOf(name) : order.length)
  const values = names.map((name) => [name, img.getAttribute(name)!] as const).sort((a, b) => rank(a[0]) - rank(b[0]))
  for (const [name] of values) img.removeAttribute(name)
  for (const [name, value] of values) img.setAttribute(name, value)
}

/**
 * Holds back a picture of the preview until releasePicture; false for one that chose its own
 * loading, or whose markup already uses the attributes the address would wait in (they stay the
 * article's own, and are never taken for an address).
 */
export function holdBackPicture(img: Element): boolean {
  if (img.hasAttribute('loading') || heldBack.has(img)) return false
  if (HELD.some(([, held]) => img.hasAttribute(held)) || !HELD.some(([own]) => img.hasAttribute(own))) return false
  heldBack.set(img, Array.from(img.attributes, (attribute) => attribute.name))
  for (const [own, held] of HELD) moveAttribute(img, own, held)
  return true
}

export function isHeldBack(img: Element): boolean {
  return heldBack.has(img)
}

/** Lets a picture held back load. */
export function releasePicture(img: Element): void {
  const order = heldBack.get(img)
  if (!order) return
  heldBack.delete(img)
  restore(img, order)
}

/** In a copy of `original`, gives the pictures the preview held back their addresses again. */
export function releasePictures(original: Element, copy: Element): void {
  const originals = original.getElementsByTagName('img')
  const copies = copy.getElementsByTagName('img')
  for (let i = 0; i < originals.length && i < copies.length; i++) {
    const order = heldBack.get(originals[i]!)
    if (order) restore(copies[i]!, order)
  }
}

/** The article's markup without the preview's runs and its own marks on pictures. */
export function articleMarkup(element: Element): string {
  // Pictures are held back only in runs.
  if (!element.getElementsByTagName(PREVIEW_RUN_TAG).length) return element.innerHTML
  // A copy in a document of its own, which loads nothing: a copy in the page would fetch every
  // picture once more.
  const copy = element.ownerDocument.implementation.createHTMLDocument('').importNode(element, true)
  releasePictures(element, copy)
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
