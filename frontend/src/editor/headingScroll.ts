// Scrolling the preview to a heading, in the live preview or inside the large-file frame.

import { article } from '../services/article'
import { SCROLL_INTENT_EVENT } from './useScrollCoupling'

export function headingElements(scroller: HTMLElement | null, frame: HTMLIFrameElement | null): HTMLElement[] {
  const inFrame = article.inDocument(frame?.contentDocument)
  const shown = article.element()
  const root = inFrame ?? (shown && scroller?.contains(shown) ? shown : null)
  return root ? Array.from(root.querySelectorAll<HTMLElement>('[data-heading]')) : []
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
