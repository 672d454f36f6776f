import { Lexer, type MarkedOptions } from 'marked'
import { describe, expect, it } from 'vitest'
import { anchorRules, lexBlocksAnchored, matchesOnlyAtStart } from './anchoredRules'
import article from './fixtures/article.md?raw'

describe('matchesOnlyAtStart', () => {
  it.each([
    [/^abc/, true],
    [/^a|^b/, true],
    [/^(?:a|b)c/, true],
    [/^(?!x|y)z/, true],
    [/^[|]a/, true],
    [/^\|a/, true],
    [/^a|b/, false],
    [/a^/, false],
    [/^a(b)|\(^c/, false],
    [/^a/m, false],
    [/^a/g, false],
    [/^a/y, false],
  ])('%s → %s', (rule, expected) => {
    expect(matchesOnlyAtStart(rule)).toBe(expected)
  })
})

describe('anchorRules', () => {
  it('keeps the table; a sticky copy matches as the original, call after call', () => {
    const rules = { start: /^ {0,3}(#{1,6}) (.*)/, anywhere: /#+/, text: 'not a rule' }
    const copy = anchorRules(rules)
    expect(copy.anywhere).toBe(rules.anywhere)
    expect(copy.text).toBe('not a rule')
    expect(copy.start.sticky).toBe(true)
    for (const input of ['## a\nb', '## longer heading', 'x ## no', '## again']) {
      expect(copy.start.exec(input)).toEqual(rules.start.exec(input))
      expect(rules.start.test(input)).toBe(copy.start.test(input))
    }
    expect(anchorRules(rules)).toBe(copy)
  })
})

const corpus = [
  article,
  'Title\n===\n\ntext\n---\n\n***\n\n- - -\n\n___\nafter',
  '| a | b |\n|:--|--:|\n| 1 | 2 |\n\nno | table\n\n<div>\nhtml *block*\n</div>\n\n<!-- note -->\n\n<pre>\nx\n</pre>\n',
  '> quote\n> - list\n\n    indented code\n\n```js\nlet a = 1\n```\n\n~~~\nfence\n~~~\n\n[ref]: https://example.com "T"\n\n[ref] and [x][ref]',
  '1. one\n2. two\n   - nested\n\n* star\n+ plus\n\nline one\nline two\n\n#heading without space\n# heading\n',
  Array.from({ length: 40 }, (_, n) => `## Part ${n}\n\nA paragraph with a [link](https://example.com/${n}).\n`).join('\n'),
]

describe('lexBlocksAnchored', () => {
  it.each([
    ['gfm with line breaks', { gfm: true, breaks: true }],
    ['plain', { gfm: false }],
  ] as [string, MarkedOptions][])('gives the same tokens as the lexer (%s)', (_, options) => {
    for (const text of corpus) expect(lexBlocksAnchored(text, { ...options })).toEqual(Lexer.lex(text, { ...options }))
  })
})
