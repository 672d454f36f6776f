import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { toasts } from '../../shell/toast'
import { useEditorStore } from '../stores/editor'
import { useFileBrowserStore } from '../stores/fileBrowser'
import { useWorkspaceStore } from '../stores/workspace'
import { useUIStore } from '../stores/ui'
import { installFakeShell } from '../../shell/testShell'
import { insertNewlineAndIndent } from '@codemirror/commands'
import { runScopeHandlers } from '@codemirror/view'
import { imageUpload } from '../../services/images/upload'
import MarkdownEditor from './MarkdownEditor.vue'

const uploads = vi.hoisted(() => ({ files: vi.fn(), folder: vi.fn(), clipboard: vi.fn() }))
vi.mock('../../services/images/upload', async (original) => ({
  ...(await original<typeof import('../../services/images/upload')>()),
  uploadImageFiles: uploads.files,
  importDroppedFolder: uploads.folder,
  uploadClipboardImage: uploads.clipboard,
}))

// What a paste or drop carries, in the shape the browser gives it.
function transfer(files: File[], text = '', folder?: object) {
  const items = [
    ...files.map((file) => ({ kind: 'file', getAsFile: () => file, webkitGetAsEntry: () => ({ isDirectory: false, isFile: true }) })),
    ...(folder ? [{ kind: 'file', getAsFile: () => null, webkitGetAsEntry: () => folder }] : []),
    ...(text ? [{ kind: 'string', getAsFile: () => null }] : []),
  ]
  return { items, files, types: [...(items.some((i) => i.kind === 'file') ? ['Files'] : []), ...(text ? ['text/plain'] : [])], getData: (t: string) => (t === 'text/plain' ? text : '') }
}

function fire(target: Element, type: 'paste' | 'drop', data: object): Event {
  const event = new Event(type, { bubbles: true, cancelable: true })
  Object.defineProperty(event, type === 'paste' ? 'clipboardData' : 'dataTransfer', { value: data })
  Object.defineProperty(event, 'clientX', { value: 0 })
  Object.defineProperty(event, 'clientY', { value: 0 })
  target.dispatchEvent(event)
  return event
}

// The upload's code loads with the first upload: a started one has reached the uploader after this.
const uploadsSettled = () => new Promise((resolve) => setTimeout(resolve, 0))

let wrapper: VueWrapper

// jsdom measures no layout; the view asks for it when it scrolls the cursor into view.
beforeAll(() => {
  const empty = { length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }
  Range.prototype.getClientRects = () => empty as unknown as DOMRectList
  Range.prototype.getBoundingClientRect = () => new DOMRect()
})
let content: Element

beforeEach(() => {
  setActivePinia(createPinia())
  toasts.splice(0)
  uploads.files.mockReset()
  uploads.folder.mockReset()
  uploads.clipboard.mockReset()
  wrapper = mount(MarkdownEditor, { attachTo: document.body })
  content = wrapper.element.querySelector('.cm-content')!
})
afterEach(() => wrapper.unmount())

