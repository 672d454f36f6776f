import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createRenderer, type RendererOptions } from './renderer'
import { renderMarkdown, postProcessHtml } from './pipeline'
import { estimateReadingTime } from './readingTime'
import { parseFrontMatterAndContent } from './frontMatter'
import { highlightPendingBlocks, setLanguageLoader } from './highlight'
import { NO_RENDERER, useRenderStore } from './renderStore'
import { parse, styles } from './testing'
import { renderArticleBlocks } from './blockRender'

function render(markdown: string, options: Partial<RendererOptions> = {}): HTMLElement {
  const renderer = createRenderer({ isShowLineNumber: options.isShowLineNumber })
  renderer.reset(options)
  const { html, readingTime } = renderMarkdown(markdown, renderer)
  return parse(postProcessHtml(html, readingTime, renderer))
}

type Fact = {
  selector: string
  tag?: string
  classes?: string[]
  attrs?: Record<string, string | null>
  style?: Record<string, string>
  text?: string
  count?: number
}

function expectFacts(root: HTMLElement, facts: Fact[]): void {
  for (const fact of facts) {
    const all = root.querySelectorAll(fact.selector)
    if (fact.count !== undefined) expect(all.length, fact.selector).toBe(fact.count)
    if (fact.count === 0) continue
    const element = all[0]
    expect(element, fact.selector).toBeTruthy()
    if (fact.tag) expect(element.tagName.toLowerCase(), fact.selector).toBe(fact.tag)
    if (fact.classes) expect([...element.classList], fact.selector).toEqual(fact.classes)
    for (const [name, value] of Object.entries(fact.attrs ?? {})) {
      expect(element.getAttribute(name), `${fact.selector} @${name}`).toBe(value)
    }
    if (fact.style) expect(styles(element), fact.selector).toMatchObject(fact.style)
    if (fact.text !== undefined) expect(element.textContent, fact.selector).toBe(fact.text)
  }
}

