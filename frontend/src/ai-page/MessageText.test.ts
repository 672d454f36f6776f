import { flushPromises, mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, type FakeShell } from '../shell/testShell'
import { toasts } from '../shell/toast'
import { setMermaidLoader } from '../typesetting/extensions/mermaid'
import MessageText from './MessageText.vue'
import { renderReply } from './markdown'
import { pendingFrameJobs } from './frameQueue'
import { estimateTextHeight } from './messageWindow'

let shell: FakeShell
beforeEach(() => (shell = installFakeShell()))
afterEach(() => {
  shell.uninstall()
  toasts.splice(0)
  document.body.innerHTML = ''
})

it('the copy button of a code block copies its code through the shell', async () => {
  const w = mount(MessageText, { attachTo: document.body, props: { text: '```python\nprint("春")\n```', markdown: true } })
  await w.find('[data-copy-code]').trigger('click')
  await flushPromises()
  expect(shell.clipboard).toEqual({ text: 'print("春")' })
  expect(toasts.map((t) => t.text)).toContain('代码已复制')
  w.unmount()
})

it('draws a reply\'s diagrams once it is complete, not while it streams', async () => {
  const run = vi.fn(async () => {})
  setMermaidLoader(async () => ({ initialize: () => {}, run }))
  const w = mount(MessageText, { attachTo: document.body, props: { text: '```mermaid\ngraph TD; A-->B\n```', markdown: true, streaming: true } })
  await flushPromises()
  expect(run).not.toHaveBeenCalled()
  await w.setProps({ streaming: false })
  await flushPromises()
  await vi.waitFor(() => expect(run).toHaveBeenCalledTimes(1))
  const nodes = (run.mock.calls[0] as unknown as [{ nodes: Element[] }])[0].nodes
  expect(nodes.map((n) => n.textContent)).toEqual(['graph TD; A-->B\n%%{init: {"theme": "neutral"}}%%'])
  w.unmount()
})

it('keeps the blocks of a streaming reply already shown, and ends with the reply rendered whole', async () => {
  const text = '# 标题\n\n第一段。\n\n```js\nconst a = 1\n```\n\n| 列 |\n|---|\n| 值 |\n'
  const w = mount(MessageText, { attachTo: document.body, props: { text: text.slice(0, 20), markdown: true, streaming: true } })
  const box = () => w.find('.cq-markdown').element
  const heading = box().querySelector('h1')
  expect(heading).not.toBeNull()
  for (let end = 21; end <= text.length; end++) await w.setProps({ text: text.slice(0, end) })
  expect(box().querySelector('h1')).toBe(heading)
  await w.setProps({ streaming: false })
  expect(box().querySelector('h1')).toBe(heading)
  expect(box().innerHTML).toBe(renderReply(text).html)
  w.unmount()
})

// A renderer that draws each block it is given as an svg, as the real one does; it keeps the
// texts it was given.
function drawingMermaid() {
  delete (window as { mermaid?: unknown }).mermaid
  const texts: string[] = []
  const run = async (options?: Record<string, unknown>) => {
    for (const node of (options as { nodes: Element[] }).nodes) {
      texts.push(node.textContent ?? '')
      node.innerHTML = '<svg viewBox="0 0 100 50"><g></g></svg>'
    }
  }
  setMermaidLoader(async () => ({ initialize: () => {}, run }))
  return texts
}

async function drawnReply(text: string) {
  const w = mount(MessageText, { attachTo: document.body, props: { text, markdown: true } })
  await vi.waitFor(() => expect((w.element as Element).querySelector('.cq-reply-diagram__controls')).not.toBeNull())
  return w
}

