// @vitest-environment node
// The worker has no page: what needs one stays as source or placeholder.
import { describe, expect, it, vi } from 'vitest'
import { answersInOrder, handleRenderMessage } from './renderWorker'
import { createRenderer, withRendererNames } from '../../typesetting/renderer'

const OPTIONS = { citeStatus: false, legend: 'alt', countStatus: false, isMacCodeBlock: true, isShowLineNumber: false }

function render(content: string, requestId = 1) {
  const reply = handleRenderMessage({ type: 'render', requestId, content, options: OPTIONS })
  if (reply?.type !== 'rendered') throw new Error(`not rendered: ${JSON.stringify(reply)}`)
  return reply
}

describe('render request options', () => {
  it.each<[object, object]>([
    [{ citeStatus: true, countStatus: true, legend: 'alt' }, { citeStatus: true, countStatus: true, legend: 'alt' }],
    [{ isCiteStatus: true, isCountStatus: false }, { citeStatus: true, countStatus: false }],
    [{ isCiteStatus: true, citeStatus: false }, { citeStatus: false }],
    [{ isCiteStatus: 'yes' }, {}],
    [{}, {}],
  ])('%j', (options, expected) => {
    expect(withRendererNames(options)).toEqual(expected)
  })

  it('the page renderer takes the settings names too', () => {
    const renderer = createRenderer({ isMacCodeBlock: false, isShowLineNumber: false })
    renderer.reset({ isCiteStatus: true, isCountStatus: true } as object)
    expect(renderer.getOpts()).toMatchObject({ citeStatus: true, countStatus: true })
  })

  it('a request with the settings names gets its citation list and word count', () => {
    const reply = handleRenderMessage({
      type: 'render', requestId: 1, content: '[一](https://a.test/1) 正文\n',
      options: { isCiteStatus: true, legend: 'alt', isCountStatus: true, isMacCodeBlock: true, isShowLineNumber: false },
    })
    if (reply?.type !== 'rendered') throw new Error('not rendered')
    expect(reply.citations).toEqual([{ number: 1, title: '一', href: 'https://a.test/1' }])
  })
})

describe('render worker without a page', () => {
  it.each([
    ['math', '$$\na < b\n$$\n', ['katex-block">a &lt; b<'], ['<svg']],
    ['mermaid', '```mermaid\ngraph TD; A-->B\n```\n', ['class="mermaid"', 'A--&gt;B'], ['<svg']],
    ['plantuml', '```plantuml\n@startuml\nA -> B\n@enduml\n```\n', ['data-placeholder="plantuml-placeholder-'], ['<img']],
  ])('keeps %s as source or placeholder', (_, content, present, absent) => {
    const { html } = render(content)
    for (const text of present) expect(html).toContain(text)
    for (const text of absent) expect(html).not.toContain(text)
  })

  it('echoes the request id and reports the reading time of the body only', () => {
    const reply = render('---\ntitle: t\n---\n# Title\n\none two three\n', 42)
    expect(reply.requestId).toBe(42)
    expect(reply.html).not.toContain('title: t')
    expect(reply.readingTime.words).toBeGreaterThan(0)
  })

  it('hands the numbered links back with the body, which holds no list of its own', () => {
    const reply = handleRenderMessage({
      type: 'render', requestId: 1, content: '[一](https://a.test/1) [二](https://b.test/2 "Bee") [一](https://a.test/1)\n',
      options: { ...OPTIONS, citeStatus: true },
    })
    if (reply?.type !== 'rendered') throw new Error('not rendered')
    expect(reply.citations).toEqual([
      { number: 1, title: '一', href: 'https://a.test/1' },
      { number: 2, title: 'Bee', href: 'https://b.test/2' },
    ])
    expect(reply.html).toContain('[1]')
    expect(reply.html).not.toContain('引用链接')
  })

  it('renders the live preview as blocks, the same for the same text, leaving formulas and diagrams to the page', () => {
    const content = '# T\n\n$$\na < b\n$$\n\n```plantuml\nA -> B\n```\n\n```mermaid\ngraph TD; A-->B\n```\n'
    const blocks = () => {
      const reply = handleRenderMessage({ type: 'blocks', requestId: 7, content, options: OPTIONS })
      if (reply?.type !== 'blocks') throw new Error(`not rendered: ${JSON.stringify(reply)}`)
      expect(reply.requestId).toBe(7)
      return reply.article.blocks
    }
    const first = blocks()
    expect(first).toHaveLength(4)
    expect(first[1]).toBe('<caldora-math data-display="1">a &lt; b</caldora-math>')
    expect(first[2]).toContain('data-plantuml-src="http')
    expect(first[3]).toContain('class="mermaid"')
    expect(blocks()).toEqual(first)
  })
})

describe('answering in order while the typesetter loads', () => {
  const flush = () => vi.advanceTimersByTimeAsync(0)

  it('holds answers from the first formula on until the typesetter is there, in order', async () => {
    vi.useFakeTimers()
    try {
      const answered: string[] = []
      let loaded!: () => void
      const answer = answersInOrder((data) => answered.push((data as { content: string }).content), () => new Promise<void>((resolve) => (loaded = resolve)), 3000)
      answer({ content: 'plain' })
      await flush()
      expect(answered).toEqual(['plain'])
      answer({ content: '$x$' })
      answer({ content: 'plain again' })
      await vi.advanceTimersByTimeAsync(1000)
      expect(answered).toEqual(['plain'])
      loaded()
      await flush()
      expect(answered).toEqual(['plain', '$x$', 'plain again'])
    } finally {
      vi.useRealTimers()
    }
  })

  it('answers without the typesetter once it has kept the first formula waiting too long, and loads it once', async () => {
    vi.useFakeTimers()
    try {
      const answered: string[] = []
      const load = vi.fn(() => new Promise<void>(() => {}))
      const answer = answersInOrder((data) => answered.push((data as { content: string }).content), load, 3000)
      answer({ content: '$x$' })
      await vi.advanceTimersByTimeAsync(2999)
      expect(answered).toEqual([])
      await vi.advanceTimersByTimeAsync(1)
      expect(answered).toEqual(['$x$'])
      // The wait is over for every later answer.
      answer({ content: '$y$' })
      await flush()
      expect(answered).toEqual(['$x$', '$y$'])
      expect(load).toHaveBeenCalledTimes(1)
    } finally {
      vi.useRealTimers()
    }
  })
})
