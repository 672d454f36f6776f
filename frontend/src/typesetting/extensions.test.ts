import { afterEach, describe, expect, it, vi } from 'vitest'
import { inflateSync, strFromU8 } from 'fflate'
import { createRenderer } from './renderer'
import { renderMarkdown } from './pipeline'
import { encodePlantUml, setPlantUmlFetcher, wrapPlantUml } from './extensions/plantuml'
import { setMathTypesetter } from './extensions/math'
import { ensureMermaidReady, setMermaidLoader, type MermaidLike } from './extensions/mermaid'
import { parse, styles } from './testing'

function render(markdown: string): HTMLElement {
  const renderer = createRenderer()
  renderer.reset({})
  return parse(renderMarkdown(markdown, renderer).html)
}

describe('inline marks', () => {
  it.each([
    { markdown: '==high **x**==', selector: 'span.markup-highlight', text: 'high **x**' },
    { markdown: '==a=b==', selector: 'span.markup-highlight', text: 'a=b' },
    { markdown: '++under++', selector: 'span.markup-underline', text: 'under' },
    { markdown: '++a+b++', selector: 'span.markup-underline', text: 'a+b' },
    { markdown: '~wavy~', selector: 'span.markup-wavyline', text: 'wavy' },
    { markdown: '~~struck~~', selector: 'del', text: 'struck' },
  ])('$markdown', ({ markdown, selector, text }) => {
    const root = render(markdown)
    expect(root.querySelector(selector)?.textContent).toBe(text)
    expect(root.querySelectorAll('span[class^="markup"], del')).toHaveLength(1)
  })
})

describe('ruby annotations', () => {
  const pieces = (markdown: string) =>
    [...render(markdown).querySelectorAll('ruby')].map((r) => [
      r.getAttribute('data-text'),
      r.querySelector('rt')?.textContent,
      r.getAttribute('data-format'),
    ])

  it.each([
    { markdown: '[漢字]{かんじ}', expected: [['漢字', 'かんじ', 'basic']] },
    { markdown: '[你好世界]{nǐ・hǎo・shì・jiè}', expected: [['你', 'nǐ', 'basic'], ['好', 'hǎo', 'basic'], ['世', 'shì', 'basic'], ['界', 'jiè', 'basic']] },
    { markdown: '[小夜時雨]^(さ・よ・しぐれ)', expected: [['小', 'さ', 'basic-hat'], ['夜', 'よ', 'basic-hat'], ['時雨', 'しぐれ', 'basic-hat']] },
    { markdown: '[中]{a-b-c}', expected: [['中', 'a', 'basic']] },
  ])('$markdown', ({ markdown, expected }) => {
    expect(pieces(markdown)).toEqual(expected)
  })

  it('wraps the annotation in rp parentheses', () => {
    const ruby = render('[字]{zì}').querySelector('ruby')!
    expect([...ruby.children].map((c) => `${c.tagName}:${c.textContent}`)).toEqual(['RP:(', 'RT:zì', 'RP:)'])
    expect(ruby.getAttribute('data-ruby')).toBe('zì')
  })
})

describe('alerts', () => {
  const alert = (markdown: string) => {
    const quote = render(markdown).querySelector('blockquote')!
    const title = quote.querySelector('p.markdown-alert-title')!
    return {
      classes: [...quote.classList],
      titleClasses: [...title.classList],
      title: title.textContent,
      icon: title.querySelector('svg')?.getAttribute('class'),
      body: [...quote.querySelectorAll(':scope > p:not(.markdown-alert-title)')].map((p) => p.textContent),
    }
  }

  it.each([
    {
      markdown: '> [!WARNING] Mind the gap\n> body text',
      expected: { type: 'warning', title: 'Mind the gap', body: ['body text'] },
    },
    { markdown: '> [!NOTE]\n> Just a title', expected: { type: 'note', title: 'Just a title', body: [] } },
    { markdown: '> [!tip]', expected: { type: 'tip', title: '提示', body: [] } },
    { markdown: '> [!CAUTION]\n>\n> second paragraph', expected: { type: 'caution', title: '注意', body: ['second paragraph'] } },
    { markdown: ':::tip\ncontainer **body**\n:::', expected: { type: 'tip', title: '提示', body: ['container body'] } },
    { markdown: ':::important\nx\n:::', expected: { type: 'important', title: '重要', body: ['x'] } },
  ])('$markdown', ({ markdown, expected }) => {
    const found = alert(markdown)
    expect(found.classes).toEqual(['markdown-alert', `markdown-alert-${expected.type}`])
    expect(found.titleClasses).toEqual(['markdown-alert-title', `alert-title-${expected.type}`])
    expect(found.icon).toBe(`alert-icon-${expected.type}`)
    expect(found.title).toBe(expected.title)
    expect(found.body).toEqual(expected.body)
  })

  it('draws 16px icons', () => {
    const svg = render('> [!INFO] x').querySelector('svg')!
    expect([svg.getAttribute('viewBox'), svg.getAttribute('aria-hidden')]).toEqual(['0 0 16 16', 'true'])
    expect(styles(svg)).toEqual({ 'margin-right': '0.25em' })
  })

  it('leaves other quotes and unknown types alone', () => {
    expect(render('> [!DANGER] x').querySelector('blockquote')?.className).toBe('blockquote')
  })
})

