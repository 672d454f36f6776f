// Scrolling both panes to a heading: the preview (live, or inside the large-file frame) and the
// editor's line of the heading.

import { ensureSyntaxTree, syntaxTree } from '@codemirror/language'
import type { EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { article } from '../../services/article'
import { useEditorStore } from '../stores/editor'
import { SCROLL_JUMP_EVENT } from './useScrollCoupling'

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

// A leading YAML block is not part of the article: its lines (a "---" under a line of text) are no heading.
const FRONT_MATTER = /^\uFEFF?(---|= yaml =)[ \t]*\r?\n[\s\S]*?^(?:\1|\.\.\.)[ \t]*(?:\r?\n|$)/m
const HEADING_NODE = /^(ATXHeading|SetextHeading)\d$/

/** Where each heading of the editor's text starts, in the order the preview numbers them. */
export function headingStarts(state: EditorState): number[] {
  const head = state.doc.sliceString(0, 20000)
  const frontMatter = /^\uFEFF?(---|= yaml =)/.test(head) ? FRONT_MATTER.exec(state.doc.toString()) : null
  const after = frontMatter && frontMatter.index === 0 ? frontMatter[0].length : 0
  const tree = ensureSyntaxTree(state, state.doc.length, 200) ?? syntaxTree(state)
  const starts: number[] = []
  tree.iterate({
    enter(node) {
      if (!HEADING_NODE.test(node.name)) return undefined
      if (node.from >= after) starts.push(node.from)
      return false
    },
  })
  return starts
}

export function scrollToHeading(url: string, scroller: HTMLElement | null, frame: HTMLIFrameElement | null): void {
  if (!scroller) return
  const id = url.replace(/^#/, '')
  const target = headingElements(scroller, frame).find((el) => el.id === id)
  if (!target) return
  // Both panes are placed on the heading: neither follows the other's scrolling until the writer
  // scrolls one of them again.
  scroller.dispatchEvent(new Event(SCROLL_JUMP_EVENT))
  scroller.scrollTo({ top: Math.max(0, headingTop(target, scroller, frame) - 6), behavior: 'smooth' })
  const view = useEditorStore().getEditorView()
  const at = view ? headingStarts(view.state)[Number(id)] : undefined
  if (view && at !== undefined) view.dispatch({ effects: EditorView.scrollIntoView(at, { y: 'start', yMargin: 6 }) })
}