describe('standard constructs', () => {
  const cases: { name: string; markdown: string; options?: Partial<RendererOptions>; facts: Fact[] }[] = [
    {
      name: 'headings',
      markdown: '# One\n\n### Three',
      facts: [
        { selector: 'h1', classes: ['h1'], attrs: { 'data-heading': 'true' }, text: 'One' },
        { selector: 'h3', classes: ['h3'], attrs: { 'data-heading': 'true' }, text: 'Three' },
      ],
    },
    {
      name: 'level-2 heading with its label and first character',
      markdown: '## 标题 two',
      facts: [
        { selector: 'h2 > span.md-h2-label > span.md-h2-first', text: '标' },
        { selector: 'h2 > span.md-h2-label', text: '标题 two' },
      ],
    },
    {
      name: 'level-2 heading with markup has no first-character span',
      markdown: '## **bold** two',
      facts: [{ selector: '.md-h2-first', count: 0 }, { selector: 'h2 .md-h2-label > strong.strong', text: 'bold' }],
    },
    {
      name: 'paragraph',
      markdown: 'Hello there',
      facts: [{ selector: 'p.p > span.md-p-first', text: 'H' }, { selector: 'p.p', text: 'Hello there' }],
    },
    {
      name: 'paragraph that is only an image loses its p',
      markdown: '![a](x.png)',
      facts: [{ selector: 'p', count: 0 }, { selector: 'section.container > figure > img', attrs: { src: 'x.png', alt: 'a', title: null } }],
    },
    {
      name: 'block quote',
      markdown: '> quoted',
      facts: [
        { selector: 'blockquote', classes: ['blockquote'] },
        { selector: 'blockquote > span.md-blockquote-decoration > span.md-blockquote-dot', count: 3 },
        { selector: 'blockquote > p.p', text: 'quoted' },
      ],
    },
    {
      name: 'inline code, bold, italic, strikethrough',
      markdown: 'a `<b>` **s** *e* ~~d~~',
      facts: [
        { selector: 'code.codespan', text: '<b>' },
        { selector: 'strong', classes: ['strong'], text: 's' },
        { selector: 'em', classes: ['em'], text: 'e' },
        { selector: 'del', text: 'd' },
      ],
    },
    {
      name: 'ordered list numbering always starts at 1',
      markdown: '3. three\n4. four',
      facts: [
        { selector: 'ol', classes: ['ol'], attrs: { start: null } },
        { selector: 'ol > li.listitem > section.md-li-content', text: 'three' },
      ],
    },
    {
      name: 'list item opening with bold text',
      markdown: '- **Key** rest of it',
      facts: [
        { selector: 'ul.ul > li > section.md-li-content > strong.strong > span', text: 'Key' },
        { selector: 'li > section.md-li-content > span', text: ' rest of it' },
      ],
    },
    {
      name: 'list item holding a nested list is not wrapped',
      markdown: '- outer\n  - inner',
      facts: [
        { selector: 'section.container > ul > li > section.md-li-content', count: 0 },
        { selector: 'ul > li > ul > li > section.md-li-content', text: 'inner' },
      ],
    },
    {
      name: 'task list items',
      markdown: '- [x] done\n- [ ] open',
      facts: [
        { selector: 'li', classes: ['listitem', 'md-task-item'] },
        { selector: 'li input', count: 2 },
        { selector: 'li input.md-task-checkbox', attrs: { type: 'checkbox', disabled: '', checked: '' } },
        { selector: 'li:nth-child(2) input', attrs: { checked: null } },
        { selector: 'li > span.md-task-label', text: 'done' },
      ],
    },
    {
      name: 'image with title and caption from the legend',
      markdown: '![the alt](pic.png "the title")',
      options: { legend: 'title-alt' },
      facts: [
        { selector: 'figure > img', attrs: { src: 'pic.png', title: 'the title', alt: 'the alt' } },
        { selector: 'figure > figcaption.figcaption', text: 'the title' },
      ],
    },
    {
      name: 'caption "none" keeps an empty caption element',
      markdown: '![the alt](pic.png)',
      options: { legend: 'none' },
      facts: [{ selector: 'figcaption', text: '' }],
    },
    {
      name: 'table with alignments',
      markdown: '| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |',
      facts: [
        { selector: 'section > table.preview-table', tag: 'table' },
        { selector: 'table', style: {} },
        { selector: 'thead th.th', style: { 'text-align': 'left' }, text: 'a' },
        { selector: 'tbody tr.tr > td.td:nth-child(2)', style: { 'text-align': 'center' }, text: '2' },
        { selector: 'tbody td:nth-child(3)', style: { 'text-align': 'right' } },
      ],
    },
    {
      name: 'thematic break and line break',
      markdown: 'one\ntwo\n\n***',
      facts: [{ selector: 'hr', classes: ['hr'] }, { selector: 'p br', count: 1 }],
    },
    {
      name: 'raw HTML passes, scripts and handlers do not',
      markdown: '<u onclick="x()">under</u><script>alert(1)</script> [x](javascript:alert(1))',
      facts: [
        { selector: 'u', attrs: { onclick: null }, text: 'under' },
        { selector: 'script', count: 0 },
        { selector: 'a', attrs: { href: null } },
      ],
    },
    {
      name: 'profile card element survives sanitising',
      markdown: '<mp-common-profile data-nickname="N" data-id="1"></mp-common-profile>',
      facts: [{ selector: 'mp-common-profile', attrs: { 'data-nickname': 'N', 'data-id': '1' } }],
    },
  ]
  it.each(cases)('$name', ({ markdown, options, facts }) => {
    expectFacts(render(markdown, options), facts)
  })

  it('wraps everything in the container with the style blocks', () => {
    const root = render('', { isMacCodeBlock: false })
    expect(root.children).toHaveLength(1)
    const container = root.firstElementChild!
    expect([...container.classList]).toEqual(['container', 'md-container'])
    const css = [...container.querySelectorAll('style')].map((s) => s.textContent).join('\n')
    expect(css).toContain('.hljs.code__pre > .mac-sign { display: none; }')
    expect(css).toContain('h2 strong { color: inherit !important; }')
    expect(css).toContain('.preview-wrapper pre::before')
    expect(container.querySelector('blockquote')).toBeNull()
  })
})