describe('a drawn diagram of a reply', () => {
  afterEach(() => {
    document.documentElement.classList.remove('dark')
    delete (window as { mermaid?: unknown }).mermaid
  })

  it('is drawn in the page\'s look: neutral on a light page, dark on a dark one', async () => {
    const { default: mermaid } = await import('mermaid')
    for (const [dark, theme] of [[false, 'neutral'], [true, 'dark']] as const) {
      document.documentElement.classList.toggle('dark', dark)
      const texts = drawingMermaid()
      // A look the model chose does not win over the page's.
      const w = await drawnReply('```mermaid\n%%{init: {"theme": "forest"}}%%\ngraph TD; A-->B\n```')
      expect(texts).toHaveLength(1)
      const parsed = await mermaid.parse(texts[0]!)
      expect(parsed && [parsed.diagramType, parsed.config.theme]).toEqual(['flowchart-v2', theme])
      w.unmount()
    }
  })

  it('gets zoom in, zoom out and reset at its bottom right; they scale the svg, reset back to 1', async () => {
    drawingMermaid()
    const w = await drawnReply('```mermaid\ngraph TD; A-->B\n```')
    const box = (w.element as Element).querySelector('.cq-reply-diagram')!
    const controls = box.lastElementChild!
    expect(controls.className).toBe('cq-reply-diagram__controls')
    const buttons = Array.from(controls.querySelectorAll('button'))
    expect(buttons.map((b) => [b.title, b.type])).toEqual([['放大', 'button'], ['缩小', 'button'], ['重置', 'button']])
    const svg = box.querySelector('svg')!
    const scale = () => Number(/scale\(([^)]+)\)/.exec(svg.style.transform)?.[1])
    const [zoomIn, zoomOut, reset] = buttons as [HTMLButtonElement, HTMLButtonElement, HTMLButtonElement]
    expect(scale()).toBe(1)
    zoomIn.click()
    expect(scale()).toBe(1.25)
    zoomIn.click()
    zoomOut.click()
    expect(scale()).toBe(1.25)
    for (let i = 0; i < 20; i++) zoomIn.click()
    expect(scale()).toBe(4)
    reset.click()
    expect(scale()).toBe(1)
    for (let i = 0; i < 20; i++) zoomOut.click()
    expect(scale()).toBe(0.5)
    w.unmount()
  })

  it('pans with a drag while zoomed, and not at its own size', async () => {
    drawingMermaid()
    const w = await drawnReply('```mermaid\ngraph TD; A-->B\n```')
    const box = (w.element as Element).querySelector('.cq-reply-diagram')!
    const svg = box.querySelector('svg')!
    const drag = (dx: number, dy: number) => {
      const at = (type: string, x: number, y: number) => box.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y }))
      at('pointerdown', 10, 10)
      at('pointermove', 10 + dx, 10 + dy)
      at('pointerup', 10 + dx, 10 + dy)
      // A move after the button is up pans no more.
      at('pointermove', 300, 300)
    }
    drag(30, 20)
    expect(svg.style.transform).toBe('translate(0px, 0px) scale(1)')
    ;(box.querySelector('button[title="放大"]') as HTMLButtonElement).click()
    drag(30, 20)
    expect(svg.style.transform).toBe('translate(30px, 20px) scale(1.25)')
    ;(box.querySelector('button[title="重置"]') as HTMLButtonElement).click()
    expect(svg.style.transform).toBe('translate(0px, 0px) scale(1)')
    w.unmount()
  })

  it('has only the controls the page made: a reply\'s own look-alike button and svg stay inert', async () => {
    drawingMermaid()
    const fake = '<div class="cq-reply-diagram"><svg viewBox="0 0 10 10"><g></g></svg>'
      + '<div class="cq-reply-diagram__controls"><button type="button" class="cq-reply-diagram__control" title="放大">+</button></div></div>'
    const w = await drawnReply(`${fake}\n\n\`\`\`mermaid\ngraph TD; A-->B\n\`\`\`\n`)
    await flushPromises()
    const buttons = Array.from((w.element as Element).querySelectorAll<HTMLButtonElement>('button'))
    expect(buttons.map((b) => b.title)).toEqual(['放大', '缩小', '重置'])
    expect((w.element as Element).querySelectorAll('.cq-reply-diagram')).toHaveLength(1)
    expect(buttons.every((b) => b.closest('.cq-reply-diagram__controls')?.parentElement?.querySelector(':scope > svg'))).toBe(true)
    // The reply's own svg stays as it came, unscaled.
    const svgs = Array.from((w.element as Element).querySelectorAll<SVGSVGElement>('svg'))
    expect(svgs).toHaveLength(2)
    buttons[0]!.click()
    expect(svgs.map((s) => s.style.transform)).toEqual(['', 'translate(0px, 0px) scale(1.25)'])
    w.unmount()
  })
})

it('renders a finished reply put off in a later frame, holding its estimated room meanwhile, and nothing once it is gone', async () => {
  const frames: FrameRequestCallback[] = []
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb))
  try {
    const text = '# 标题\n\n' + '很长的一段文字。'.repeat(20)
    const w = mount(MessageText, { attachTo: document.body, props: { text, markdown: true, later: true } })
    const box = () => w.find('.cq-markdown').element as HTMLElement
    expect(box().childNodes.length).toBe(0)
    expect(box().style.minHeight).toBe(`${estimateTextHeight(text)}px`)
    frames.splice(0).forEach((cb) => cb(0))
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
    expect(box().innerHTML).toBe(renderReply(text).html)
    expect(box().style.minHeight).toBe('')
    w.unmount()

    // A streaming reply is never put off; one gone before its frame is not rendered at all.
    const streaming = mount(MessageText, { attachTo: document.body, props: { text: '第一段', markdown: true, streaming: true, later: true } })
    expect(streaming.find('.cq-markdown').text()).toContain('第一段')
    streaming.unmount()
    const gone = mount(MessageText, { attachTo: document.body, props: { text: '# 不见', markdown: true, later: true } })
    const goneBox = gone.find('.cq-markdown').element
    gone.unmount()
    expect(pendingFrameJobs()).toBe(0)
    frames.splice(0).forEach((cb) => cb(0))
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(goneBox.childNodes.length).toBe(0)
  } finally {
    vi.unstubAllGlobals()
  }
})