describe('images pasted or dropped onto the editor', () => {
  it('hands pasted files to the uploader instead of pasting', async () => {
    const shot = new File([new Uint8Array(3)], 'shot.png', { type: 'image/png' })
    const event = fire(content, 'paste', transfer([shot], 'shot.png'))
    expect(event.defaultPrevented).toBe(true)
    await vi.waitFor(() => expect(uploads.files).toHaveBeenCalledWith([shot], useEditorStore()))
    expect(useEditorStore().getContent()).toBe('')
  })

  it('while an upload runs, a paste with files is not intercepted', async () => {
    imageUpload.busy = true
    try {
      const shot = new File([new Uint8Array(3)], 'shot.png', { type: 'image/png' })
      fire(content, 'paste', transfer([shot], 'words'))
      await uploadsSettled()
      expect(uploads.files).not.toHaveBeenCalled()
      expect(useEditorStore().getContent()).toBe('words')
    } finally {
      imageUpload.busy = false
    }
  })

  it('in the desktop shell, asks the shell for an image when a paste carries nothing', async () => {
    fire(content, 'paste', transfer([]))
    await uploadsSettled()
    expect(uploads.clipboard).not.toHaveBeenCalled()
    const shell = installFakeShell()
    try {
      fire(content, 'paste', transfer([], 'words'))
      await uploadsSettled()
      expect(uploads.clipboard).not.toHaveBeenCalled()
      fire(content, 'paste', transfer([]))
      await vi.waitFor(() => expect(uploads.clipboard).toHaveBeenCalledWith(useEditorStore()))
    } finally {
      shell.uninstall()
    }
  })

  it('hands dropped files, or a dropped folder, to the uploader', async () => {
    const pic = new File([new Uint8Array(3)], 'pic.jpg', { type: 'image/jpeg' })
    expect(fire(content, 'drop', transfer([pic])).defaultPrevented).toBe(true)
    await vi.waitFor(() => expect(uploads.files).toHaveBeenCalledWith([pic], useEditorStore()))

    const folder = { name: 'post', isDirectory: true, isFile: false, createReader: () => ({}) }
    fire(content, 'drop', transfer([], '', folder))
    await vi.waitFor(() => expect(uploads.folder).toHaveBeenCalledWith(folder, useEditorStore()))
  })

  it.each([
    ['no file or folder open', null, true],
    ['a folder open', '/p', false],
  ])('pasted text with a relative image, %s: warns %s', async (_label, root, warns) => {
    useWorkspaceStore().projectRoot = root
    expect(useFileBrowserStore().currentDirectory).toBe(root)
    fire(content, 'paste', transfer([], '![](img/a.png)'))
    expect(toasts.map((t) => t.text)).toEqual(
      warns ? ['检测到相对路径图片；若需显示，请直接打开原始 Markdown 文件，或先选择图片所在目录后再粘贴。'] : [],
    )
    await uploadsSettled()
    expect(uploads.files).not.toHaveBeenCalled()
  })
})

describe('date shortcut while typing', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['Date'], now: new Date(2026, 2, 18, 10) }))
  afterEach(() => vi.useRealTimers())

  const type = (text: string, userEvent = 'input.type') => {
    const view = useEditorStore().getEditorView()!
    view.dispatch({ ...view.state.replaceSelection(text), userEvent })
  }

  it.each([
    ['a blank', () => type(' '), '约 2026-03-19 '],
    ['a comma', () => type('，'), '约 2026-03-19，'],
    ['Enter', () => insertNewlineAndIndent(useEditorStore().getEditorView()!), '约 2026-03-19\n'],
  ])('after %s, @明天 becomes the date and the cursor stays after the delimiter', (_label, press, expected) => {
    useEditorStore().importContent('约 @明天')
    useEditorStore().getEditorView()!.dispatch({ selection: { anchor: '约 @明天'.length } })
    press()
    expect(useEditorStore().getContent()).toBe(expected)
    expect(useEditorStore().getSelectionRange()?.head).toBe(expected.length)
  })

  it.each([
    ['a pasted blank', 'input.paste'],
    ['a blank while composing', 'input.type.compose'],
  ])('%s leaves @明天 alone', (_label, userEvent) => {
    useEditorStore().importContent('@明天')
    useEditorStore().getEditorView()!.dispatch({ selection: { anchor: 3 } })
    type(' ', userEvent)
    expect(useEditorStore().getContent()).toBe('@明天 ')
  })
})

describe('the find panel, loaded when first opened', () => {
  const query = () => document.querySelector<HTMLInputElement>('[data-testid="find-panel"] input[aria-label="查找"]')
  const modF = () => runScopeHandlers(useEditorStore().getEditorView()!, new KeyboardEvent('keydown', { key: 'f', ctrlKey: true }), 'editor')

  it.each([
    ['Mod-f with a word selected searches it', 'cat dog cat', [0, 3], modF, 'cat', 2],
    ['Mod-f with lines selected opens empty', 'cat\ndog', [0, 7], modF, '', 0],
    ['a search asked for elsewhere searches its word', 'cat dog dog', [0, 0], () => useUIStore().requestEditorSearch('dog'), 'dog', 2],
  ])('%s', async (_label, text, [from, to], open, expected, marks) => {
    useEditorStore().importContent(text)
    useEditorStore().getEditorView()!.dispatch({ selection: { anchor: from, head: to } })
    open()
    await vi.waitFor(() => expect(query()?.value).toBe(expected), { timeout: 20_000 })
    await vi.waitFor(() => expect(content.querySelectorAll('.cm-searchMatch').length).toBe(marks), { timeout: 20_000 })
    expect(document.activeElement).toBe(query())
  })
})
