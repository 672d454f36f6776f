import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { installFakeShell, type FakeShell } from '../shell/testShell'
import { toasts } from '../shell/toast'
import { setMermaidLoader } from '../typesetting/extensions/mermaid'
import MessageText from './MessageText.vue'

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
