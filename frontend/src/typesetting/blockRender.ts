// The article as a list of top-level blocks, rendered where no page is needed (the render worker).
// The page sanitises and shows each block on its own, so a block must be whole HTML: markup that
// opens in one token and closes in a later one (raw `<div>` around Markdown, the footnote list)
// stays together with what follows until it closes.

import type { ArticleRenderer, LinkCitation, RendererOptions } from './renderer'
import type { ReadingTime } from './readingTime'
import { articleFrame, type ArticleFrame } from './articleFrame'
import { deferPageWork } from './extensions/deferred'
import { hasMathMarks } from './extensions/mathMarks'

export interface ArticleBlocks {
  frame: ArticleFrame
  blocks: string[]
  readingTime: ReadingTime
  citations: LinkCitation[]
  /** Whether a block holds formulas left to the page's typesetter; unknown when absent. */
  mathMarks?: boolean
}

/** What every request to the render worker carries. */
export interface WorkerRenderRequest {
  requestId: number
  content: string
  options: RendererOptions
  /** The installation's addresses for the typesetter, as the shell gave them to the page. */
  endpoints?: Record<string, string>
}

/** Asks the render worker for the article as blocks. */
export interface BlocksRequestMessage extends WorkerRenderRequest {
  type: 'blocks'
  /** A long article's beginning is wanted first, as an "early" reply before the whole one. */
  early?: boolean
  /** Every block is wanted, none left out as shared with the last reply (the page lost track of it). */
  whole?: boolean
}

/**
 * The blocks a reply left out because the reply before it (number `since`) had them too: the
 * first `head` and the last `tail` of its list.
 */
export interface SharedBlocks {
  since: number
  head: number
  tail: number
}

export type BlocksReply =
  | { type: 'blocks'; requestId: number; article: ArticleBlocks; seq?: number; shared?: SharedBlocks }
  | { type: 'early'; requestId: number; article: ArticleBlocks }
  | { type: 'error'; requestId: number; message: string }

const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr', 'keygen'])
// Closed by `</table>` or dropped outside a table: they never keep a block open by themselves.
const TABLE_PARTS = new Set(['caption', 'colgroup', 'thead', 'tbody', 'tfoot', 'tr', 'td', 'th'])
const RAW_TEXT = new Set(['script', 'style', 'textarea', 'title', 'xmp', 'iframe', 'noembed', 'noframes', 'noscript'])
const CLOSES_P = new Set([
  'address', 'article', 'aside', 'blockquote', 'details', 'div', 'dl', 'fieldset', 'figcaption', 'figure', 'footer',
  'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hgroup', 'hr', 'main', 'menu', 'nav', 'ol', 'p', 'pre',
  'section', 'table', 'ul',
])
const SIBLING_CLOSES = new Map([['li', ['li']], ['dt', ['dt', 'dd']], ['dd', ['dt', 'dd']], ['option', ['option']]])
const TAG = /<!--[\s\S]*?(?:-->|$)|<(\/?)([a-zA-Z][^\s/>]*)((?:[^>"']|"[^"]*"|'[^']*')*)>/g

/**
 * Follows the elements left open by a piece of HTML, on top of `open` (changed in place). It errs
 * towards keeping elements open, which only makes a block larger.
 */
export function trackOpenElements(html: string, open: string[]): void {
  if (!html.includes('<')) return
  TAG.lastIndex = 0
  for (let match = TAG.exec(html); match; match = TAG.exec(html)) {
    if (match[2] === undefined) continue
    const name = match[2].toLowerCase()
    if (VOID.has(name) || TABLE_PARTS.has(name)) continue
    if (match[1]) {
      const at = open.lastIndexOf(name)
      if (at >= 0) open.length = at
      continue
    }
    const foreign = open.includes('svg') || open.includes('math')
    if (foreign && match[3]!.trimEnd().endsWith('/')) continue
    const top = open[open.length - 1]
    if (top === 'p' && CLOSES_P.has(name)) open.pop()
    else if (top && SIBLING_CLOSES.get(name)?.includes(top)) open.pop()
    if (RAW_TEXT.has(name)) {
      // Its text is not markup: skip to its end tag.
      const end = html.toLowerCase().indexOf(`</${name}`, TAG.lastIndex)
      if (end < 0) {
        open.push(name)
        return
      }
      TAG.lastIndex = end
      open.push(name)
      continue
    }
    open.push(name)
  }
}

/**
 * Joins rendered tokens into blocks of whole HTML; empty renders (blank lines) go. Markup still
 * open at the end is a last block of its own, or left out with `complete`.
 */
export function groupBlocks(rendered: readonly string[], complete = false): string[] {
  const blocks: string[] = []
  const open: string[] = []
  let pending = ''
  for (const html of rendered) {
    if (!html) continue
    pending += html
    trackOpenElements(html, open)
    if (open.length === 0) {
      blocks.push(pending)
      pending = ''
    }
  }
  if (pending && !complete) blocks.push(pending)
  return blocks
}

// Top-level tokens rendered before a long article's beginning is handed over ahead of the rest,
// and how many the article must have for that to be worth a second reply.
const EARLY_TOKENS = 100
const EARLY_MIN_TOKENS = 1000

function framed(renderer: ArticleRenderer, blocks: string[], readingTime: ReadingTime): ArticleBlocks {
  // The citation list holds the links rendered so far.
  const frame = articleFrame(readingTime, renderer)
  return { frame, blocks, readingTime, citations: renderer.citations().map((c) => ({ ...c })), mathMarks: blocks.some(hasMathMarks) }
}

/**
 * Renders the article as blocks; formulas and diagrams are left to the page. A long article's
 * first blocks go to `early` as soon as they are rendered (the page can show its beginning while
 * the rest renders); the article returned is the whole one.
 */
export function renderArticleBlocks(
  renderer: ArticleRenderer,
  content: string,
  options: Partial<RendererOptions>,
  early?: (beginning: ArticleBlocks) => void,
): ArticleBlocks {
  renderer.reset(options)
  const { markdownContent, readingTime } = renderer.parseFrontMatterAndContent(content)
  let handed = !early
  const rendered = deferPageWork(() =>
    renderer.parseBlocks(markdownContent, (so, tokens) => {
      if (handed || so.length < EARLY_TOKENS || tokens < EARLY_MIN_TOKENS) return
      handed = true
      early!(framed(renderer, groupBlocks(so, true), readingTime))
    }),
  )
  return framed(renderer, groupBlocks(rendered), readingTime)
}

/** The blocks of `blocks` that `before` does not begin and end with, and how many it shares at each end. */
export function unsharedBlocks(blocks: readonly string[], before: readonly string[]): { head: number; tail: number; blocks: string[] } {
  let head = 0
  while (head < blocks.length && head < before.length && blocks[head] === before[head]) head++
  let tail = 0
  while (tail < blocks.length - head && tail < before.length - head && blocks[blocks.length - 1 - tail] === before[before.length - 1 - tail]) tail++
  return { head, tail, blocks: blocks.slice(head, blocks.length - tail) }
}

/** The whole block list of a reply that left out what it shares with `before`. */
export function withSharedBlocks(unshared: readonly string[], before: readonly string[], shared: SharedBlocks): string[] | null {
  if (shared.head < 0 || shared.tail < 0 || shared.head + shared.tail > before.length) return null
  return before.slice(0, shared.head).concat(unshared, before.slice(before.length - shared.tail))
}
