import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import article from './fixtures/article.md?raw'
import { createRenderer, type RendererOptions } from './renderer'
import { numberHeadings, postProcessHtml, renderMarkdown } from './pipeline'
import { groupBlocks, renderArticleBlocks, type ArticleBlocks } from './blockRender'
import { liveArticleHtml, sanitizeBlock } from './blockPreview'
import { hasMathMarks, renderMath, resolveMathMarks, setMarkupTypesetter, setMathTypesetter } from './extensions/math'
import { deferPageWork } from './extensions/deferred'
import { prepareMathForBlocks } from './extensions/mathTypesetter'

const OPTIONS: RendererOptions = { citeStatus: true, legend: 'alt-title', countStatus: true, isMacCodeBlock: true, isShowLineNumber: false }

function blocksOf(markdown: string): string[] {
  // Through a structured clone, as the worker's reply arrives.
  return structuredClone(renderArticleBlocks(createRenderer(), markdown, OPTIONS)).blocks
}

/** The article as the page rendered it in one piece: sanitised, framed, headings numbered. */
function inOnePiece(markdown: string): string {
  const renderer = createRenderer()
  renderer.reset(OPTIONS)
  const { html, readingTime } = renderMarkdown(markdown, renderer)
  return numberHeadings(postProcessHtml(html, readingTime, renderer)).html
}

function byBlocks(markdown: string): string {
  return numberHeadings(liveArticleHtml(structuredClone(renderArticleBlocks(createRenderer(), markdown, OPTIONS)))).html
}

// Raw markup around Markdown, footnote definitions apart from each other, links numbered as
// citations, front matter, lists, code, tables, inline SVG.
const HOSTILE = [
  '---\ntitle: 标题\n---',
  '# 一',
  '<div class="box">\n\n**粗** 与 [链接](https://a.test/x)\n\n- 甲\n- 乙\n\n</div>',
  '正文[^a]，再[链接](https://b.test/y "Bee")。',
  '[^a]: 第一条',
  '## 二\n\n<details><summary>更多</summary>\n\n```js\nconst a = 1 < 2\n```\n\n</details>',
  '[^b]: 第二条',
  '引用[^b]。\n\n| a | b |\n|---|---|\n| 1 | 2 |',
  '<svg width="10"><circle r="2"/><path d="M0 0"/></svg>\n\n最后。',
].join('\n\n')

describe('the article as blocks', () => {
  it.each([
    ['paragraphs, a list and code are a block each', 'a\n\nb\n\n- x\n- y\n\n```js\nlet a\n```', ['>a<', '>b<', '<ul', '<pre']],
    ['raw markup stays one block with the Markdown inside it', '<div>\n\n**a**\n\n</div>\n\nb', ['<div>', '>b<']],
    ['nested raw markup closes at its own end tag', '<div><section>\n\na\n\n</section>\n\nb\n\n</div>\n\nc', ['</div>', '>c<']],
    ['raw markup never closed takes the rest', '<div>\n\na\n\nb', ['md-p-first">b</span></p>']],
    ['a stray end tag ends nothing', '</div>\n\na', ['</div>', '>a<']],
    ['footnote definitions form one block', 'x[^1][^2]\n\n[^1]: one\n\n[^2]: two\n\ny', ['fnRef-1', 'two', '>y<']],
    ['front matter is no block', '---\ntitle: t\n---\n\nbody', ['ody</p>']],
    ['formulas are marked for the page', 'a $x<1$ b\n\n$$\ny\n$$', ['<caldora-math data-display="0">x&lt;1</caldora-math>', '<caldora-math data-display="1">']],
    ['void and self-closed foreign elements close themselves', '<p>a<br><img src="a.png"></p>\n\n<svg><path d=""/></svg>\n\nb', ['<img', '</svg>', '>b<']],
    ['a raw style keeps its text out of the count', '<style>.a::before { content: "<div>" }</style>\n\nb', ['</style>', '>b<']],
  ])('%s', (_name, markdown, expected) => {
    const blocks = blocksOf(markdown)
    expect(blocks).toHaveLength(expected.length)
    blocks.forEach((block, index) => expect(block).toContain(expected[index]))
  })

  it('joins tokens only while markup is open', () => {
    expect(groupBlocks(['<div>', '<p>a</p>', '', '</div>', '<p>b</p>', '<table><tr><td>x', '</table>'])).toEqual([
      '<div><p>a</p></div>',
      '<p>b</p>',
      '<table><tr><td>x</table>',
    ])
  })

  it("hands a long article's beginning over first: whole blocks that begin the whole article", () => {
    const paragraphs = (count: number) => Array.from({ length: count }, (_, i) => `段落 ${i} [链接](https://a.test/${i})`)
    // Raw markup opened at the 40th paragraph closes only at the end: the beginning stops before it.
    const long = [...paragraphs(40), '<div>', ...paragraphs(1200), '</div>'].join('\n\n')
    const beginnings: ArticleBlocks[] = []
    const whole = renderArticleBlocks(createRenderer(), long, OPTIONS, (part) => beginnings.push(structuredClone(part)))
    expect(beginnings).toHaveLength(1)
    const [beginning] = beginnings
    expect(beginning!.blocks).toHaveLength(40)
    expect(beginning!.blocks).toEqual(whole.blocks.slice(0, 40))
    expect(beginning!.frame.head).toBe(whole.frame.head)
    expect(beginning!.citations).toHaveLength(40)
    // A short article comes in one piece.
    const short = vi.fn()
    renderArticleBlocks(createRenderer(), paragraphs(300).join('\n\n'), OPTIONS, short)
    expect(short).not.toHaveBeenCalled()
  })

  it.each([
    ['the sample article', article],
    ['raw markup, footnotes, citations and front matter', HOSTILE],
  ])('gives the same article as a render in one piece: %s', (_name, markdown) => {
    expect(byBlocks(markdown)).toBe(inOnePiece(markdown))
  })
})