describe('footnotes', () => {
  it('numbers definitions in document order and links references both ways', () => {
    const root = render('First[^b] and[^a].\n\nMiddle.\n\nAgain[^b], unknown[^zz].\n\n[^b]: Bee note\n[^a]: Ay note\n[^c]: Unused')
    const refs = [...root.querySelectorAll('sup > a')].map((a) => [a.textContent, a.getAttribute('href'), a.id])
    expect(refs).toEqual([
      ['[1]', '#fnDef-b', 'fnRef-b'],
      ['[2]', '#fnDef-a', 'fnRef-a'],
      ['[1]', '#fnDef-b', 'fnRef-b'],
    ])
    expect(styles(root.querySelector('sup'))).toEqual({ color: 'var(--md-primary-color)' })
    expect(root.textContent).toContain('unknown[^zz]')
    const block = [...root.querySelectorAll('p')].find((p) => p.querySelector('code'))!
    expect(styles(block)).toEqual({ 'font-size': '80%', margin: '0.5em 8px', 'word-break': 'break-all' })
    expect([...block.querySelectorAll('code')].map((c) => c.textContent)).toEqual(['1.', '2.', '3.'])
    expect([...block.querySelectorAll('span')].map((c) => c.textContent)).toEqual(['Bee note', 'Ay note', 'Unused'])
    const back = block.querySelector('a#fnDef-a')!
    expect([back.getAttribute('href'), back.textContent]).toEqual(['#fnRef-a', '↩︎'])
    expect(block.querySelectorAll('br')).toHaveLength(3)
  })
})

describe('table of contents', () => {
  it('lists every heading with nested lists and indexes matching the heading ids', () => {
    const root = render('[TOC]\n\n# One\n\n### Deep\n\n## Two\n\n# Three')
    const nav = root.querySelector('nav.markdown-toc')!
    const top = nav.firstElementChild!
    expect([...top.classList]).toEqual(['toc-ul', 'toc-level-1', 'pl-4', 'border-l', 'ml-2'])
    const links = [...nav.querySelectorAll('li > a')].map((a) => [a.getAttribute('href'), a.textContent, a.parentElement!.className])
    expect(links).toEqual([
      ['#0', 'One', 'toc-li toc-level-1 mb-1'],
      ['#1', 'Deep', 'toc-li toc-level-3 mb-1'],
      ['#2', 'Two', 'toc-li toc-level-2 mb-1'],
      ['#3', 'Three', 'toc-li toc-level-1 mb-1'],
    ])
    expect(nav.querySelector('ul.toc-level-2 > ul.toc-level-3 > li > a')?.textContent).toBe('Deep')
    expect(nav.querySelector('a')!.className).toBe('text-gray-700 hover:text-blue-600 underline transition-colors')
  })

  it('renders nothing without headings, and forgets the previous document', () => {
    const renderer = createRenderer()
    renderMarkdown('# Old heading', renderer)
    const root = parse(renderMarkdown('[TOC]\n\ntext', renderer).html)
    expect(root.querySelector('nav')).toBeNull()
    expect(root.textContent).not.toContain('TOC')
  })
})

describe('image slider', () => {
  it('builds the swipeable strip', () => {
    const root = render('<![one](a.png),![two](b.png)>')
    const roles = [...root.querySelectorAll('[data-role]')].map((s) => s.getAttribute('data-role'))
    expect(roles).toEqual(['outer', 'paragraph'])
    const slides = [...root.querySelectorAll('img')]
    expect(slides.map((i) => [i.getAttribute('src'), i.getAttribute('alt'), i.getAttribute('title')])).toEqual([
      ['a.png', 'one', 'one'],
      ['b.png', 'two', 'two'],
    ])
    expect(styles(slides[0].parentElement)).toMatchObject({ display: 'inline-block', width: '100%' })
    expect(styles(slides[0].parentElement!.parentElement)).toMatchObject({ 'overflow-x': 'scroll', 'white-space': 'nowrap' })
    expect(slides[0].nextElementSibling?.textContent).toBe('one')
    expect([...root.querySelectorAll('p')].pop()?.textContent).toBe('<<< 左右滑动看更多 >>>')
  })
})

