// The live preview shown block by block. A render arrives as a list of blocks (blockRender.ts);
// blocks equal to the shown ones keep their nodes (and whatever was drawn into them: highlighting,
// diagrams), and only the changed run in between is sanitised, parsed and inserted. Large changes
// (a file just opened) are inserted in slices so that the page keeps answering input.
//
// A long article's blocks are held in runs of about 64 (plain block elements, so margins and
// floats pass through them as before). With thousands of blocks side by side in one element the
// engine walked all of them after every change, for layout and for paint: at 300,000 characters
// that held the page for about 50 ms after each pause in typing. Copy, export and publishing read
// the article without the runs (services/article.ts). Their pictures load as they come near the
// view.

import { PREVIEW_RUN_TAG } from '../services/article'
import { PreviewPictures, type PictureWatcherFactory } from './previewPictures'
import { sanitizeArticleHtml } from './sanitize'
import { hasMathMarks, hasMathTypesetter, resolveMathMarks } from './extensions/math'
import type { ArticleFrame } from './articleFrame'
import { sameTitle, type TitleEntry } from './headings'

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

// Adding or taking out a style sheet restyles and lays out the whole page: 80-500 ms with an
// article of 300,000 characters in the preview. So the article's trailing styles are an item of
// their own, kept while the citation list before them changes with the links typed, and a fill
// puts them in before the blocks (each block is then styled once, as it comes).
const STYLES = OWN + '<style'

function itemsOf(article: LiveArticle): string[] {
  const { head, tail } = article.frame
  const at = tail.indexOf('<style')
  const ending = at > 0 ? [OWN + tail.slice(0, at), OWN + tail.slice(at)] : [OWN + tail]
  return [OWN + head, ...article.blocks, ...ending]
}

function htmlOf(item: string): string {
  return item.startsWith(OWN) ? item.slice(1) : sanitizeBlock(item)
}

/** The whole article HTML of a live render, headings not yet numbered. */
export function liveArticleHtml(article: LiveArticle): string {
  return article.frame.open + itemsOf(article).map(htmlOf).join('') + article.frame.close
}

interface HeadingMark {
  element: Element
  title: string
  level: number
}

interface ShownItem {
  item: string
  nodes: Node[]
  /** Its marked headings, read once: a kept block's text does not change. */
  headings?: HeadingMark[]
  /** How many headings the blocks before it hold, as last numbered. */
  before?: number
}

function headingsOf(entry: ShownItem): HeadingMark[] {
  if (entry.headings) return entry.headings
  const found: HeadingMark[] = []
  const mark = (element: Element) => found.push({ element, title: element.textContent ?? '', level: Number(element.tagName.slice(1)) || 0 })
  for (const node of entry.nodes) {
    if (node.nodeType !== 1) continue
    const element = node as Element
    if (element.matches('[data-heading]')) mark(element)
    element.querySelectorAll('[data-heading]').forEach(mark)
  }
  entry.headings = found
  return found
}

/** Gives the marked headings of one block the ids that follow `count`; returns the count after them. */
function numberBlock(entry: ShownItem, count: number): number {
  entry.before = count
  for (const { element } of headingsOf(entry)) {
    const id = String(count++)
    if (element.id !== id) element.id = id
  }
  return count
}

/** The outline entries of `entries`' headings, appended to `titles` (whose length numbers them). */
function titlesOf(entries: readonly ShownItem[], titles: TitleEntry[]): TitleEntry[] {
  for (const entry of entries) for (const { title, level } of headingsOf(entry)) titles.push({ url: `#${titles.length}`, title, level })
  return titles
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
  /** Longest stretch of work before the page gets a turn, in ms: inserting a slice and laying it out. */
  sliceMs?: number
  /** Called with the top-level elements of every inserted slice (late highlighting, diagrams). */
  onInserted?: (elements: Element[]) => void
  /** Gives the page a turn. */
  yieldToPage?: () => Promise<void>
  /**
   * Lays out what a slice inserted, so that its cost is known before the page gets its turn, and
   * gives the container's height.
   */
  layOut?: (container: Element) => number
  clock?: () => number
  /** From how many blocks on an article's blocks are held in runs. */
  runsFrom?: number
  /** Nodes a run is filled with; a run that grows to twice as many is split. */
  runNodes?: number
  /** What watches the runs whose pictures wait to come near the view (null: pictures load at once). */
  pictureWatcher?: PictureWatcherFactory | null
}

