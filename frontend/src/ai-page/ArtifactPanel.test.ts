import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, expect, it } from 'vitest'
import type { AgentSession } from '../agent/tools/sessions'
import { installFakeShell, type FakeShell } from '../shell/testShell'
import { toasts } from '../shell/toast'
import ArtifactPanel from './ArtifactPanel.vue'
import { fileView } from './deliverables'

let shell: FakeShell
beforeEach(() => {
  setActivePinia(createPinia())
  shell = installFakeShell()
})
afterEach(() => {
  shell.uninstall()
  toasts.splice(0)
  document.body.innerHTML = ''
})

it.each<[string, object, string]>([
  ['a PDF by type, with its path', { name: 'r', type: 'application/pdf', filePath: '/home/w/r' }, 'pdf'],
  ['a PDF by name', { name: '报告.PDF' }, 'pdf'],
  ['an image', { name: 'a.png', type: 'image/png', mediaKind: 'image', dataUrl: 'data:image/png;base64,AA==' }, 'image'],
  ['a text', { name: 'a.md', type: 'text/markdown', content: '# 山居' }, 'text'],
  ['only what is known of it', { name: 'big.zip', type: 'application/zip', size: 9 }, 'metadata'],
  ['an image address that is no image data', { name: 'x.png', type: 'image/png', dataUrl: 'javascript:alert(1)' }, 'metadata'],
])('%s', (_, file, kind) => expect(fileView(file as never).kind).toBe(kind))

function session(files: object[]): AgentSession {
  return {
    id: 's1', title: '会话', status: 'completed', createdAt: 1, updatedAt: 2, model: 'm',
    messages: [{ id: 'u1', role: 'user', content: 'x', status: 'ready', createdAt: 1, files }],
  }
}

async function panelWith(files: object[]) {
  const w = mount(ArtifactPanel, {
    attachTo: document.body,
    props: { sessions: [session(files)], open: { sessionId: null, messageId: null, revising: false }, showList: true } as never,
  })
  await flushPromises()
  return w
}

it('opens a PDF with the system viewer, and shows an image, a text or what is known of a file in the panel', async () => {
  shell.handlers.set('plugin:opener|open_path', () => null)
  const w = await panelWith([
    { name: '报告.pdf', type: 'application/pdf', filePath: '/home/w/报告.pdf', size: 10 },
    { name: '截图.png', type: 'image/png', mediaKind: 'image', dataUrl: 'data:image/png;base64,AA==', size: 3 },
    { name: '笔记.md', type: 'text/markdown', content: '清晨的山', size: 12 },
    { name: '旧.zip', type: 'application/zip', size: 9 },
  ])
  const click = async (name: string) => {
    const row = w.findAll('.cq-artifact-panel__list li').find((li) => li.find('.cq-artifact-panel__name').text() === name)!
    await row.trigger('click')
    await flushPromises()
  }
  await click('报告.pdf')
  expect(shell.calls.filter((c) => c.cmd === 'plugin:opener|open_path').map((c) => c.args)).toEqual([{ path: '/home/w/报告.pdf' }])
  expect(toasts.map((t) => t.text)).toContain('已打开 PDF 文件')
  await click('截图.png')
  expect(w.find('[data-testid=artifact-file-image]').attributes('src')).toBe('data:image/png;base64,AA==')
  await w.findAll('button').find((b) => b.text() === '返回')!.trigger('click')
  await click('笔记.md')
  expect(w.find('[data-testid=artifact-file-text]').text()).toBe('清晨的山')
  await w.findAll('button').find((b) => b.text() === '返回')!.trigger('click')
  await click('旧.zip')
  expect(w.find('[data-testid=artifact-file-metadata]').text()).toContain('该文件只有元数据记录')
  w.unmount()
})

it('a PDF without a local path says so', async () => {
  const w = await panelWith([{ name: 'a.pdf', type: 'application/pdf', dataUrl: 'data:application/pdf;base64,AA==' }])
  await w.find('.cq-artifact-panel__list li').trigger('click')
  await flushPromises()
  expect(toasts.map((t) => t.text)).toContain('这个 PDF 没有可打开的本地路径')
  w.unmount()
})
