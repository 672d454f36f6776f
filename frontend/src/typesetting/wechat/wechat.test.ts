import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import article from '../fixtures/article.md?raw'
import { createRenderer } from '../renderer'
import { postProcessHtml, renderMarkdown } from '../pipeline'
import { applyThemeStyles, type ThemeVariables } from '../themeCss'
import { BUILTIN_THEMES } from '../themes'
import { DEFAULT_CODE_THEME, linkCodeTheme } from '../codeThemes'
import { buildVariableMap, substituteVariables } from './cssVariables'
import { generateWeChatInlineHtml, processClipboardContent } from './inline'
import { appendCaldoraPublishWatermark } from './watermark'
import { articleVocabulary, pruneUnmatchableRules } from './prune'
import { parse, styles, useBundledSheetsFromDisk } from '../testing'
import { article as articleView } from '../../services/article'
import { themeSheet } from '../../services/themeSheet'

const variables: ThemeVariables = {
  primaryColor: '#0F4C81',
  fontFamily: "Georgia, 'Times New Roman', serif",
  fontSize: '16px',
  paragraphLineHeight: '1.6',
  paragraphLetterSpacing: '0px',
  unorderedListStyle: 'disc',
}

function renderArticle(markdown: string): string {
  const renderer = createRenderer()
  renderer.reset({ citeStatus: true, legend: 'alt', countStatus: true })
  const { html, readingTime } = renderMarkdown(markdown, renderer)
  return postProcessHtml(html, readingTime, renderer)
}

function useThemeCss(css: string): void {
  themeSheet.write(css)
}

beforeAll(() => useBundledSheetsFromDisk())
afterEach(() => {
  document.getElementById('md-theme')?.remove()
  document.getElementById('hljs')?.remove()
  document.getElementById('output')?.remove()
})

describe('variable map', () => {
  it.each([
    { css: ':root { --a: red; }', name: '--a', value: 'red' },
    { css: ':root { --a: red; }\n.dark { --a: blue; }', name: '--a', value: 'red' },
    { css: '.dark #output, .dark .x { --a: blue; }', name: '--a', value: undefined },
    { css: '#output,\n.dark #output { --a: green; }', name: '--a', value: 'green' },
    { css: ',\n.dark { --a: green; }', name: '--a', value: 'green' },
    { css: ':root { --a: red; } p { --a: teal; }', name: '--a', value: 'teal' },
    { css: ':root { --a: var(--b); --b: var(--c, 4px); }', name: '--a', value: '4px' },
    { css: ':root { --a: var(--a, 1px); }', name: '--a', value: '1px' },
    { css: ':root { --a: var(--b); --b: var(--a); }', name: '--a', value: 'var(--a)' },
    { css: ':root { --a: var(--b, 2px); --b: var(--a); }', name: '--b', value: 'var(--a)' },
    { css: ':root { --a: url("x;y"); }', name: '--a', value: 'url("x;y")' },
    { css: ':root { --a: red }', name: '--a', value: 'red' },
    { css: ':root{--a:#c00} h2{color:var(--a)}', name: '--a', value: '#c00' },
    { css: ':root { --b: 1px; --a: rgb(1, 2, 3) }', name: '--a', value: 'rgb(1, 2, 3)' },
    { css: ':root { --a: url("x}") }', name: '--a', value: 'url("x}")' },
    { css: '@media print { :root { --a: 1px; } }', name: '--a', value: '1px' },
  ])('$css → $name = $value', ({ css, name, value }) => {
    expect(buildVariableMap(css).get(name)).toBe(value)
  })

  it('substitutes known names, falls back, and leaves the rest', () => {
    const map = new Map([['--a', 'red']])
    expect(substituteVariables('color: var(--a); b: var(--z, 1px); c: var(--z); d: var(x, 2px)', map)).toBe(
      'color: red; b: 1px; c: var(--z); d: 2px',
    )
  })
})