describe('links and citations', () => {
  const markdown =
    '[a](https://example.com/a "A title") [b](https://example.com/b) [again](https://example.com/a)\n\n' +
    '<https://bare.example.com> [wx](https://mp.weixin.qq.com/s/xyz)'

  it('numbers each distinct address once and lists them under a heading', () => {
    const root = render(markdown, { citeStatus: true })
    const sups = [...root.querySelectorAll('a > sup')].map((s) => s.textContent)
    expect(sups).toEqual(['[1]', '[2]', '[1]'])
    expect(root.querySelector('a[href="https://mp.weixin.qq.com/s/xyz"]')?.querySelector('sup')).toBeNull()
    expect(root.querySelector('a[href="https://bare.example.com"]')).toBeNull()
    expect(root.textContent).toContain('https://bare.example.com')
    const heading = root.querySelector('h4.h4[data-heading="true"]')
    expect(heading?.textContent).toBe('引用链接')
    const list = heading?.nextElementSibling
    expect(list?.className).toBe('footnotes')
    expect(list?.querySelectorAll('br')).toHaveLength(2)
    expect(styles(list!.querySelector('code'))).toEqual({ 'font-size': '90%', opacity: '0.6' })
    expect(list?.textContent).toBe('[1] A title: https://example.com/a\n[2] b: https://example.com/b')
    expect(styles(list!.querySelector('i'))).toEqual({ 'word-break': 'break-all' })
  })

  it('leaves plain links without numbers when citations are off', () => {
    const root = render(markdown)
    expect(root.querySelectorAll('sup')).toHaveLength(0)
    expect(root.querySelector('a[href="https://example.com/a"]')?.getAttribute('title')).toBe('A title')
    expect(root.querySelector('a[href="https://example.com/b"]')?.getAttribute('title')).toBe('b')
    expect(root.querySelector('h4')).toBeNull()
  })
})

