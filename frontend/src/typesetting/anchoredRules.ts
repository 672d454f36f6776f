import { Lexer, type MarkedOptions, type TokensList } from 'marked'

// JavaScriptCore runs some of marked's rules (thematic break, HTML block, table, quote, setext heading,
// bare link) without stopping at their leading `^`: every try costs time in proportion to the rest of
// the document (or paragraph), so a long one takes quadratic time (about 45 s instead of 3 s for 300000
// characters in the window). A sticky copy of a rule that can only match at the start finds the same
// matches and is tried at the start only.

/** True when every top-level alternative of the pattern begins with `^` and `^` means the start of the text. */
export function matchesOnlyAtStart(rule: RegExp): boolean {
  if (rule.multiline || rule.global || rule.sticky) return false
  const source = rule.source
  let depth = 0
  let inClass = false
  let alternativeStart = 0
  for (let i = 0; i <= source.length; i++) {
    const ch = source[i]
    if (i === source.length || (ch === '|' && depth === 0 && !inClass)) {
      if (source[alternativeStart] !== '^') return false
      alternativeStart = i + 1
      continue
    }
    if (ch === '\\') i++
    else if (inClass) inClass = ch !== ']'
    else if (ch === '[') inClass = true
    else if (ch === '(') depth++
    else if (ch === ')') depth--
  }
  return true
}

class StartAnchored extends RegExp {
  exec(text: string): RegExpExecArray | null {
    this.lastIndex = 0
    return super.exec(text)
  }
}

// A setext heading needs an underline before its text ends. JavaScriptCore runs marked's setext rule
// at about 10 µs per character of the paragraph (over 100 µs for a paragraph of nine characters and a
// blank line), the main cost of lexing there. One cheap search finds the first line that is an
// underline or that the rule's text cannot run past (a blank line, a heading, a quote, a fence, a
// list item, indented code); when that line is no underline, the rule cannot match and is not run.
const UNDERLINE_OR_END = /\n(?:( {0,3}(?:=+|-+) *(?:\n|$))|[^\S\n]*\n| {0,3}[#>]| {0,3}(?:`{3}|~{3})|(?: {4}| {0,3}\t)|(?:[*+-]|\d{1,9}[.)]) )/g

function mayBeSetextHeading(text: string): boolean {
  UNDERLINE_OR_END.lastIndex = 0
  return UNDERLINE_OR_END.exec(text)?.[1] !== undefined
}

class SetextHeading extends StartAnchored {
  exec(text: string): RegExpExecArray | null {
    return mayBeSetextHeading(text) ? super.exec(text) : null
  }
}

const anchored = new WeakMap<object, Record<string, unknown>>()

/** The rule table with every start-only rule replaced by its sticky copy; other entries stay as they are. */
export function anchorRules<T extends object>(rules: T): T {
  let copy = anchored.get(rules)
  if (!copy) {
    copy = {}
    for (const [name, rule] of Object.entries(rules)) {
      if (!(rule instanceof RegExp) || !matchesOnlyAtStart(rule)) copy[name] = rule
      else copy[name] = new (name === 'lheading' ? SetextHeading : StartAnchored)(rule.source, rule.flags + 'y')
    }
    anchored.set(rules, copy)
  }
  return copy as T
}

/**
 * What `Lexer.lex` gives, with the start-only rules tried at the start only. `links` are link
 * definitions made before `src` (text lexed in pieces).
 */
export function lexBlocksAnchored<P = string, R = string>(src: string, options?: MarkedOptions<P, R>, links?: TokensList['links']): TokensList {
  const lexer = new Lexer<P, R>(options)
  if (links) Object.assign(lexer.tokens.links, links)
  // The lexer has given its tokenizer the rules by now; they are replaced for this run only.
  const tokenizer = lexer.options.tokenizer
  if (tokenizer) {
    const { block, inline } = tokenizer.rules
    tokenizer.rules = { ...tokenizer.rules, block: anchorRules(block), inline: anchorRules(inline) }
  }
  return lexer.lex(src)
}