const RUNS_FROM = 1000
const RUN_NODES = 64
// The first blocks stay in the container itself, so that a theme's rules for its first child
// ("no top margin") still find the article's first block.
const LEAD_ITEMS = 4

function isRun(node: Node | null): node is HTMLElement {
  return node !== null && node.nodeType === 1 && (node as Element).localName === PREVIEW_RUN_TAG
}

function newRun(doc: Document): HTMLElement {
  const run = doc.createElement(PREVIEW_RUN_TAG)
  run.style.display = 'block'
  return run
}

/** The nodes of a piece of markup, parsed in `template` (inert: nothing loads until inserted). */
function parsed(template: HTMLTemplateElement, html: string): ChildNode[] {
  template.innerHTML = html
  return Array.from(template.content.childNodes)
}

/** Takes a node out of the preview, and the run that held it when it is left empty. */
function removeNode(node: Node): void {
  const parent = node.parentNode
  if (!parent) return
  parent.removeChild(node)
  if (isRun(parent) && !parent.firstChild) parent.remove()
}

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now())

// Laying out a block costs far more than inserting it (a code block's or a formula's inline SVG),
// and about in proportion to its markup. The first slice into a new container goes by this guess,
// which counts as much as 1000 characters laid out; each laid-out slice corrects it, the latest
// ones weighing most. The guess is cautious: an article's first blocks cost far more per character
// than the rest, as each brings faces, sizes and glyphs of type the page has not laid out before
// (a single quotation or heading 20-40 ms). A first slice of 1,800 characters held the page for
// about 100 ms when a long article was opened; this one takes about 500.
const FIRST_LAYOUT_MS_PER_CHAR = 0.05
const GUESS_CHARS = 1000

// The next slice runs once the page has drawn a frame (with a timer in case frames are not drawn,
// in a hidden window): timers alone would run several slices before the page draws.
const FRAME_WAIT_MS = 100
function nextFrame(): Promise<void> {
  return new Promise<void>((resolve) => {
    let waiting = true
    const go = () => {
      if (!waiting) return
      waiting = false
      clearTimeout(timer)
      setTimeout(resolve, 0)
    }
    const timer = setTimeout(go, FRAME_WAIT_MS)
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(go)
  })
}

function layOutNow(container: Element): number {
  return container.getBoundingClientRect().height
}

// A page whose height changes in every frame is drawn far more slowly here (most of each frame
// while a long article fills in). So while a large change fills in, the preview keeps about the
// height it will have at the end, estimated from the height per character shown so far.
const RESERVE_MARGIN = 1.1

function lengthOf(items: readonly { length: number }[]): number {
  let sum = 0
  for (const item of items) sum += item.length
  return sum
}

/**
 * Where a new block goes in front of `anchor` (null: the end). Blocks that belong in a run join
 * the run the anchor is in, else the one just before it while it has room, else a new one.
 */
function placeFor(container: Element, anchor: Node | null, inRun: boolean, runNodes: number): { parent: Node; before: Node | null } {
  const parent = anchor?.parentNode ?? container
  if (parent !== container || !inRun) return { parent, before: anchor }
  const previous = anchor ? anchor.previousSibling : container.lastChild
  if (isRun(previous) && previous.childNodes.length < runNodes) return { parent: previous, before: null }
  const run = newRun(container.ownerDocument)
  container.insertBefore(run, anchor)
  return { parent: run, before: null }
}

/** Splits a run grown to twice its size (a paste) into runs of the usual size, in order; returns the new ones. */
function splitRun(run: HTMLElement, runNodes: number): HTMLElement[] {
  if (run.childNodes.length < 2 * runNodes || !run.parentNode) return []
  const nodes = Array.from(run.childNodes)
  const made: HTMLElement[] = []
  let after: Node = run
  for (let i = runNodes; i < nodes.length; i += runNodes) {
    const next = newRun(run.ownerDocument)
    for (const node of nodes.slice(i, i + runNodes)) next.appendChild(node)
    after.parentNode!.insertBefore(next, after.nextSibling)
    after = next
    made.push(next)
  }
  return made
}