describe('code blocks', () => {
  it('highlights a known language and keeps the whole info string as classes', () => {
    const root = render('```js title\nconst a = 1\n```')
    const pre = root.querySelector('pre')!
    expect([...pre.classList]).toEqual(['hljs', 'code__pre'])
    const sign = pre.firstElementChild!
    expect(sign.className).toBe('mac-sign')
    expect(styles(sign)).toEqual({ padding: '10px 14px 0' })
    const svg = sign.querySelector('svg')!
    expect([svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('viewBox')]).toEqual(['45px', '13px', '0 0 450 130'])
    expect([...svg.querySelectorAll('ellipse')].map((e) => [e.getAttribute('cx'), e.getAttribute('fill')])).toEqual([
      ['50', 'rgb(237,108,96)'],
      ['225', 'rgb(247,193,81)'],
      ['400', 'rgb(100,200,86)'],
    ])
    const code = pre.querySelector('code')!
    expect([...code.classList]).toEqual(['language-js', 'title'])
    expect(code.querySelector('.hljs-keyword')?.textContent).toBe('const')
    expect(code.textContent).toBe('const\u00a0a\u00a0=\u00a01')
    expect(code.hasAttribute('data-language-pending')).toBe(false)
  })

  it('keeps line breaks and indentation as br and no-break spaces', () => {
    const code = render('```python\nif x:\n\treturn 1\n```').querySelector('code')!
    expect(code.querySelectorAll('br')).toHaveLength(1)
    expect(code.textContent).toBe('if\u00a0x:' + '\u00a0'.repeat(4) + 'return\u00a01')
  })

  it('numbers lines and keeps the height of empty lines', () => {
    const code = render('```js\na\n\nb\n```', { isShowLineNumber: true }).querySelector('code')!
    const gutter = code.querySelector('section.line-numbers')!
    expect([...gutter.children].map((c) => c.textContent)).toEqual(['1', '2', '3'])
    const lines = code.querySelector('section.code-scroll > div')!
    expect(styles(lines)).toEqual({ 'white-space': 'pre', 'min-width': 'max-content', 'line-height': '1.75' })
    expect(lines.innerHTML.split('<br>')).toEqual(['a', '&nbsp;', 'b'])
  })

  it('marks an unknown language as pending and upgrades it once its module loads', async () => {
    const loader = vi.fn(async (name: string) => {
      if (name !== 'toylang') throw new Error('missing')
      return { default: () => ({ name: 'toylang', contains: [{ className: 'keyword', begin: /\bfoo\b/ }] }) }
    })
    setLanguageLoader(loader)
    const source = 'foo "bar" & baz'
    const root = render('```toylang\n' + source + '\n```\n\n```nosuchlang\nx\n```')
    const [toy, missing] = [...root.querySelectorAll('code')]
    expect(toy.getAttribute('data-language-pending')).toBe('toylang')
    expect(toy.getAttribute('data-raw-code')).toBe(source)
    expect(toy.getAttribute('data-show-line-number')).toBe('false')
    expect(toy.querySelector('span')).toBeNull()

    await highlightPendingBlocks(undefined, root)
    expect(toy.querySelector('.hljs-keyword')?.textContent).toBe('foo')
    expect(toy.textContent).toBe('foo\u00a0"bar"\u00a0&\u00a0baz')
    for (const element of [toy, missing]) {
      expect(element.hasAttribute('data-language-pending')).toBe(false)
      expect(element.hasAttribute('data-raw-code')).toBe(false)
    }
    expect(missing.textContent).toBe('x')
    expect(loader).toHaveBeenCalledTimes(2)
  })

  it('hands mermaid blocks to the diagram step as escaped source', () => {
    const root = render('```mermaid\ngraph TD; A-->B<"x">\n```')
    const pre = root.querySelector<HTMLElement>('pre.mermaid')!
    expect(pre.textContent).toBe('graph TD; A-->B<"x">')
    expect(root.querySelector('pre.code__pre')).toBeNull()
    // The drawing is centred like the article's pictures.
    expect(pre.style.textAlign).toBe('center')
  })
})

describe('front matter and reading time', () => {
  it.each([
    { text: 'hello world', words: 2 },
    { text: '  hello world\n\t', words: 2 },
    { text: 'word', words: 1 },
    { text: '你好，世界。', words: 4 },
    { text: 'abc中文def', words: 4 },
    { text: '', words: 0 },
  ])('counts $words words in "$text" (the last word ends with the text)', ({ text, words }) => {
    const estimate = estimateReadingTime(text)
    expect(estimate.words).toBe(words)
    expect(estimate.minutes).toBe(words / 200)
    expect(estimate.text).toBe(`${Math.ceil(words / 200)} min read`)
  })

  it('splits valid front matter and estimates only the body', () => {
    const split = parseFrontMatterAndContent('---\ntitle: Hi\ntags: [a, b]\n---\nbody text')
    expect(split.yamlData).toEqual({ title: 'Hi', tags: ['a', 'b'] })
    expect(split.markdownContent).toBe('body text')
    expect(split.readingTime.words).toBe(2)
  })

  it('renders everything when the front matter is not YAML', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const text = '---\ntitle: [unclosed\n---\nbody'
    const split = parseFrontMatterAndContent(text)
    expect(split.markdownContent).toBe(text)
    expect(error.mock.calls[0][0]).toBe('Error parsing front-matter:')
    error.mockRestore()
  })

  it('takes a leading pair of thematic breaks as front matter', () => {
    const root = render('---\nfirst part\n---\n\nsecond part')
    expect(root.textContent).not.toContain('first part')
    expect(root.querySelector('p')?.textContent).toBe('second part')
  })

  it('ignores a marker that does not open the text', () => {
    const root = render('intro --- here\n\n---\nkept: yes\n---\n')
    expect(root.textContent).toContain('kept: yes')
  })

  it('shows the word count block when asked', () => {
    const root = render('one two three', { countStatus: true })
    const block = root.querySelector('section.container > blockquote.md-blockquote > p.md-blockquote-p')
    expect(block?.textContent).toBe('字数 3，阅读大约需 1 分钟')
  })
})