describe('math', () => {
  afterEach(() => setMathTypesetter(undefined))

  it.each([
    { markdown: 'a $x^2$ b', selector: 'span.katex-inline', tex: 'x^2' },
    { markdown: 'a $$y$$ b', selector: 'span.katex-inline', tex: 'y' },
    { markdown: 'a \\(z + 1\\) b', selector: 'span.katex-inline', tex: 'z + 1' },
    { markdown: '$$\n\\sum_i i\n$$', selector: 'section.katex-block', tex: '\\sum_i i' },
    { markdown: '\\[\na < b\n\\]', selector: 'section.katex-block', tex: 'a < b' },
  ])('$markdown without a typesetter keeps the TeX', ({ markdown, selector, tex }) => {
    expect(render(markdown).querySelector(selector)?.textContent).toBe(tex)
  })

  it('typesets into SVG with the width moved into the style', () => {
    const calls: unknown[] = []
    setMathTypesetter({
      texReset: () => calls.push('reset'),
      tex2svg: (tex, options) => {
        calls.push([tex, options.display])
        const holder = document.createElement('mjx-container')
        holder.innerHTML = `<svg xmlns="http://www.w3.org/2000/svg" width="5.2ex" height="" viewBox="0 0 10 10"><svg width="" height="2"></svg><text>${tex}</text></svg>`
        return holder
      },
    })
    const svg = render('$$\nE=mc^2\n$$').querySelector('section.katex-block > svg')!
    expect(calls).toEqual(['reset', ['E=mc^2', true]])
    expect(svg.hasAttribute('width')).toBe(false)
    expect(svg.hasAttribute('height')).toBe(false)
    expect(svg.querySelector('svg')!.hasAttribute('width')).toBe(false)
    expect(svg.getAttribute('style')).toBe('display: initial; max-width: 300vw !important; flex-shrink: 0; width: 5.2ex;')
  })
})