export class BlockPreview {
  private host: Element | null = null
  private container: Element | null = null
  private open = ''
  private shown: ShownItem[] = []
  private job = 0
  private layoutMs = FIRST_LAYOUT_MS_PER_CHAR * GUESS_CHARS
  private layoutChars = GUESS_CHARS
  private reserved = 0
  private titles: TitleEntry[] | null = null
  private pictures: PreviewPictures | null = null

  constructor(private readonly options: BlockPreviewOptions = {}) {}

  /**
   * Shows the article in `host`. Resolves with the outline once it is shown, or with null when a
   * later call took over (the preview then holds part of either render, and the later call
   * carries on from there).
   */
  async show(host: Element, article: LiveArticle): Promise<TitleEntry[] | null> {
    const job = ++this.job
    const sliceMs = this.options.sliceMs ?? 30
    const clock = this.options.clock ?? now
    const layOut = this.options.layOut ?? layOutNow
    const yieldToPage = this.options.yieldToPage ?? nextFrame
    const container = this.ensureContainer(host, article.frame)
    const next = itemsOf(article)
    const shown = this.shown
    // The outline of the last whole show; its numbers hold for what is shown until this one ends.
    const outline = this.titles
    this.titles = null
    let start = 0
    while (start < shown.length && start < next.length && shown[start]!.item === next[start]) start++
    let endShown = shown.length
    let endNext = next.length
    while (endShown > start && endNext > start && shown[endShown - 1]!.item === next[endNext - 1]) {
      endShown--
      endNext--
    }
    const suffix = shown.slice(endShown)
    const template = host.ownerDocument.createElement('template')
    // New trailing styles go in first, at the end, where they belong.
    if (endNext > start && endNext === next.length && next[endNext - 1]!.startsWith(STYLES)) {
      const item = next[--endNext]!
      const nodes = parsed(template, htmlOf(item))
      for (const node of nodes) container.appendChild(node)
      suffix.push({ item, nodes, headings: [] })
    }
    // Between the first and the last change, equal blocks keep their nodes too (a heading edited
    // far down also changes the table of contents at the top). Matched in order, so no kept
    // block moves.
    const kept = matchInOrder(shown, start, endShown, next, start, endNext)
    const keptSet = new Set(kept.filter((entry): entry is ShownItem => entry !== null))
    for (let i = start; i < endShown; i++) {
      if (!keptSet.has(shown[i]!)) for (const node of shown[i]!.nodes) removeNode(node)
    }
    shown.length = start
    // The blocks before the first change keep their numbers; the ones after it are numbered as
    // they are placed.
    let headings = 0
    if (outline && start > 0) headings = shown[start - 1]!.before! + headingsOf(shown[start - 1]!).length
    else for (const entry of shown) headings += headingsOf(entry).length
    const headingsBefore = headings
    const suffixBefore = outline ? suffix[0]?.before : undefined
    // The node each new block goes before: the next kept block's, else the first of the suffix.
    const anchors: (Node | null)[] = new Array(endNext - start)
    let following: Node | null = suffix.find((entry) => entry.nodes.length)?.nodes[0] ?? null
    for (let j = endNext - 1; j >= start; j--) {
      anchors[j - start] = following
      following = kept[j - start]?.nodes[0] ?? following
    }
    // Of the article's markup, how much the container holds (for the height it will end at).
    const totalChars = lengthOf(next)
    let charsIn = totalChars
    for (let j = start; j < endNext; j++) if (!kept[j - start]) charsIn -= next[j]!.length
    const runsFrom = this.options.runsFrom ?? RUNS_FROM
    const runNodes = this.options.runNodes ?? RUN_NODES
    const inRuns = next.length >= runsFrom
    const grown = new Set<HTMLElement>()
    let at = start
    while (at < endNext) {
      if (job !== this.job) return null
      const deadline = clock() + sliceMs
      const elements: Element[] = []
      let chars = 0
      do {
        const item = next[at]!
        const old = kept[at - start]
        if (old) {
          shown.push(old)
          headings = numberBlock(old, headings)
        } else {
          const html = htmlOf(item)
          chars += html.length
          charsIn += item.length
          const nodes = parsed(template, html)
          const anchor = anchors[at - start]!
          const inRun = inRuns && at >= LEAD_ITEMS && at < next.length - 1
          const { parent, before } = placeFor(container, anchor, inRun, runNodes)
          if (isRun(parent)) this.pictures?.hold(parent, nodes.filter((node): node is Element => node.nodeType === 1))
          for (const node of nodes) {
            parent.insertBefore(node, before)
            if (node.nodeType === 1) elements.push(node as Element)
          }
          if (isRun(parent)) grown.add(parent)
          const entry: ShownItem = { item, nodes }
          shown.push(entry)
          headings = numberBlock(entry, headings)
        }
        at++
      } while (at < endNext && clock() + (chars * this.layoutMs) / this.layoutChars < deadline)
      for (const run of grown) {
        for (const split of splitRun(run, runNodes)) this.pictures?.follow(split)
      }
      grown.clear()
      // The shown list stays true after every slice: a later call diffs against it.
      this.shown = shown.concat(kept.slice(at - start).filter((entry): entry is ShownItem => entry !== null), suffix)
      if (elements.length) this.options.onInserted?.(elements)
      // Only a slice that others follow is laid out here; the last one is left to the page.
      if (chars && at < endNext) {
        const laying = clock()
        const height = layOut(container)
        this.layoutMs = this.layoutMs / 2 + (clock() - laying)
        this.layoutChars = this.layoutChars / 2 + chars
        this.reserveHeight(host, height, charsIn, totalChars)
      }
      if (at < endNext) await yieldToPage()
    }
    this.shown = shown.concat(suffix)
    if (job !== this.job) return null
    this.releaseHeight()
    this.titles = this.numberRest(outline, shown.slice(start), suffix, headingsBefore, headings, suffixBefore)
    return this.titles
  }