describe('rules that cannot match', () => {
  it('are dropped before inlining, and only those', () => {
    const vocabulary = articleVocabulary('<section class="a b"><h2 class="h2"><span>x</span></h2><p>y</p></section>')
    const css = [
      '.a > h2 span { k: 1 }',
      'h2::before { k: 2 }',
      'p:not(.zz) { k: 3 }',
      '.missing, p { k: 4 }',
      '.hljs-keyword { k: 5 }',
      'table td { k: 6 }',
      'h2.h2.c { k: 7 }',
      '@media print { .missing { k: 8 } }',
    ].join('\n')
    const kept = pruneUnmatchableRules(css, vocabulary)
    expect(kept.match(/k: \d/g)).toEqual(['k: 1', 'k: 2', 'k: 3', 'k: 4', 'k: 8'])
  })
})

describe('style rewrites', () => {
  const cases: { name: string; css: string; markdown: string; selector: string; expected: Record<string, string>; absent?: string[] }[] = [
    {
      name: 'an em top offset becomes a translateY',
      css: 'h2 > span { position: relative; top: -0.8em; margin-top: 1em; }',
      markdown: '## Title',
      selector: 'h2 > span',
      expected: { transform: 'translateY( -0.8em)', 'margin-top': '1em' },
      absent: ['top'],
    },
    {
      name: 'a px top stays',
      css: 'h2 > span { top: 4px; }',
      markdown: '## Title',
      selector: 'h2 > span',
      expected: { top: '4px' },
      absent: ['transform'],
    },
    {
      name: 'a percentage top stays',
      css: 'h2 > span { top: 50%; }',
      markdown: '## Title',
      selector: 'h2 > span',
      expected: { top: '50%' },
    },
    {
      name: 'palette colours become fixed colours',
      css: 'blockquote { color: hsl(var(--foreground)); background: var(--blockquote-background); }',
      markdown: '> q',
      selector: 'blockquote',
      expected: { color: '#3f3f3f', background: '#f7f7f7' },
    },
    {
      name: 'the primary colour is the given one',
      css: ':root { --md-primary-color: #111111; } strong { color: var(--md-primary-color); }',
      markdown: '**b**',
      selector: 'strong',
      expected: { color: '#ff0000' },
    },
    {
      name: 'font sizes resolve against the base size',
      css: ':root { --md-font-size: 18px; } h1 { font-size: calc(var(--md-font-size) * 1.25); } p { font-size: var(--md-font-size); }',
      markdown: '# H',
      selector: 'h1',
      expected: { 'font-size': '22.5px' },
    },
    {
      name: 'other variables resolve through the map and fallbacks',
      css: ':root { --gap: var(--unit, 6px); } .dark { --gap: 1px; } p { margin: var(--gap); border-color: var(--nope, #abc); }',
      markdown: 'text',
      selector: 'p',
      expected: { margin: '6px', 'border-color': '#abc' },
    },
    {
      name: 'the variable declarations of the theme leave the copy',
      css: 'p { --md-primary-color: red; --md-font-size: 1px; --md-font-family: x; color: blue; }',
      markdown: 'text',
      selector: 'p',
      expected: { color: 'blue' },
      absent: ['--md-primary-color', '--md-font-size', '--md-font-family'],
    },
  ]

  it.each(cases)('$name', async ({ css, markdown, selector, expected, absent }) => {
    useThemeCss(css)
    const root = parse(await generateWeChatInlineHtml(renderArticle(markdown), '#ff0000'))
    const found = styles(root.querySelector(selector))
    expect(found).toMatchObject(expected)
    for (const name of absent ?? []) expect(found).not.toHaveProperty(name)
  })

  it('turns pseudo-element content into real elements', async () => {
    useThemeCss('h2::before { content: "Part."; color: red; } h2::after { content: ""; }')
    const h2 = parse(await generateWeChatInlineHtml(renderArticle('## T'), '#000')).querySelector('h2')!
    const first = h2.firstElementChild!
    expect([first.tagName, first.textContent, styles(first).color]).toEqual(['SPAN', 'Part.', 'red'])
  })

  it('moves nested lists after their item and image sizes into the style', async () => {
    useThemeCss('figure img { width: 300px; }')
    const html = renderArticle('- one\n  - inner\n- two\n\n![a](x.png)') + '<img src="y.png" width="50%">'
    const root = parse(await generateWeChatInlineHtml(html, '#000'))
    const outer = root.querySelector('section.container > ul')!
    expect([...outer.children].map((c) => `${c.tagName}:${c.textContent}`)).toEqual(['LI:one', 'UL:inner', 'LI:two'])
    expect(root.querySelector('li ul, li ol')).toBeNull()
    const [sized, percent] = [...root.querySelectorAll('img')]
    expect([sized.hasAttribute('width'), styles(sized).width]).toEqual([false, '300px'])
    expect([percent.hasAttribute('width'), styles(percent).width]).toEqual([false, '50%'])
  })

  it('rebuilds Mermaid labels for WeChat', async () => {
    useThemeCss('p { color: red; }')
    const svg =
      '<svg><g><foreignObject><div xmlns="http://www.w3.org/1999/xhtml" style="display: table-cell"><span class="nodeLabel"><p>Node</p></span></div></foreignObject>' +
      '<text><tspan x="1">t</tspan></text></g></svg>'
    const root = parse(await generateWeChatInlineHtml(svg, '#000'))
    const holder = root.querySelector('foreignObject')!.firstElementChild!
    expect([holder.tagName, holder.getAttribute('xmlns'), holder.getAttribute('style')]).toEqual([
      'SECTION',
      'http://www.w3.org/1999/xhtml',
      'display: table-cell',
    ])
    expect(holder.querySelector('.nodeLabel')?.innerHTML).toBe('Node')
    expect(root.querySelector('tspan')?.getAttribute('style')).toBe('fill: #333333 !important; color: #333333 !important; stroke: none !important;')
  })
})

