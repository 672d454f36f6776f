// A reply that streams in is rendered piece by piece: the blocks whose end is settled are rendered
// once and stay in the page as they are; only the open end of the reply (the last blocks, which
// the next text may still change) is rendered again with each piece. The finished reply shows
// what `renderReply` gives for the whole text.

import type { Token } from 'marked'
import { lexReply, renderReply, replyFragment, type ReplyLinks } from './markdown'
import { completeReplyBlocks } from './replyBlocks'
import { countWords, revealWordsIn } from './wordReveal'

/** What the view finishes itself: formulas to load the typesetter for, diagrams to draw. */
export interface ReplyFound {
  formulas: boolean
  diagrams: boolean
}

const BLANK_LINE_END = /\n[ \t]*\n$/

// Blocks that end with their own last line: nothing after them can make them longer or other.
function closesItself(token: Token): boolean {
  if (token.type === 'heading' || token.type === 'hr') return true
  return token.type === 'code' && (token as { codeBlockStyle?: string }).codeBlockStyle !== 'indented'
}

/**
 * How many of the tokens of `src` are settled. A block is settled once a blank line or its own end
 * closes it and the line after that is complete: a line still arriving may yet turn out to be one
 * that continues a list, a quote or a paragraph before it.
 */
export function settledCount(tokens: Token[], src: string): number {
  let offset = 0
  let settled = 0
  for (let i = 0; i < tokens.length - 1; i++) {
    const token = tokens[i]!
    offset += token.raw.length
    const closed = token.type === 'space' || BLANK_LINE_END.test(token.raw) || closesItself(token)
    if (closed && src.indexOf('\n', offset) >= 0) settled = i + 1
  }
  return settled
}

function someToken(tokens: Token[], test: (token: Token) => boolean): boolean {
  for (const token of tokens) {
    if (test(token)) return true
    const t = token as { tokens?: Token[]; items?: Token[]; header?: Array<{ tokens: Token[] }>; rows?: Array<Array<{ tokens: Token[] }>> }
    if (t.tokens && someToken(t.tokens, test)) return true
    if (t.items && someToken(t.items, test)) return true
    if (t.header?.some((cell) => someToken(cell.tokens, test))) return true
    if (t.rows?.some((row) => row.some((cell) => someToken(cell.tokens, test)))) return true
  }
  return false
}

// Raw HTML (it may open an element one block and close it in another) and link definitions (they
// serve links before them as well) make a text whose blocks cannot be rendered one by one.
const needsWholeText = (tokens: Token[]) => someToken(tokens, (t) => t.type === 'html' || t.type === 'def')

export class ReplyStream {
  /** The text of the settled blocks, a start of the text shown. */
  private settled = ''
  private tail: Node[] = []
  /** Words of the open end shown so far (they fade in no more). */
  private tailWords = 0
  private links: ReplyLinks = {}
  private wholeText = false
  private found: ReplyFound = { formulas: false, diagrams: false }
  private streaming = false

  constructor(readonly box: HTMLElement) {}

  /** The reply complete, rendered whole. */
  show(text: string): ReplyFound {
    this.reset()
    const rendered = renderReply(text)
    const template = this.box.ownerDocument.createElement('template')
    template.innerHTML = rendered.html
    this.box.replaceChildren(template.content)
    return { formulas: rendered.formulas, diagrams: rendered.diagrams }
  }

  /** The text shown so far of a reply that still streams. */
  stream(text: string): ReplyFound {
    if (!this.streaming || !text.startsWith(this.settled)) {
      this.reset()
      this.box.replaceChildren()
      this.streaming = true
    }
    const src = text.slice(this.settled.length)
    const tokens = lexReply(src, this.links)
    let count = settledCount(tokens, src)
    const head = tokens.slice(0, count)
    let source = head.map((t) => t.raw).join('')
    // The lexer evens out some text (line ends); a start it does not give back as it was stays open.
    if (!src.startsWith(source)) {
      count = 0
      source = ''
    }
    this.clearTail()
    if (count) this.settle(tokens.slice(0, count), source)
    const { fragment, formulas } = replyFragment(tokens.slice(count), false)
    this.found.formulas ||= formulas
    this.tailWords = revealWordsIn(fragment, this.tailWords)
    this.tail = Array.from(fragment.childNodes)
    this.box.append(fragment)
    return { ...this.found }
  }

  /** The reply complete: the open end rendered finished, the settled blocks' code and formulas filled in where they are. */
  finish(text: string): ReplyFound {
    if (!this.streaming || this.wholeText || !text.startsWith(this.settled)) return this.show(text)
    const tokens = lexReply(text.slice(this.settled.length), this.links)
    if (needsWholeText(tokens)) return this.show(text)
    this.clearTail()
    const settled = completeReplyBlocks(this.box)
    const tail = replyFragment(tokens, true)
    this.box.append(tail.fragment)
    this.reset()
    return { formulas: settled.formulas || tail.formulas, diagrams: settled.diagrams || tail.diagrams }
  }

  private settle(tokens: Token[], source: string): void {
    if (needsWholeText(tokens)) this.wholeText = true
    for (const token of tokens) {
      if (token.type !== 'def') continue
      const def = token as { tag: string; href: string; title?: string | null }
      this.links[def.tag] ??= { href: def.href, title: def.title ?? '' }
    }
    const { fragment, formulas } = replyFragment(tokens, false)
    this.found.formulas ||= formulas
    // The words of these blocks shown before were counted as the open end's.
    this.tailWords = Math.max(0, this.tailWords - countWords(fragment))
    this.box.append(fragment)
    this.settled += source
  }

  private clearTail(): void {
    for (const node of this.tail) node.parentNode?.removeChild(node)
    this.tail = []
  }

  private reset(): void {
    this.settled = ''
    this.tail = []
    this.tailWords = 0
    this.links = {}
    this.wholeText = false
    this.found = { formulas: false, diagrams: false }
    this.streaming = false
  }
}