describe('render store', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it('refuses to render without a renderer', async () => {
    await expect(useRenderStore().render('x')).rejects.toThrow(NO_RENDERER)
  })

  it('numbers headings, lists them and keeps the un-numbered HTML', async () => {
    const store = useRenderStore()
    store.initRendererInstance({ isMacCodeBlock: true })
    await store.render('---\ntitle: t\n---\n# A\n\n## B\n\n[x](https://e.com)', { citeStatus: true })
    expect(store.titleList).toEqual([
      { url: '#0', title: 'A', level: 1 },
      { url: '#1', title: 'B', level: 2 },
      { url: '#2', title: '引用链接', level: 4 },
    ])
    const output = parse(store.output)
    expect([...output.querySelectorAll('[data-heading]')].map((h) => h.id)).toEqual(['0', '1', '2'])
    expect(parse(store.fullOutput).querySelector('[id]')).toBeNull()
    expect(store.readingTime).toEqual({ chars: 46, words: 5, minutes: 1 })
  })

  it('builds one renderer on first use, as set up, and again after a failed load', async () => {
    const store = useRenderStore()
    await expect(store.loadRenderer()).rejects.toThrow(NO_RENDERER)
    vi.doMock('./renderer', () => {
      throw new Error('chunk failed to load')
    })
    try {
      await expect(store.loadRenderer({ isShowLineNumber: true })).rejects.toThrow()
    } finally {
      vi.doUnmock('./renderer')
    }
    const [first, second] = await Promise.all([store.loadRenderer(), store.loadRenderer({ isShowLineNumber: false })])
    expect(first).toBe(second)
    expect(first.getOpts().isShowLineNumber).toBe(true)
    store.initRendererInstance({ isMacCodeBlock: false })
    const rebuilt = await store.loadRenderer()
    expect(rebuilt).not.toBe(first)
    expect(rebuilt.getOpts().isMacCodeBlock).toBe(false)
  })

  it('shows a live render in the preview and highlights code whose language loads late', async () => {
    setLanguageLoader(async () => ({ default: () => ({ name: 'toylang', contains: [{ className: 'keyword', begin: /\bfoo\b/ }] }) }))
    const store = useRenderStore()
    const blocks = renderArticleBlocks(createRenderer(), '# Title\n\n```toylang\nfoo bar\n```\n\ntext\n\n```toylang\nfoo baz\n```', {})
    await store.showLive(blocks, 30)
    const host = document.createElement('section')
    await store.showIn(host)
    expect(store.titleList).toEqual([{ url: '#0', title: 'Title', level: 1 }])
    expect(parse(store.output).querySelector('h1')?.id).toBe('0')
    await vi.waitFor(() => expect([...host.querySelectorAll('code .hljs-keyword')].map((k) => k.textContent)).toEqual(['foo', 'foo']))
    expect(host.querySelector('code[data-language-pending]')).toBeNull()
  })

  it('renders an empty document as the bare container', async () => {
    const store = useRenderStore()
    store.initRendererInstance()
    await store.render('')
    expect(store.titleList).toEqual([])
    expect(store.readingTime.words).toBe(0)
    expect(parse(store.output).querySelector('section.container')?.textContent?.includes('字数')).toBe(false)
  })
})

describe('sanitising SVG', () => {
  it('keeps glyph references inside the picture and drops outside ones', () => {
    const svg =
      '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><defs><path id="g1" d="M0 0L1 1"></path></defs>' +
      '<use xlink:href="#g1"></use><use href="#g1"></use><use xlink:href="https://evil.example/x.svg#g1"></use><use href="data:image/svg+xml,x"></use></svg>'
    const uses = [...render(svg).querySelectorAll('use')]
    expect(uses.map((u) => u.getAttribute('xlink:href') ?? u.getAttribute('href'))).toEqual(['#g1', '#g1', null, null])
  })
})