describe('odd style attributes', () => {
  // Mermaid flowcharts write style=";"; none of these may end the conversion.
  it.each([
    { html: '<p style=";">x</p>', style: 'margin: 0;' },
    { html: '<p style=" ">x</p>', style: 'margin: 0;' },
    { html: '<p style=";;;">x</p>', style: 'margin: 0;' },
    { html: '<p style="">x</p>', style: 'margin: 0;' },
    { html: '<p style="color">x</p>', style: 'margin: 0;' },
    { html: '<p style=":">x</p>', style: 'margin: 0;' },
    { html: '<p style="{">x</p>', style: 'margin: 0;' },
    { html: '<p style="}">x</p>', style: 'margin: 0;' },
    { html: '<p style="/*">x</p>', style: 'margin: 0;' },
    { html: '<p style="&quot;">x</p>', style: 'margin: 0;' },
    { html: '<p style="color: red;;">x</p>', style: 'margin: 0; color: red;' },
    { html: '<p style=";color: red; ; ;">x</p>', style: 'margin: 0; color: red;' },
    { html: '<p style="color: red; }">x</p>', style: 'margin: 0; color: red;' },
    { html: '<p style="color: red; width; ">x</p>', style: 'margin: 0; color: red;' },
    { html: '<p style="background: url(data:image/png;base64,AAA=); ;">x</p>', style: 'margin: 0; background: url(data:image/png;base64,AAA=);' },
  ])('$html', async ({ html, style }) => {
    useThemeCss('p { margin: 0; }')
    const out = await generateWeChatInlineHtml(html + '<section style=";"><span style=";">y</span></section>', '#000')
    const root = parse(out)
    expect(root.querySelector('p')!.getAttribute('style')).toBe(style)
    expect(root.querySelector('p')!.textContent).toBe('x')
    expect(root.querySelector('span')!.textContent).toBe('y')
    expect(out).not.toContain('undefined')
  })
})

