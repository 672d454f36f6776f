// The live preview shown block by block. A render arrives as a list of blocks (blockRender.ts);
// blocks equal to the shown ones keep their nodes (and whatever was drawn into them: highlighting,
// diagrams), and only the changed run in between is sanitised, parsed and inserted. Large changes
// (a file just opened) are inserted in slices so that the page keeps answering input.

import { sanitizeArticleHtml } from './sanitize'
import { hasMathMarks, hasMathTypesetter, resolveMathMarks } from './extensions/math'
import type { ArticleFrame } from './articleFrame'
import type { TitleEntry } from './pipeline'

export interface LiveArticle {
  frame: ArticleFrame
  blocks: readonly string[]
}

const CACHE_LIMIT = 20000
const cleaned = new Map<string, string>()

/** A rendered block as the preview shows it: formulas typeset, sanitised. Equal blocks are done once. */
export function sanitizeBlock(html: string): string {
  const hit = cleaned.get(html)
  if (hit !== undefined) return hit
  const math = hasMathMarks(html)
  const clean = sanitizeArticleHtml(math ? resolveMathMarks(html) : html)
  // TeX shown for want of a typesetter is not kept: the next render may typeset it.
  if (!math || hasMathTypesetter()) {
    if (cleaned.size >= CACHE_LIMIT) cleaned.delete(cleaned.keys().next().value!)
    cleaned.set(html, clean)
  }
  return clean
}

// The count block and the trailing pieces are the renderer's own markup and were never sanitised;
// the mark keeps them apart from blocks of equal text.
const OWN = '\u0000'

function itemsOf(article: LiveArticle): string[] {
  return [OWN + article.frame.head, ...article.blocks, OWN + article.frame.tail]
}

function htmlOf(item: string): string {
  return item.startsWith(OWN) ? item.slice(1) : sanitizeBlock(item)
}

/** The whole article HTML of a live render, headings not yet numbered. */
export function liveArticleHtml(article: LiveArticle): string {
  return article.frame.open + itemsOf(article).map(htmlOf).join('') + article.frame.close
}

/** Numbers the marked headings under `root` (id = order from 0) and lists them for the outline. */
export function numberShownHeadings(root: ParentNode): TitleEntry[] {
  const titles: TitleEntry[] = []
  root.querySelectorAll('[data-heading]').forEach((element, index) => {
    const id = String(index)
    if (element.id !== id) element.id = id
    titles.push({ url: `#${index}`, title: element.textContent ?? '', level: Number(element.tagName.slice(1)) || 0 })
  })
  return titles
}

interface ShownItem {
  item: string
  nodes: Node[]
}

/**
 * For each new block in next[from, to), the old block of shown[start, end) with the same text
 * that it keeps, or null; matches are taken in order, first come first served.
 */
function matchInOrder(shown: readonly ShownItem[], start: number, end: number, next: readonly string[], from: number, to: number): (ShownItem | null)[] {
  const positions = new Map<string, number[]>()
  for (let i = start; i < end; i++) {
    const list = positions.get(shown[i]!.item)
    if (list) list.push(i)
    else positions.set(shown[i]!.item, [i])
  }
  const kept: (ShownItem | null)[] = []
  let last = start - 1
  for (let j = from; j < to; j++) {
    const list = positions.get(next[j]!)
    while (list?.length && list[0]! <= last) list.shift()
    const index = list?.shift()
    if (index === undefined) {
      kept.push(null)
      continue
    }
    kept.push(shown[index]!)
    last = index
  }
  return kept
}

export interface BlockPreviewOptions {
  /** Longest stretch of work before the page gets a turn, in ms. */
  sliceMs?: number
  /** Called with the top-level elements of every inserted slice (late highlighting, diagrams). */
  onInserted?: (elements: Element[]) => void
  /** Gives the page a turn. */
  yieldToPage?: () => Promise<void>
}

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now())

