import { describe, expect, it, vi } from 'vitest'
import {
  LargePreview,
  captureFrameLinks,
  MAX_TITLES,
  buildFrameDocument,
  frameContentPolicy,
  buildTitleList,
  isLargeDocument,
  numberHeadingIds,
  type LargePreviewState,
  type RenderRequestMessage,
  type WorkerLike,
  type WorkerReply,
} from './largeDocument'
import { handleRenderMessage } from './renderWorker'

const READING = { words: 10, minutes: 0.4, time: 24000, text: '1 min read' }

function fakeWorker() {
  const posted: RenderRequestMessage[] = []
  const worker: WorkerLike = { postMessage: (m) => posted.push(m), terminate: vi.fn(), onmessage: null }
  const reply = (r: WorkerReply) => worker.onmessage?.({ data: r } as MessageEvent<WorkerReply>)
  return { worker, posted, reply }
}

function preview(worker: WorkerLike) {
  const states: LargePreviewState[] = []
  const results: { html: string; titles: number }[] = []
  const large = new LargePreview({
    createWorker: () => worker,
    prepareContent: async () => '# text',
    options: () => ({ citeStatus: false, legend: 'alt', countStatus: false, isMacCodeBlock: true, isShowLineNumber: false }),
    finish: (html) => `<section>${html}</section>`,
    onState: (s) => states.push(s),
    onResult: (r) => results.push({ html: r.html, titles: r.titleList.length }),
  })
  return { large, states, results }
}