describe('diagrams', () => {
  it('encodes PlantUML as DEFLATE in its own alphabet', () => {
    const source = wrapPlantUml('Alice -> Bob: 你好')
    expect(source).toBe('@startuml\nAlice -> Bob: 你好\n@enduml')
    const code = encodePlantUml(source)
    expect(code).toMatch(/^[0-9A-Za-z_-]+$/)
    const alphabet = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_'
    const bytes: number[] = []
    for (let i = 0; i < code.length; i += 4) {
      const [a, b, c, d] = [...code.slice(i, i + 4)].map((ch) => alphabet.indexOf(ch))
      bytes.push((a << 2) | (b >> 4), ((b & 0xf) << 4) | (c >> 2), ((c & 0x3) << 6) | d)
    }
    expect(strFromU8(inflateSync(Uint8Array.from(bytes)))).toBe(source)
  })

  it('shows a placeholder and swaps in the sanitised SVG from the server', async () => {
    const fetcher = vi.fn(async (_url: string) => new Response('<svg width="100" height="50" style="width:100px;height:50px;color:red"><script>x()</script><rect/></svg>'))
    setPlantUmlFetcher(fetcher)
    const root = render('```plantuml\nA -> B\n```')
    document.body.append(root)
    const placeholder = root.querySelector('div.plantuml-diagram')!
    expect(placeholder.getAttribute('style')).toBe('text-align: center; margin: 16px 8px; overflow-x: auto')
    expect(placeholder.getAttribute('data-placeholder')).toMatch(/^plantuml-placeholder-[0-9a-z]{9}$/)
    expect(placeholder.textContent).toBe('正在加载PlantUML图表...')
    await vi.waitFor(() => expect(root.querySelector('div.plantuml-diagram > svg')).not.toBeNull())
    const svg = root.querySelector('svg')!
    expect([svg.hasAttribute('width'), svg.querySelector('script'), styles(svg)]).toEqual([false, null, { color: 'red' }])
    expect(fetcher.mock.calls[0][0]).toBe(`https://www.plantuml.com/plantuml/svg/${encodePlantUml('@startuml\nA -> B\n@enduml')}`)
    root.remove()
  })

  it.each([
    ['http://127.0.0.1:8123/plantuml/', 'http://127.0.0.1:8123/plantuml'],
    ['https://uml.example.test', 'https://uml.example.test'],
    ['javascript:alert(1)', 'https://www.plantuml.com/plantuml'],
    ['', 'https://www.plantuml.com/plantuml'],
  ])('sends diagrams to the server the installation set (%s)', async (origin, server) => {
    const fetcher = vi.fn(async (_url: string) => new Response('<svg/>'))
    setPlantUmlFetcher(fetcher)
    vi.stubGlobal('__CALDORA_IPC__', { endpoints: { 'typesetting.plantuml': origin } })
    try {
      const root = render('```plantuml\nA -> B\n```')
      document.body.append(root)
      await vi.waitFor(() => expect(fetcher).toHaveBeenCalledTimes(1))
      expect(fetcher.mock.calls[0][0]).toBe(`${server}/svg/${encodePlantUml('@startuml\nA -> B\n@enduml')}`)
      root.remove()
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it('reports a failed diagram in place', async () => {
    setPlantUmlFetcher(async () => new Response('nope', { status: 502 }))
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const root = render('```plantuml\n@startuml\nA -> B\n@enduml\n```')
    document.body.append(root)
    await vi.waitFor(() => expect(root.querySelector('div.plantuml-diagram')?.textContent).toBe('PlantUML图表加载失败'))
    expect(String(error.mock.calls[0][1])).toContain('HTTP 502')
    error.mockRestore()
    root.remove()
  })

  it('initialises Mermaid once, with the strict security level', async () => {
    const fake: MermaidLike = { initialize: vi.fn(), run: vi.fn() }
    setMermaidLoader(async () => fake)
    delete (window as { mermaid?: unknown }).mermaid
    expect(await ensureMermaidReady()).toBe(fake)
    expect(await ensureMermaidReady()).toBe(fake)
    expect(fake.initialize).toHaveBeenCalledTimes(1)
    expect(fake.initialize).toHaveBeenCalledWith({ startOnLoad: false, securityLevel: 'strict' })
    expect((window as { mermaid?: unknown }).mermaid).toBe(fake)

    render('```mermaid\ngraph TD; A-->B\n```\n\n```mermaid\ngraph TD; C-->D\n```')
    await vi.waitFor(() => expect(fake.run).toHaveBeenCalledTimes(1))
    delete (window as { mermaid?: unknown }).mermaid
  })
})

describe('math with the bundled typesetter', () => {
  it('typesets TeX into self-contained SVG', async () => {
    const { createMathTypesetter } = await import('./extensions/mathTypesetter')
    setMathTypesetter(await createMathTypesetter())
    try {
      const root = render('Inline $a^2+b^2$ and\n\n$$\n\\frac{1}{2}\n$$')
      const inline = root.querySelector('span.katex-inline > svg')!
      const block = root.querySelector('section.katex-block > svg')!
      for (const svg of [inline, block]) {
        expect(svg.hasAttribute('width')).toBe(false)
        expect(styles(svg)).toMatchObject({ display: 'initial', 'flex-shrink': '0', 'max-width': '300vw !important' })
        expect(styles(svg).width).toMatch(/ex$/)
        expect(svg.querySelector('use')).toBeNull()
        expect(svg.querySelectorAll('path').length).toBeGreaterThan(1)
      }
      expect(inline.getAttribute('viewBox')).toBeTruthy()
    } finally {
      setMathTypesetter(undefined)
    }
  })

  // Glyphs drawn as paths carry their character's code: "(1)" is 28 31 29, an unresolved
  // reference shows "???" (3F).
  const NUMBERED = '\\begin{equation}\\label{eq:a} a=b \\end{equation} \\text{see } \\eqref{eq:a}'
  const glyphs = (markup: string) => [...markup.matchAll(/data-c="([0-9A-F]+)"/g)].map((m) => m[1]).join(' ')

  it('numbers equations in AMS style on the page and away from it', async () => {
    const { createMathTypesetter, createMarkupTypesetter } = await import('./extensions/mathTypesetter')
    const page = await createMathTypesetter()
    page.texReset?.()
    const onPage = page.tex2svg(NUMBERED, { display: true }).outerHTML
    const away = (await createMarkupTypesetter()).svgMarkup(NUMBERED, true) ?? ''
    for (const markup of [onPage, away]) {
      expect(markup).toContain('mlabeledtr')
      expect(glyphs(markup)).toContain('28 31 29')
      expect(glyphs(markup)).not.toContain('3F')
    }
  })
})