describe('entry points', () => {
  beforeEach(() => {
    applyThemeStyles({ themeName: 'w001', mode: 'builtin', variables })
    linkCodeTheme(DEFAULT_CODE_THEME)
  })

  it('differ only in the spacer paragraphs', async () => {
    const html = renderArticle(article)
    const detached = await generateWeChatInlineHtml(html, '#0F4C81')
    const output = document.createElement('section')
    output.id = 'output'
    output.innerHTML = html
    document.body.append(output)
    articleView.attach(output)
    await processClipboardContent('#0F4C81')
    const children = [...output.childNodes]
    const [first, last] = [children[0] as Element, children[children.length - 1] as Element]
    for (const spacer of [first, last]) {
      expect(spacer.tagName).toBe('P')
      expect(styles(spacer)).toEqual({ 'font-size': '0px', 'line-height': '0', margin: '0px' })
      expect(spacer.textContent).toBe('\u00a0')
    }
    const middle = parse('')
    middle.append(...children.slice(1, -1))
    expect(middle.isEqualNode(parse(detached))).toBe(true)
  })

  it('keeps the article as HTML: void elements stay empty, text stays as it was', async () => {
    const html = renderArticle('```python\ndef f(a):\n    return a\n```\n\none<br>two & <i>three</i>\n\n---\n\n![x](y.png)')
    const root = parse(await generateWeChatInlineHtml(html, '#0F4C81'))
    const before = parse(html)
    for (const element of root.querySelectorAll('br, hr, img, input')) expect(element.childNodes).toHaveLength(0)
    expect(root.querySelector('code')!.innerHTML.split('<br>')).toHaveLength(2)
    expect(root.querySelector('code')!.textContent).toBe(before.querySelector('code')!.textContent)
    expect(root.querySelector('p.p')!.textContent).toBe(before.querySelector('p.p')!.textContent)
  })

  it('carries the code theme colours into the copy', async () => {
    const root = parse(await generateWeChatInlineHtml(renderArticle('```js\nconst a = 1\n```'), '#0F4C81'))
    expect(styles(root.querySelector('pre'))).toMatchObject({ color: '#c9d1d9', background: '#0d1117' })
    expect(styles(root.querySelector('.hljs-keyword')).color).toBe('#ff7b72')
  })
})

