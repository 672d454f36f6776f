import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { DOMWrapper, flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { toasts } from '../../shell/toast'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { useFileBrowserStore } from '../stores/fileBrowser'
import { useFolderTreeStore } from './folderTree'
import WorkspacePanel from './WorkspacePanel.vue'

let shell: FakeShell
let wrapper: VueWrapper | null = null

// jsdom lays nothing out: rows are found under the pointer and scrolled to by these stand-ins.
let underPointer: Element | null = null
document.elementFromPoint = () => underPointer
Element.prototype.scrollIntoView = () => {}

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  toasts.splice(0)
  shell = installFakeShell()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  shell.uninstall()
  vi.restoreAllMocks()
})

async function panelOn(files: string[], dirs: string[] = []): Promise<VueWrapper> {
  shell.dirs.add('/p')
  for (const d of dirs) shell.dirs.add(d)
  for (const f of files) shell.files.set(f, '')
  await useFileBrowserStore().setCurrentDirectory('/p')
  wrapper = mount(WorkspacePanel, { attachTo: document.body })
  await flushPromises()
  return wrapper
}
const row = (w: VueWrapper, path: string) => w.get(`[data-path="${path}"]`)
const messages = () => toasts.map((t) => t.text)
// The dialog is shown above the page, outside the panel's own element.
const dialogPart = (css = '') => new DOMWrapper(document.querySelector<HTMLElement>(`[data-testid="tree-dialog"] ${css}`.trim())!)
const dialogShown = () => document.querySelector('[data-testid="tree-dialog"]') !== null
const dialogButton = (label: string) => new DOMWrapper([...document.querySelectorAll<HTMLElement>('[data-testid="tree-dialog"] button')].find((b) => b.textContent?.trim() === label)!)

describe('dialogs', () => {
  it('a folder row creates a file inside itself; an empty name is refused first', async () => {
    const w = await panelOn(['/p/top.md'], ['/p/notes'])
    await row(w, '/p/notes').trigger('contextmenu')
    await w.findAll('[data-testid="tree-menu"] button').find((b) => b.text() === '新建文件')!.trigger('click')
    expect(dialogPart().text()).toContain('将在「p/notes」创建 Markdown 文件')
    await dialogButton('确定').trigger('click')
    expect(messages()).toContain('文件名不可为空')
    await dialogPart('input').setValue('idea')
    await dialogPart('input').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(shell.files.has('/p/notes/idea.md')).toBe(true)
    expect(dialogShown()).toBe(false)
  })

  it('renaming a file starts from its name without the Markdown ending', async () => {
    const w = await panelOn(['/p/Draft.MD'])
    await row(w, '/p/Draft.MD').get('.cq-ws__tools button').trigger('click')
    expect(w.findAll('[data-testid="tree-menu"] button').map((b) => b.text())).toEqual(['重命名', '删除'])
    await w.findAll('[data-testid="tree-menu"] button')[0]!.trigger('click')
    expect((dialogPart('input').element as HTMLInputElement).value).toBe('Draft')
    await flushPromises()
    expect(document.activeElement).toBe(dialogPart('input').element)
  })

  it('a press beside the dialog closes it and makes nothing', async () => {
    const w = await panelOn(['/p/top.md'], ['/p/notes'])
    await row(w, '/p/notes').trigger('contextmenu')
    await w.findAll('[data-testid="tree-menu"] button').find((b) => b.text() === '新建文件夹')!.trigger('click')
    await dialogPart('input').setValue('kept-out')
    // What lies under the pointer beside the dialog.
    const beside = new DOMWrapper(document.querySelector<HTMLElement>('.n-modal-scroll-content')!)
    await beside.trigger('mousedown')
    await beside.trigger('mouseup')
    await flushPromises()
    expect(dialogShown()).toBe(false)
    expect(shell.dirs.has('/p/notes/kept-out')).toBe(false)
  })

  it('deleting a folder asks with its name, then moves it to the trash and out of the tree', async () => {
    const w = await panelOn(['/p/old/a.md', '/p/keep.md'], ['/p/old'])
    await row(w, '/p/old').trigger('contextmenu')
    await w.findAll('[data-testid="tree-menu"] button').find((b) => b.text() === '删除文件夹')!.trigger('click')
    expect(dialogPart().text()).toContain('将把文件夹及其所有内容移到回收站：old')
    await dialogButton('删除').trigger('click')
    await flushPromises()
    expect(shell.dirs.has('/p/old')).toBe(false)
    expect(shell.trashed).toEqual(['/p/old'])
    expect(w.find('[data-path="/p/old"]').exists()).toBe(false)
  })
})

describe('dragging', () => {
  async function drag(w: VueWrapper, from: string, overPath: string | null, distance = 12): Promise<void> {
    underPointer = overPath ? row(w, overPath).element : document.body
    await row(w, from).get('.cq-ws__handle').trigger('mousedown', { button: 0, clientX: 10, clientY: 10 })
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 10 + distance, clientY: 10 }))
    window.dispatchEvent(new MouseEvent('mouseup', { clientX: 10 + distance, clientY: 10 }))
    await flushPromises()
  }

  beforeEach(() => {
    shell.handlers.set('fs_move_entry_to_dir', ({ src, destDir }) => {
      const to = `${destDir}/${String(src).split('/').pop()}`
      shell.files.set(to, shell.files.get(String(src)) ?? '')
      shell.files.delete(String(src))
      return to
    })
  })
  const moves = () => shell.calls.filter((c) => c.cmd === 'fs_move_entry_to_dir').map((c) => [c.args.src, c.args.destDir])

  it('a file in a sub-folder dropped on another file\'s row moves to the open folder', async () => {
    const w = await panelOn(['/p/sub/a.md', '/p/b.md'], ['/p/sub'])
    await useFolderTreeStore().toggle('/p/sub')
    await flushPromises()
    await drag(w, '/p/sub/a.md', '/p/b.md')
    expect(moves()).toEqual([['/p/sub/a.md', '/p']])
    expect(shell.files.has('/p/a.md')).toBe(true)
  })

  it.each<[string, string, string | null, number, string | null]>([
    ['a folder onto its own sub-folder is refused', '/p/sub', '/p/sub/inner', 12, '不能将文件夹移动到其自身或子目录'],
    ['a file onto its own folder does nothing', '/p/sub/a.md', '/p/sub', 12, null],
    ['a press that moves less than 10 px is no drag', '/p/sub/a.md', '/p/other', 6, null],
  ])('%s', async (_name, from, over, distance, message) => {
    const w = await panelOn(['/p/sub/a.md'], ['/p/sub', '/p/sub/inner', '/p/other'])
    await useFolderTreeStore().toggle('/p/sub')
    await flushPromises()
    await drag(w, from, over, distance)
    expect(moves()).toEqual([])
    expect(messages()).toEqual(message ? [message] : [])
  })
})

it.each<[string, string | null, string[]]>([
  ['no folder open', null, [' 尚未选择文件夹，请点击顶部图标打开 ', '选择文件夹后将在此处显示文件列表']],
  ['an empty folder', '/p', ['当前文件夹下没有 Markdown 或文本文件']],
])('empty state: %s', async (_name, folder, texts) => {
  shell.dirs.add('/p')
  if (folder) await useFileBrowserStore().setCurrentDirectory(folder)
  wrapper = mount(WorkspacePanel, { attachTo: document.body })
  await flushPromises()
  expect(wrapper.findAll('.cq-ws__empty').map((p) => p.element.textContent)).toEqual(texts)
})