  /**
   * Numbers the headings after the change and gives the outline. The blocks after the changed ones
   * keep their numbers, and their part of the outline, unless the change added or took headings;
   * an outline equal to the last one is that one (a long article has thousands of headings).
   */
  private numberRest(
    outline: TitleEntry[] | null,
    changed: readonly ShownItem[],
    suffix: readonly ShownItem[],
    headingsBefore: number,
    headings: number,
    suffixBefore: number | undefined,
  ): TitleEntry[] {
    // After a show that a later one took over, some numbers may be stale: all are given again.
    if (!outline) {
      let count = 0
      for (const entry of this.shown) count = numberBlock(entry, count)
      return titlesOf(this.shown, [])
    }
    const titles = titlesOf(changed, outline.slice(0, headingsBefore))
    if (suffix.length && suffixBefore !== headings) {
      for (const entry of suffix) headings = numberBlock(entry, headings)
      return titlesOf(suffix, titles)
    }
    const rest = suffix.length ? suffixBefore! : outline.length
    let same = rest === titles.length
    for (let i = headingsBefore; same && i < titles.length; i++) same = sameTitle(titles[i]!, outline[i]!)
    return same ? outline : titles.concat(outline.slice(rest))
  }

  /** Forgets what is shown; the next call builds the preview anew. */
  reset(): void {
    this.releaseHeight()
    this.job++
    this.pictures?.dispose()
    this.pictures = null
    this.titles = null
    this.host = null
    this.container = null
    this.shown = []
  }

  private reserveHeight(host: Element, height: number, charsIn: number, totalChars: number): void {
    if (!(height > 0) || charsIn <= 0 || height < this.reserved || !(host instanceof HTMLElement)) return
    this.reserved = Math.ceil(((height * totalChars) / charsIn) * RESERVE_MARGIN)
    host.style.minHeight = `${this.reserved}px`
  }

  private releaseHeight(): void {
    if (!this.reserved) return
    this.reserved = 0
    if (this.host instanceof HTMLElement) this.host.style.minHeight = ''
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
    this.releaseHeight()
    this.pictures?.dispose()
    this.pictures = new PreviewPictures(host, this.options.pictureWatcher)
    this.titles = null
    this.host = host
    this.container = container
    this.open = frame.open + frame.close
    this.shown = []
    this.layoutMs = FIRST_LAYOUT_MS_PER_CHAR * GUESS_CHARS
    this.layoutChars = GUESS_CHARS
    return container
  }
}