describe('formulas typeset on the page', () => {
  beforeAll(async () => {
    const { createMathTypesetter } = await import('./extensions/mathTypesetter')
    setMathTypesetter(await createMathTypesetter())
  })
  afterAll(() => setMathTypesetter(undefined))

  it.each([
    ['x^2', false],
    ['a < b & c > "d"', false],
    ["f'(x) = \\frac{1}{2}", true],
    ['\\begin{aligned} a &= b \\\\ c &= d \\end{aligned}', true],
    ['\\tag{1} E = mc^2', true],
    ['\\undefinedcommand', false],
  ])('%s (display %s) equals the formula typeset in place, also from the cache', (tex, display) => {
    const expected = renderMath(tex, display)
    const mark = deferPageWork(() => renderMath(tex, display))
    expect(mark).not.toContain('<svg')
    expect(resolveMathMarks(mark)).toBe(expected)
    expect(resolveMathMarks(`<p>${mark}</p>`)).toBe(`<p>${expected}</p>`)
  })

  it('gives the same article with formulas as a render in one piece', () => {
    expect(byBlocks(article)).toBe(inOnePiece(article))
    expect(byBlocks(article)).toContain('<svg')
  })
})

describe('formulas typeset away from the page (the render worker)', () => {
  beforeAll(async () => {
    const { createMathTypesetter, createMarkupTypesetter } = await import('./extensions/mathTypesetter')
    setMathTypesetter(await createMathTypesetter())
    setMarkupTypesetter(await createMarkupTypesetter())
  })
  afterAll(() => {
    setMarkupTypesetter(null)
    setMathTypesetter(undefined)
  })

  it.each([
    ['x^2', false],
    ['a < b', false],
    ["f'(x) = \\frac{1}{2}", true],
    ['\\begin{aligned} a &= b \\\\ c &= d \\end{aligned}', true],
    ['\\sum_{i=1}^{n} \\sqrt[3]{x_i} \\mathbb{R}', true],
    ['\\undefinedcommand', false],
  ])('%s (display %s) is the markup the page typesets, and leaves the page nothing to do', (tex, display) => {
    const away = deferPageWork(() => renderMath(tex, display))
    expect(hasMathMarks(away)).toBe(false)
    expect(away).toBe(renderMath(tex, display))
    expect(deferPageWork(() => renderMath(tex, display))).toBe(away) // from the cache
  })

  it.each([
    ['text the TeX fonts lack', '\\text{速度} = v', false],
    ['an error message', 'a < b & c > "d"', false],
    ['a numbered equation', '\\tag{1} E = mc^2', true],
  ])('leaves a formula with %s to the page, which measures its text', (_name, tex, display) => {
    const mark = deferPageWork(() => renderMath(tex, display))
    expect(hasMathMarks(mark)).toBe(true)
    expect(resolveMathMarks(mark)).toBe(renderMath(tex, display))
  })

  it('hands the preview a hostile formula typeset away from the page only through the sanitiser', () => {
    const away = deferPageWork(() => renderMath('\\href{javascript:alert(1)}{x} + y', false))
    expect(hasMathMarks(away)).toBe(false)
    expect(away).toContain('javascript:')
    const shown = sanitizeBlock(`<p>${away}</p>`)
    expect(shown).toContain('<svg')
    expect(shown).not.toContain('javascript:')
  })

  it("loads the page's typesetter only for blocks holding formulas left to it", async () => {
    const host = globalThis as { MathJax?: { tex2svg?: unknown } }
    expect(host.MathJax).toBeUndefined()
    // The render says whether any block holds one, so that the page need not search its blocks.
    const said = (markdown: string) => renderArticleBlocks(createRenderer(), markdown, OPTIONS).mathMarks
    expect([said('# a\n\ntext'), said('公式 $x^2$'), said('a\n\n公式 $\\text{速度}$\n\nb')]).toEqual([false, false, true])
    await prepareMathForBlocks(['<p>a</p>', deferPageWork(() => renderMath('\\text{速度}', false))], false)
    expect(host.MathJax).toBeUndefined()
    await prepareMathForBlocks(['<p>a</p>', deferPageWork(() => renderMath('x^2', false))])
    expect(host.MathJax).toBeUndefined()
    await prepareMathForBlocks(['<p>a</p>', deferPageWork(() => renderMath('\\text{速度}', false))])
    expect(typeof host.MathJax?.tex2svg).toBe('function')
    delete host.MathJax
  })

  it('marks a formula for the page when the typesetter away from it fails', () => {
    setMarkupTypesetter({ svgMarkup: () => { throw new Error('broken') } })
    try {
      const mark = deferPageWork(() => renderMath('y^3', false))
      expect(hasMathMarks(mark)).toBe(true)
      expect(resolveMathMarks(mark)).toBe(renderMath('y^3', false))
    } finally {
      setMarkupTypesetter(null)
    }
  })
})