describe('large documents', () => {
  it('switch at 300000 characters', () => {
    expect(isLargeDocument(299999)).toBe(false)
    expect(isLargeDocument(300000)).toBe(true)
  })

  it('number marked headings; one with an id keeps it and still counts', () => {
    const html = '<h1 data-heading="true">A</h1><h2 data-heading="true" id="own">B</h2><h3>x</h3><h2 data-heading="true">C</h2>'
    const numbered = numberHeadingIds(html)
    expect(numbered).toContain('<h1 data-heading="true" id="0">')
    expect(numbered).toContain('id="own"')
    expect(numbered).toContain('<h2 data-heading="true" id="2">')
    expect(buildTitleList(numbered)).toEqual([
      { url: '#0', title: 'A', level: 1 },
      { url: '#own', title: 'B', level: 2 },
      { url: '#2', title: 'C', level: 2 },
    ])
  })

  it('cap the outline and name empty headings', () => {
    const many = numberHeadingIds('<h2 data-heading="true"><span></span></h2>'.repeat(MAX_TITLES + 5))
    const titles = buildTitleList(many)
    expect(titles).toHaveLength(MAX_TITLES)
    expect(titles[3].title).toBe('Heading 3')
  })

  it('drop a reply to an older request', async () => {
    const { worker, posted, reply } = fakeWorker()
    const { large, results } = preview(worker)
    await large.request()
    await large.request()
    expect(posted.map((m) => m.requestId)).toEqual([1, 2])
    reply({ type: 'rendered', requestId: 1, html: '<p>old</p>', readingTime: READING })
    expect(results).toEqual([])
    reply({ type: 'rendered', requestId: 2, html: '<h1 data-heading="true">New</h1>', readingTime: READING })
    expect(results).toEqual([{ html: '<section><h1 data-heading="true" id="0">New</h1></section>', titles: 1 }])
  })

  it('show a worker error with a default text, and drop replies after disposal', async () => {
    const { worker, reply } = fakeWorker()
    const { large, states, results } = preview(worker)
    await large.request()
    reply({ type: 'error', requestId: 1, message: '' })
    expect(states.at(-1)).toEqual({ kind: 'error', message: '渲染失败' })
    large.dispose()
    reply({ type: 'rendered', requestId: 1, html: '<p>late</p>', readingTime: READING })
    expect(results).toEqual([])
    expect(worker.terminate).toHaveBeenCalled()
  })

  it('fail the request, not hang, when the worker cannot start or load; a retry starts a new one', async () => {
    const broken = fakeWorker()
    let create = (): WorkerLike => {
      throw new Error('worker blocked')
    }
    const states: LargePreviewState[] = []
    const large = new LargePreview({
      createWorker: () => create(),
      prepareContent: async () => '# text',
      options: () => ({ citeStatus: false, legend: 'alt', countStatus: false, isMacCodeBlock: true, isShowLineNumber: false }),
      finish: (html) => html,
      onState: (s) => states.push(s),
      onResult: () => {},
    })
    await large.request()
    expect(states.at(-1)).toEqual({ kind: 'error', message: 'worker blocked' })
    create = () => broken.worker
    await large.request()
    broken.worker.onerror?.({})
    expect(states.at(-1)).toEqual({ kind: 'error', message: '渲染失败' })
    expect(broken.worker.terminate).toHaveBeenCalled()
    const working = fakeWorker()
    create = () => working.worker
    await large.request()
    expect(working.posted.map((m) => m.requestId)).toEqual([3])
  })

  it('show an error when the page cannot finish a reply', async () => {
    const { worker, reply } = fakeWorker()
    const states: LargePreviewState[] = []
    const large = new LargePreview({
      createWorker: () => worker,
      prepareContent: async () => '# text',
      options: () => ({ citeStatus: false, legend: 'alt', countStatus: false, isMacCodeBlock: true, isShowLineNumber: false }),
      finish: () => {
        throw new Error('Renderer not initialized')
      },
      onState: (s) => states.push(s),
      onResult: () => {},
    })
    await large.request()
    reply({ type: 'rendered', requestId: 1, html: '<p>x</p>', readingTime: READING })
    expect(states.at(-1)).toEqual({ kind: 'error', message: 'Renderer not initialized' })
  })

  it('build a frame document with the theme, the code theme and dark mode', () => {
    const doc = buildFrameDocument({ html: '<p>hi</p>', themeCss: 'p{color:red}</style><script>', codeThemeHref: '/hljs.css', dark: true })
    expect(doc).toMatch(/^<!DOCTYPE html><html class="dark">/)
    expect(doc).toContain('<link rel="stylesheet" href="/hljs.css">')
    expect(doc).toContain('#output { padding: 20px; }')
    expect(doc).toContain('<section id="output"><p>hi</p></section>')
    expect(doc).not.toContain('</style><script>')
  })

  it.each([
    ['caldora://app/static/css/github.min.css', "style-src 'self' 'unsafe-inline' caldora://app/static/css/github.min.css;"],
    ['/hljs.css', "style-src 'self' 'unsafe-inline';"],
    ["https://x.test/a.css; script-src 'unsafe-inline'", "style-src 'self' 'unsafe-inline';"],
  ])('give the frame a policy without script, form or connection (code theme %s)', (href, styles) => {
    const policy = frameContentPolicy(href)
    expect(policy).toContain("default-src 'none';")
    expect(policy).toContain("form-action 'none'")
    expect(policy).toContain(styles)
    expect(policy).not.toMatch(/script-src|connect-src/)
    expect(buildFrameDocument({ html: '', themeCss: '', codeThemeHref: href, dark: false })).toContain('<meta http-equiv="Content-Security-Policy" content="default-src')
  })

  it.each([
    ['https://example.com/a', 'https://example.com/a'],
    ['mailto:me@example.com', 'mailto:me@example.com'],
    ['#fnDef-1', null],
    ['', null],
    ['JavaScript:void(0)', null],
    ['data:text/html,x', null],
  ])('a click on %j in the frame is sent to the page as %j', (href, sent) => {
    const doc = document.implementation.createHTMLDocument('frame')
    doc.body.innerHTML = `<section id="output"><a href="${href}"><span>go</span></a></section>`
    const open = vi.fn()
    captureFrameLinks(doc, open)
    const click = new MouseEvent('click', { bubbles: true, cancelable: true })
    doc.querySelector('span')!.dispatchEvent(click)
    expect(open.mock.calls).toEqual(sent === null ? [] : [[sent]])
    expect(click.defaultPrevented).toBe(sent !== null)
  })
})

describe('render worker', () => {
  it('renders Markdown, keeping math as TeX source', () => {
    const reply = handleRenderMessage({
      type: 'render',
      requestId: 7,
      content: '---\ntitle: t\n---\n# Title\n\n$$x^2$$\n',
      options: { citeStatus: false, legend: 'alt', countStatus: false, isMacCodeBlock: true, isShowLineNumber: false },
    })
    expect(reply?.type).toBe('rendered')
    expect(reply?.requestId).toBe(7)
    const html = reply?.type === 'rendered' ? reply.html : ''
    expect(html).toContain('Title')
    expect(html).toContain('x^2')
    expect(html).not.toContain('title: t')
  })

  it.each([[null], ['render'], [{ type: 'other' }]])('ignores %j', (message) => {
    expect(handleRenderMessage(message)).toBeNull()
  })
})
