import { flushPromises, mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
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
  expect(nodes.map((n) => n.textContent)).toEqual(['graph TD; A-->B'])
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