/** What WeChat keeps: inline styles only, every variable resolved. */
function expectWeChatReady(html: string, label: string): void {
  expect(html, label).not.toMatch(/var\(/)
  expect(html, label).not.toMatch(/<style|<link/i)
  const root = parse(html)
  for (const selector of ['h1', 'h2', 'h3', 'p.p', 'blockquote', 'pre.code__pre', 'strong', 'li', 'table', 'th', 'td', 'figcaption', 'img', 'hr', 'code.codespan']) {
    const element = root.querySelector(selector)
    expect(element, `${label}: ${selector}`).not.toBeNull()
    expect(element!.getAttribute('style')?.trim(), `${label}: ${selector} has inline style`).toBeTruthy()
  }
  expect(root.querySelector('li > ul, li > ol'), label).toBeNull()
  for (const element of root.querySelectorAll('[style]')) {
    expect(element.getAttribute('style'), label).not.toMatch(/calc\(/)
  }
}

describe('every built-in theme', () => {
  it('are the twenty of the theme panel', () => {
    expect(BUILTIN_THEMES.map((t) => t.id)).toEqual([
      'w001', 'w002', 'w003', 'w004', 'w005', 'w006', 'w007', 'w009', 'w010', 'w011',
      'w012', 'w013', 'w014', 'w016', 'w017', 'w018', 'w019', 'w020', 'w022', 'w023',
    ])
  })

  it.each(BUILTIN_THEMES.map((t) => [t.id, t.name]))('%s %s converts to clean inline HTML', async (id) => {
    applyThemeStyles({ themeName: id, mode: 'builtin', variables })
    linkCodeTheme(DEFAULT_CODE_THEME)
    const html = await generateWeChatInlineHtml(renderArticle(article), '#0F4C81')
    expectWeChatReady(html, id)
  })
})

describe('theme specifics in the copy', () => {
  const convert = async (id: string, markdown: string) => {
    applyThemeStyles({ themeName: id, mode: 'builtin', variables })
    return parse(await generateWeChatInlineHtml(renderArticle(markdown), '#0F4C81'))
  }

  it.each([
    { id: 'w009', selector: 'p.p', property: 'color', value: '#111' },
    { id: 'w016', selector: 'blockquote', property: 'background', value: '#f9fafc' },
    { id: 'w017', selector: 'blockquote', property: 'background', value: '#f2f2f2' },
  ])('$id copies with its light colours', async ({ id, selector, property, value }) => {
    const root = await convert(id, 'text\n\n> quote')
    expect(styles(root.querySelector(selector))[property]).toBe(value)
  })

  it('w022 numbers its h2 labels as real text, with one leading zero', async () => {
    const source = Array.from({ length: 10 }, (_, i) => `## H${i + 1}`).join('\n\n')
    const labels = [...(await convert('w022', source)).querySelectorAll('h2')].map((h) => h.firstElementChild?.textContent)
    expect(labels.slice(0, 2)).toEqual(['Part.01', 'Part.02'])
    expect(labels[9]).toBe('Part.10')
  })

  it('w018 writes every text block in its handwriting font', async () => {
    const root = await convert('w018', '# T\n\n## H\n\ntext\n\n- item')
    for (const selector of ['h1', 'h2', 'p.p', 'li']) {
      expect(styles(root.querySelector(selector))['font-family'], selector).toMatch(/^['"]Ma Shan Zheng['"], ['"]ZCOOL KuaiLe/)
    }
  })

  it('w011 marks the four corners of an h2 with crosses', async () => {
    const h2 = (await convert('w011', '## Corners')).querySelector('h2')!
    expect(h2.textContent!.replace(/[^+]/g, '')).toBe('++++')
    expect(h2.textContent).toContain('Corners')
  })

  it('w022 sets its h1 inline and centred', async () => {
    expect(styles((await convert('w022', '# Title')).querySelector('h1'))).toMatchObject({ display: 'table', 'margin-left': 'auto', 'margin-right': 'auto' })
  })

  it('reads a custom property of the user CSS written without a final ";"', async () => {
    applyThemeStyles({ themeName: 'w001', mode: 'builtin', variables, customCSS: ':root{--my:#c00} h2{color:var(--my)}' })
    const html = await generateWeChatInlineHtml(renderArticle('## Red'), '#0F4C81')
    expect(html).not.toMatch(/var\(/)
    expect(styles(parse(html).querySelector('h2')).color).toBe('#c00')
  })

  it('w010 lifts its h2 tab with a transform', async () => {
    const label = (await convert('w010', '## Tab')).querySelector('h2 .md-h2-label')
    expect(styles(label)).toMatchObject({ transform: 'translateY( -0.8em)' })
    expect(styles(label)).not.toHaveProperty('top')
  })
})

describe('publish watermark', () => {
  const P_STYLE =
    'margin: 20px 0 0;padding-top: 10px;border-top: 1px solid rgba(0, 0, 0, 0.08);font-size: 12px;line-height: 1.6;color: rgba(0, 0, 0, 0.42);text-align: left;word-break: break-word'

  it('appends the paragraph once', () => {
    const once = appendCaldoraPublishWatermark('<p>文章</p>')
    expect(appendCaldoraPublishWatermark(once)).toBe(once)
    const mark = parse(once).querySelector('p[data-caldora-watermark="true"]')!
    expect(mark.getAttribute('style')).toBe(P_STYLE)
    expect(mark.querySelector('span')?.getAttribute('style')).toBe('opacity: 0.9;')
    expect(mark.querySelector('span')?.textContent).toBe('本文采用 Caldora 进行创作排版，下载地址:')
    const link = mark.querySelector('a')!
    expect(link.getAttribute('href')).toBe(link.textContent)
    expect(link.getAttribute('style')).toBe('color: #576b95;text-decoration: none;font-size: 12px;margin-left: 2px')
    expect(mark.previousElementSibling?.textContent).toBe('文章')
  })

  it('adds none to HTML that already names the product and its address', () => {
    const html = '<p>本文采用   Caldora 进行创作排版 <a href="#">https://caldora.app</a></p>'
    expect(parse(appendCaldoraPublishWatermark(html)).querySelector('[data-caldora-watermark]')).toBeNull()
  })

  it('returns blank input unchanged', () => {
    expect(appendCaldoraPublishWatermark('  \n ')).toBe('  \n ')
  })
})
