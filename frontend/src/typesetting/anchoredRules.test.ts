import { Lexer, Marked, type MarkedOptions } from 'marked'
import { describe, expect, it } from 'vitest'
import { anchorRules, lexBlocksAnchored, matchesOnlyAtStart } from './anchoredRules'
import article from './fixtures/article.md?raw'
import { articleExtensions, createRenderer } from './renderer'
import { createRenderContext } from './extensions/context'
import type { BlockStart } from './extensions/blockStart'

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

describe("the article's lexer", () => {
  // The reference: marked's own lexer and rules, with the same extensions looking for their start in
  // all the remaining text, as marked expects of a `start`.
  const stock = new Marked({ gfm: true, breaks: true })
  stock.use({
    extensions: articleExtensions(createRenderContext(() => {})).map((extension) => {
      const pattern = 'start' in extension ? (extension.start as Partial<BlockStart> | undefined)?.pattern : undefined
      return pattern ? { ...extension, start: (src: string) => src.match(pattern)?.index } : extension
    }),
  })
  const renderer = createRenderer()

  const documents: [string, string][] = [
    ['the sample article', article],
    ['headings and setext headings', '# One\ntext\n## Two\nTitle\n===\nbody\nSub\n---\n\n- \nafter\n- \n\nT\n***\nx\n==='],
    ['rules and html', '***\n---\n___\n- - -\n<div>\n*x*\n</div>\ntext\n<div x\n<!-- c -->\n<pre>\na\n</pre>\ntail'],
    ['tables', '| a | b |\n|:--|--:|\n| 1 | 2 |\ntext\n| no | delimiter |\n\n|x|\n|-|\n'],
    ['quotes and alerts', '> a\n> b\ncontinued\n\n> [!TIP] t\n> body\n\n> [!WARNING]\n> w\n\n:::tip\ninside **x**\n:::\n'],
    ['lists and code', '- a\n  - b\n- [x] c\n\n3. x\n4. y\n\n    code\n\n```js\nlet a\n```\n~~~\nt\n~~~\n1. \nnext\n'],
    ['footnotes, math, toc, slider', '[TOC]\n\ntext[^n]\n[^n]: note\n$$\nx^2\n$$\n\\[\ny\n\\]\n<![a](1.png),![b](2.png)>\n```plantuml\nA -> B\n```\n'],
    ['front matter', '---\ntitle: t\nauthor: a\n---\n\n# Heading\n'],
    ['CRLF, tabs and trailing spaces', 'line one  \r\nline two\r\n\r\n\tindented\r\n \t\r\n:::tip\r\nx\r\n:::\r\ntext\t\r\n\t\r\n$$\r\ny\r\n$$\r\n'],
    ['unicode', '标题\n===\n正文　全角空格\n\u3000\n注音 [汉字]{hàn・zì} ==高亮== ++下划线++ 😀\n\u2028行\n---\n'],
  ]
  it.each(documents)('gives the tokens of marked with the same extensions: %s', (_name, text) => {
    expect(renderer.lex(text)).toEqual(stock.lexer(text))
  })

  it('gives the same tokens for documents built of random lines', () => {
    const lines = [
      '', '  ', '\t', ' \t', 'text', '中文段落', 'x  ', '# h', '## h', 'Title', '===', '---', '***', '- a', '- ',
      '1. a', '1. ', '2) b', '> q', '>', '```', '```js', '```plantuml', '~~~', '    code', '\tcode', '<div>', '</div>',
      '<div x', '<!-- c -->', '| a | b |', '|---|---|', ':::tip', ':::', '$$', '\\[', '\\]', '[TOC]', '[^1]: note',
      'a[^1]', '<![a](x.png),![b](y.png)>', '[ref]: https://e.com', '$x$', '\u3000', '==hi==', '[汉字]{hàn}',
      'see https://e.com/a_(b). and www.e.org', 'mail a@b.co', '**b** _i_ ~~d~~ `c`', '<span>x</span> \\*', '[l](u "t") [ref]',
    ]
    let seed = 7
    const next = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n)
    for (let round = 0; round < 300; round++) {
      const text = Array.from({ length: 4 + next(30) }, () => lines[next(lines.length)]).join(next(5) ? '\n' : '\r\n')
      expect(renderer.lex(text), JSON.stringify(text)).toEqual(stock.lexer(text))
    }
  })
})
