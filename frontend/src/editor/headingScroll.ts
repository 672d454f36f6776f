// Scrolling the preview to a heading, in the live preview or inside the large-file frame.

import { article } from '../services/article'
import { SCROLL_INTENT_EVENT } from './useScrollCoupling'

function articleIn(scroller: HTMLElement | null, frame: HTMLIFrameElement | null): HTMLElement | null {
  const inFrame = article.inDocument(frame?.contentDocument)
  const shown = article.element()
  return inFrame ?? (shown && scroller?.contains(shown) ? shown : null)
}

export function headingElements(scroller: HTMLElement | null, frame: HTMLIFrameElement | null): HTMLElement[] {
  const root = articleIn(scroller, frame)
  return root ? Array.from(root.querySelectorAll<HTMLElement>('[data-heading]')) : []
}

/**
 * Finds the article's headings by their number (a heading's id is its place in the outline): a
 * long article holds thousands of them among tens of thousands of elements, and searching them
 * all at every turn of a scroll held the page for milliseconds. Where an id does not lead to the
 * heading (the article's own markup took it), the headings are searched after all.
 */
export function headingFinder(scroller: HTMLElement | null, frame: HTMLIFrameElement | null): (index: number) => HTMLElement | null {
  const root = articleIn(scroller, frame)
  let all: HTMLElement[] | null = null
  return (index) => {
    if (!root) return null
    const byId = root.ownerDocument.getElementById(String(index))
    if (byId?.hasAttribute('data-heading') && root.contains(byId)) return byId
    all ??= Array.from(root.querySelectorAll<HTMLElement>('[data-heading]'))
    return all[index] ?? null
  }
}

/** Top of an element relative to the scroller's content. */
export function headingTop(el: HTMLElement, scroller: HTMLElement, frame: HTMLIFrameElement | null): number {
  const frameTop = frame && el.ownerDocument !== document ? frame.getBoundingClientRect().top : 0
  return frameTop + el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop
}

export function scrollToHeading(url: string, scroller: HTMLElement | null, frame: HTMLIFrameElement | null): void {
  if (!scroller) return
  const id = url.replace(/^#/, '')
  const target = headingElements(scroller, frame).find((el) => el.id === id)
  if (!target) return
  // The writer asked for this place in the preview: the preview leads the editor.
  scroller.dispatchEvent(new Event(SCROLL_INTENT_EVENT))
  scroller.scrollTo({ top: Math.max(0, headingTop(target, scroller, frame) - 6), behavior: 'smooth' })
}
