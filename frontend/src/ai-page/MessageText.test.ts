import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { installFakeShell, type FakeShell } from '../shell/testShell'
import { toasts } from '../shell/toast'
import { setMermaidLoader } from '../typesetting/extensions/mermaid'
import MessageText from './MessageText.vue'
import { renderReply } from './markdown'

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
