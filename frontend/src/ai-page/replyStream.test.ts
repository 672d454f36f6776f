import { describe, expect, it } from 'vitest'
import { renderReply } from './markdown'
import { ReplyStream } from './replyStream'

// What the box shows with the word spans taken out again.
function shown(box: HTMLElement): string {
  const copy = box.cloneNode(true) as HTMLElement
  for (const span of Array.from(copy.querySelectorAll('.cq-word'))) span.replaceWith(span.textContent ?? '')
  copy.normalize()
  return copy.innerHTML
}

const FENCE = '```'
// Raw HTML and link definitions reach past their block: such a reply is rendered whole once it is
// complete (while it streams, its blocks show one by one).
const WHOLE_AT_END: Array<[string, string]> = [
  ['link definitions used before they are made', '见 [文档][d]。\n\n更多文字\n\n[d]: https://example.com/doc\n'],
  ['raw HTML across blocks', '<div>\n\n内\n\n</div>\n\n后\n'],
  ['a break in a table cell', '| a |\n|---|\n| 1<br>2 |\n\n**<b>粗\n\n细</b>**\n'],
]

const DOCS: Array<[string, string]> = [
  ['an open code fence', `说明：\n\n${FENCE}ts\nconst a = 1\n\nconst b = 2\n${FENCE}\n\n之后的段落。\n`],
  ['a list with loose items and a paragraph after', '- 第一项\n- 第二项\n\n- 第三项\n  接着写\n\n段落\n\n1. one\n2. two\n'],
  ['a table', '| 列 | 值 |\n|---|---:|\n| a | 1 |\n| b | 2 |\n\n表后文字\n'],
  ['headings, setext headings and rules', '# 标题\n正文一行\n## 二级\n段落\n===\n\n---\n\n文字\n---\n结尾\n'],
  ['quotes and lazy lines', '> 引用\n继续\n\n> 第二段\n\n正文 **粗体** 与 `代码`\n'],
  ['a line that may still start a block', 'para\n# not yet\nx\n\n1. a\n\n2. b\n'],
  ['formulas, a diagram and links', '公式 $a+b$ 与\n\n$$\nx^2\n$$\n\n' + `${FENCE}mermaid\ngraph TD; A-->B\n${FENCE}\n\n[站点](https://example.com) 与 [坏](javascript:alert(1))\n`],
]

describe('a reply rendered piece by piece', () => {
  it.each(DOCS)('%s: shows at every cut what the text so far renders to, and the whole reply at the end', (_name, doc) => {
    const box = document.createElement('div')
    const reply = new ReplyStream(box)
    for (let end = 1; end <= doc.length; end++) {
      reply.stream(doc.slice(0, end))
      expect(shown(box), `after ${JSON.stringify(doc.slice(0, end))}`).toBe(renderReply(doc.slice(0, end), { complete: false }).html)
    }
    reply.finish(doc)
    expect(box.innerHTML).toBe(renderReply(doc).html)
  })

  it.each(WHOLE_AT_END)('%s: the whole reply at the end', (_name, doc) => {
    const box = document.createElement('div')
    const reply = new ReplyStream(box)
    for (let end = 1; end <= doc.length; end++) reply.stream(doc.slice(0, end))
    reply.finish(doc)
    expect(box.innerHTML).toBe(renderReply(doc).html)
  })

  it.each([
    ['three pieces', [40, 90]],
    ['one piece per line', []],
  ])('in %s, highlights code and fills in its copy button once complete', (_name, cuts) => {
    const doc = DOCS[0]![1] + DOCS[6]![1]
    const ends = cuts.length ? [...(cuts as number[]), doc.length] : [...doc.matchAll(/\n/g)].map((m) => m.index! + 1)
    const box = document.createElement('div')
    const reply = new ReplyStream(box)
    for (const end of ends) reply.stream(doc.slice(0, end))
    expect(box.querySelector('[data-copy-code]')).toBeNull()
    expect(reply.finish(doc)).toEqual({ formulas: true, diagrams: true })
    expect(box.innerHTML).toBe(renderReply(doc).html)
    expect(box.querySelectorAll('[data-copy-code]')).toHaveLength(1)
    expect(box.querySelector('.hljs')?.innerHTML).toContain('<span')
  })

  it('keeps the blocks already settled as they are and fades in only the new words', () => {
    const box = document.createElement('div')
    const reply = new ReplyStream(box)
    const first = '# 标题\n\n第一段文字。\n\n第二'
    const second = `${first}段。\n\n第三段\n`
    const third = `${second}第四`
    reply.stream(first)
    const heading = box.querySelector('h1')
    reply.stream(second)
    const paragraph = box.querySelector('p')
    reply.stream(third)
    expect(box.querySelector('h1')).toBe(heading)
    expect(box.querySelector('p')).toBe(paragraph)
    // Settled blocks carry no word spans; of the open end only the words not shown before fade in.
    expect(heading!.querySelector('.cq-word')).toBeNull()
    expect(Array.from(box.querySelectorAll('.cq-word.is-new'), (s) => s.textContent).join('')).toBe('第四')
    reply.finish(third)
    expect(box.querySelector('h1')).toBe(heading)
    expect(box.querySelector('p')).toBe(paragraph)
    expect(box.querySelectorAll('.cq-word')).toHaveLength(0)
    expect(box.innerHTML).toBe(renderReply(third).html)
  })

  it('starts over on a text that does not continue the one shown', () => {
    const box = document.createElement('div')
    const reply = new ReplyStream(box)
    reply.stream('第一版\n\n第二段\n\n第')
    reply.stream('重来\n\n')
    expect(shown(box)).toBe(renderReply('重来\n\n', { complete: false }).html)
  })
})
