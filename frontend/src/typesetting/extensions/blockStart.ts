import { Lexer, type MarkedOptions, type TokenizerThis } from 'marked'

// Marked asks every block extension where it could start each time it reads a paragraph, handing it
// all the remaining text. A start found past the paragraph changes nothing, so the search stops at
// the end of the paragraph (and the line that ends it): searching the whole rest made long documents
// quadratic. The end is found with the lexer's own paragraph rule, so it is the lexer's paragraph:
// not the next blank line, which a paragraph may run past (a line holding a tab) and which a
// document of headings and single lines may never have.

/** A block extension's `start`, with the line pattern it looks for. */
export interface BlockStart {
  (this: TokenizerThis | void, src: string): number | undefined
  readonly pattern: RegExp
}

const continuations = new Map<string, RegExp | null>()

// The paragraph rule is `^([^\n]+` + `(?:\n(?!interruptions)[^\n]+)*` + `)`: its middle, sticky,
// reads the lines that continue a paragraph from a given line break.
function continuationOf(paragraph: RegExp): RegExp | null {
  let rule = continuations.get(paragraph.source)
  if (rule === undefined) {
    const head = '^([^\\n]+'
    const { source } = paragraph
    rule = source.startsWith(head) && source.endsWith(')') ? new RegExp(source.slice(head.length, -1), 'y') : null
    continuations.set(source, rule)
  }
  return rule
}

// A start found anywhere later still tells marked that the paragraph was cut short, and marked then
// joins a paragraph that follows at once to it. Only after a line that is surely read as something
// else (a blank line, a heading, a quote, a fence, a thematic break, a list item with text) does a
// later start change nothing; after any other line (an HTML line, an empty list item, a table that is
// none, indented code) the whole text is searched, as marked does.
const SURELY_NOT_JOINED = /[ \t]*(?:\n|$)| {0,3}(?:#{1,6}(?=\s|$)|>|`{3,}(?=[^`\n]*(?:\n|$))|~{3,}|(?:(?:-[\t ]*){3,}|(?:_[ \t]*){3,}|(?:\*[ \t]*){3,})(?:\n|$)|(?:[*+-]|1[.)])[ \t]+\S)/y

/** Where the paragraph that `src` continues ends, with the line after it; the whole text when unknown or needed. */
function paragraphReach(src: string, paragraph: RegExp): number {
  const firstBreak = src.indexOf('\n')
  const continuation = firstBreak < 0 ? null : continuationOf(paragraph)
  if (!continuation) return src.length
  continuation.lastIndex = firstBreak
  const end = firstBreak + (continuation.exec(src)?.[0].length ?? 0)
  SURELY_NOT_JOINED.lastIndex = end + 1
  if (!SURELY_NOT_JOINED.test(src)) return src.length
  const after = src.indexOf('\n', end + 1)
  return after < 0 ? src.length : after + 1
}

function paragraphRule(options: MarkedOptions | undefined): RegExp {
  const { block } = Lexer.rules
  if (options?.pedantic) return block.pedantic.paragraph
  return options?.gfm === false ? block.normal.paragraph : block.gfm.paragraph
}

// Marked hands every block extension the same text in turn: the reach is worked out once for it.
let lastText: string | undefined
let lastRule: RegExp | undefined
let lastReach = 0

export function startWithinParagraph(pattern: RegExp): BlockStart {
  const start = function (this: TokenizerThis | void, src: string) {
    const rule = paragraphRule(this ? this.lexer?.options : undefined)
    if (src !== lastText || rule !== lastRule) [lastText, lastRule, lastReach] = [src, rule, paragraphReach(src, rule)]
    const reach = lastReach
    return (reach < src.length ? src.slice(0, reach) : src).match(pattern)?.index
  }
  return Object.assign(start, { pattern })
}