export class BlockPreview {
  private host: Element | null = null
  private container: Element | null = null
  private open = ''
  private shown: ShownItem[] = []
  private job = 0

  constructor(private readonly options: BlockPreviewOptions = {}) {}

  /**
   * Shows the article in `host`. Resolves with the outline once it is shown, or with null when a
   * later call took over (the preview then holds part of either render, and the later call
   * carries on from there).
   */
  async show(host: Element, article: LiveArticle): Promise<TitleEntry[] | null> {
    const job = ++this.job
    const sliceMs = this.options.sliceMs ?? 12
    const yieldToPage = this.options.yieldToPage ?? (() => new Promise<void>((resolve) => setTimeout(resolve, 0)))
    const container = this.ensureContainer(host, article.frame)
    const next = itemsOf(article)
    const shown = this.shown
    let start = 0
    while (start < shown.length && start < next.length && shown[start]!.item === next[start]) start++
    let endShown = shown.length
    let endNext = next.length
    while (endShown > start && endNext > start && shown[endShown - 1]!.item === next[endNext - 1]) {
      endShown--
      endNext--
    }
    const suffix = shown.slice(endShown)
    // Between the first and the last change, equal blocks keep their nodes too (a heading edited
    // far down also changes the table of contents at the top). Matched in order, so no kept
    // block moves.
    const kept = matchInOrder(shown, start, endShown, next, start, endNext)
    const keptSet = new Set(kept.filter((entry): entry is ShownItem => entry !== null))
    for (let i = start; i < endShown; i++) {
      if (!keptSet.has(shown[i]!)) for (const node of shown[i]!.nodes) node.parentNode?.removeChild(node)
    }
    shown.length = start
    // The node each new block goes before: the next kept block's, else the first of the suffix.
    const anchors: (Node | null)[] = new Array(endNext - start)
    let following: Node | null = suffix[0]?.nodes[0] ?? null
    for (let j = endNext - 1; j >= start; j--) {
      anchors[j - start] = following
      following = kept[j - start]?.nodes[0] ?? following
    }
    const template = host.ownerDocument.createElement('template')
    let at = start
    while (at < endNext) {
      if (job !== this.job) return null
      const deadline = now() + sliceMs
      const elements: Element[] = []
      do {
        const item = next[at]!
        const old = kept[at - start]
        if (old) {
          shown.push(old)
        } else {
          template.innerHTML = htmlOf(item)
          const nodes = Array.from(template.content.childNodes)
          const anchor = anchors[at - start]!
          for (const node of nodes) {
            container.insertBefore(node, anchor)
            if (node.nodeType === 1) elements.push(node as Element)
          }
          shown.push({ item, nodes })
        }
        at++
      } while (at < endNext && now() < deadline)
      // The shown list stays true after every slice: a later call diffs against it.
      this.shown = shown.concat(kept.slice(at - start).filter((entry): entry is ShownItem => entry !== null), suffix)
      if (elements.length) this.options.onInserted?.(elements)
      if (at < endNext) await yieldToPage()
    }
    this.shown = shown.concat(suffix)
    if (job !== this.job) return null
    return numberShownHeadings(container)
  }

  /** Forgets what is shown; the next call builds the preview anew. */
  reset(): void {
    this.job++
    this.host = null
    this.container = null
    this.shown = []
  }

  private ensureContainer(host: Element, frame: ArticleFrame): Element {
    // Someone else may have rewritten the preview (copy restores it from a string): start over.
    const intact = this.host === host && this.container?.parentNode === host && host.childNodes.length === 1 && this.open === frame.open + frame.close
    if (intact) return this.container!
    const template = host.ownerDocument.createElement('template')
    template.innerHTML = frame.open + frame.close
    const container = template.content.firstElementChild
    if (!container) throw new Error('article container missing')
    host.replaceChildren(container)
    this.host = host
    this.container = container
    this.open = frame.open + frame.close
    this.shown = []
    return container
  }
}
