import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { toasts } from '../../shell/toast'
import { rootViewRequest } from '../../shell/rootView'
import { EditorView } from '@codemirror/view'
import { undo } from '@codemirror/commands'
import { createEditorState } from '../codemirror/editorSetup'
import { loadIntoView } from '../codemirror/viewLoader'
import { answerQuestion, questions } from '../documents/question'
import { addPrefix, storage } from '../../shell/storage'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { provideViewLoader, useEditorStore } from './editor'
import { LAST_FILE_KEY, useFileBrowserStore } from './fileBrowser'
import { useUnsavedStore } from './unsaved'
import { WORKSPACE_ROOT_KEY, useWorkspaceStore } from './workspace'

let shell: FakeShell

const lastToast = () => toasts[toasts.length - 1]?.text

function type(text: string) {
  useEditorStore().importContent(text)
  useUnsavedStore().updateCurrentContent(text)
}

async function openProject(files: Record<string, string>, dirs: string[] = []) {
  shell.dirs.add('/p')
  for (const d of dirs) shell.dirs.add(d)
  for (const [path, text] of Object.entries(files)) shell.files.set(path, text)
  const browser = useFileBrowserStore()
  await browser.setCurrentDirectory('/p')
  return browser
}

// As the editor page hands it over with its view.
provideViewLoader(loadIntoView)

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  toasts.splice(0)
  shell = installFakeShell()
})

afterEach(() => {
  shell.uninstall()
  vi.useRealTimers()
})

describe('documents and folders', () => {
  it('opens a folder as the project, lists it and remembers it', async () => {
    const browser = await openProject({ '/p/b.md': '', '/p/a.md': '', '/p/x.png': '' }, ['/p/img'])
    expect(browser.files.map((f) => f.name)).toEqual(['img', 'a.md', 'b.md'])
    expect(localStorage.getItem(WORKSPACE_ROOT_KEY)).toBe('/p')
    expect(shell.calls.find((c) => c.cmd === 'workspace_open')?.args).toEqual({ root: '/p' })
  })

  it('keeps a folder usable when the core has no workspace yet, and says so', async () => {
    shell.failing.set('workspace_open', 'workspace_open: 尚未实现')
    const browser = await openProject({ '/p/a.md': 'x' })
    expect(browser.currentDirectory).toBe('/p')
    expect(browser.files.map((f) => f.name)).toEqual(['a.md'])
    expect(toasts.some((t) => t.text === 'workspace_open: 尚未实现')).toBe(true)
  })

  it('fails to open a folder for any other workspace error', async () => {
    shell.dirs.add('/p')
    shell.failing.set('workspace_open', '打开工作空间失败: denied')
    await expect(useWorkspaceStore().openProject('/p')).rejects.toThrow('打开工作空间失败: denied')
    expect(useWorkspaceStore().projectRoot).toBeNull()
  })

  it('opens a file, tracks edits and saves them', async () => {
    const browser = await openProject({ '/p/a.md': '# A' })
    await browser.openFileByPath('/p/a.md')
    expect(useEditorStore().getContent()).toBe('# A')
    expect(useUnsavedStore().hasUnsavedChanges).toBe(false)
    type('# A\nmore')
    expect(useUnsavedStore().hasUnsavedChanges).toBe(true)
    const saved = vi.fn()
    window.addEventListener('cq:file-saved', saved)
    expect(await browser.saveFile()).toBe(true)
    window.removeEventListener('cq:file-saved', saved)
    expect(shell.files.get('/p/a.md')).toBe('# A\nmore')
    expect(useUnsavedStore().hasUnsavedChanges).toBe(false)
    expect((saved.mock.calls[0][0] as CustomEvent).detail).toEqual({ filePath: '/p/a.md' })
  })

  it('counts every save, save-as and auto-save of the document in the day\'s statistics', async () => {
    const { getTodayProgress } = await import('../stats/dailyProgress')
    const browser = await openProject({ '/p/a.md': 'a', '/p/b.md': 'b' })
    await browser.openFileByPath('/p/a.md')
    const before = (await getTodayProgress()).saveCount
    type('a2')
    await browser.saveFile()
    type('a3')
    await browser.autoSaveIfNeeded({ reason: 'editor-blur' })
    shell.dialogAnswers.push('/p/c.md')
    await browser.saveFileAs()
    shell.failing.set('plugin:fs|write_text_file', 'disk full')
    type('a4')
    await browser.saveFile()
    expect((await getTodayProgress()).saveCount).toBe(before + 3)
  })

  it('auto-saves before switching files, and stays when that fails', async () => {
    const browser = await openProject({ '/p/a.md': 'a', '/p/b.md': 'b' })
    await browser.openFileByPath('/p/a.md')
    type('a2')
    await browser.openFileByPath('/p/b.md')
    expect(shell.files.get('/p/a.md')).toBe('a2')
    expect(browser.currentFilePath).toBe('/p/b.md')

    type('b2')
    shell.failing.set('plugin:fs|write_text_file', 'disk full')
    await browser.openFileByPath('/p/a.md')
    expect(browser.currentFilePath).toBe('/p/b.md')
    expect(useEditorStore().getContent()).toBe('b2')
    expect(lastToast()).toBe('自动保存失败')
    expect(browser.lastAutoSaveFailed).toBe(true)
  })

  it('opens imported text as a new unsaved document after saving the open file, never over it', async () => {
    const browser = await openProject({ '/p/a.md': 'a' })
    await browser.openFileByPath('/p/a.md')
    type('a2')
    expect(await browser.openTextAsNewDocument('# Imported')).toBe(true)
    expect(shell.files.get('/p/a.md')).toBe('a2')
    expect(browser.currentFilePath).toBeNull()
    expect(useEditorStore().getContent()).toBe('# Imported')
    expect(useUnsavedStore().hasUnsavedChanges).toBe(true)

    // The imported text is in no file yet: leaving it is asked first.
    const reopening = browser.openFileByPath('/p/a.md')
    await vi.waitFor(() => expect(questions.current?.title).toBe('当前内容尚未保存'))
    answerQuestion('discard')
    await reopening
    type('a3')
    shell.failing.set('plugin:fs|write_text_file', 'disk full')
    expect(await browser.openTextAsNewDocument('# Other')).toBe(false)
    expect(browser.currentFilePath).toBe('/p/a.md')
    expect(useEditorStore().getContent()).toBe('a3')
  })

  it('lets a window close after saving, and asks first when the save failed', async () => {
    const browser = await openProject({ '/p/a.md': 'a' })
    await browser.openFileByPath('/p/a.md')
    const ask = vi.fn(async () => false)
    type('a2')
    expect(await browser.readyToClose(ask)).toBe(true)
    expect(shell.files.get('/p/a.md')).toBe('a2')
    expect(ask).not.toHaveBeenCalled()

    type('a3')
    shell.failing.set('plugin:fs|write_text_file', 'disk full')
    expect(await browser.readyToClose(ask)).toBe(false)
    expect(ask).toHaveBeenCalledWith('自动保存失败，关闭窗口将丢失未保存的修改。仍要关闭吗？')
    ask.mockResolvedValueOnce(true)
    expect(await browser.readyToClose(ask)).toBe(true)
    ask.mockRejectedValueOnce(new Error('no dialog'))
    expect(await browser.readyToClose(ask)).toBe(false)
  })

  it('saves an edit made just before switching files, before the editor reported it', async () => {
    const browser = await openProject({ '/p/a.md': 'a', '/p/b.md': 'b' })
    await browser.openFileByPath('/p/a.md')
    useEditorStore().importContent('a typed')
    await browser.openFileByPath('/p/b.md')
    expect(shell.files.get('/p/a.md')).toBe('a typed')
    expect(browser.currentFilePath).toBe('/p/b.md')
  })

  it('shows the file opened last when two opens overlap', async () => {
    const browser = await openProject({ '/p/a.md': 'a', '/p/b.md': 'b' })
    let releaseA = () => {}
    shell.handlers.set('plugin:fs|read_text_file', ({ path }) =>
      path === '/p/a.md' ? new Promise((resolve) => (releaseA = () => resolve('a'))) : shell.files.get(String(path)),
    )
    const openA = browser.openFileByPath('/p/a.md')
    await browser.openFileByPath('/p/b.md')
    releaseA()
    await openA
    expect(browser.currentFilePath).toBe('/p/b.md')
    expect(useEditorStore().getContent()).toBe('b')
  })

  it('keeps the document unsaved when it changes while being written', async () => {
    const browser = await openProject({ '/p/a.md': 'a' })
    await browser.openFileByPath('/p/a.md')
    type('a2')
    shell.handlers.set('plugin:fs|write_text_file', ({ path, data }) => {
      shell.files.set(String(path), String(data))
      type('a3')
      return null
    })
    expect(await browser.saveFile()).toBe(true)
    expect(shell.files.get('/p/a.md')).toBe('a2')
    expect(useUnsavedStore().hasUnsavedChanges).toBe(true)
    shell.handlers.delete('plugin:fs|write_text_file')
    expect(await browser.autoSaveIfNeeded({ reason: 'switch-file' })).toBe(true)
    expect(shell.files.get('/p/a.md')).toBe('a3')
    expect(useUnsavedStore().hasUnsavedChanges).toBe(false)
  })

  it('a save that finishes after the open file was renamed marks nothing: the edits go to the new name', async () => {
    const browser = await openProject({ '/p/a.md': 'a' })
    await browser.openFileByPath('/p/a.md')
    type('a2')
    let release = () => {}
    shell.handlers.set('plugin:fs|write_text_file', ({ path, data }) => new Promise((resolve) => (release = () => resolve(shell.files.set(String(path), String(data)) && null))))
    const saving = browser.saveFile()
    await vi.waitFor(() => expect(shell.calls.some((c) => c.cmd === 'plugin:fs|write_text_file')).toBe(true))
    expect(await browser.renameEntry('/p/a.md', 'c')).toBe('/p/c.md')
    release()
    await saving
    shell.handlers.delete('plugin:fs|write_text_file')
    expect(useUnsavedStore().hasUnsavedChanges).toBe(true)
    expect(await browser.autoSaveIfNeeded({ reason: 'editor-blur' })).toBe(true)
    expect(shell.files.get('/p/c.md')).toBe('a2')
  })

  it('opens a new editor window labelled by the time', async () => {
    shell.handlers.set('plugin:webview|create_webview_window', () => null)
    await useFileBrowserStore().newFile()
    const options = shell.calls.find((c) => c.cmd === 'plugin:webview|create_webview_window')?.args.options as Record<string, unknown>
    expect(options.label).toMatch(/^editor-\d+$/)
    expect(options.url).toBe(`/?newFile=true&sid=${options.label}`)
    expect(options).toMatchObject({ title: '', width: 1400, height: 900, center: true, resizable: true, backgroundColor: '#121214', focus: true })
  })

  it('falls back to a blank document when no window opens, saving the open file first', async () => {
    const browser = await openProject({ '/p/a.md': 'a' })
    await browser.openFileByPath('/p/a.md')
    shell.failing.set('plugin:webview|create_webview_window', 'no window')
    type('a2')
    shell.failing.set('plugin:fs|write_text_file', 'disk full')
    await browser.newFile()
    expect(browser.currentFilePath).toBe('/p/a.md')
    expect(useEditorStore().getContent()).toBe('a2')
    shell.failing.delete('plugin:fs|write_text_file')
    await browser.newFile()
    expect(shell.files.get('/p/a.md')).toBe('a2')
    expect(browser.currentFilePath).toBeNull()
    expect(useEditorStore().getContent()).toBe('')
    expect(lastToast()).toBe('已新建空白文件')
  })

  it.each([
    ['a missing folder, silently', 'No such file or directory (os error 2): /p/x', undefined],
    ['any other failure, with a toast', 'Permission denied (os error 13)', '读取文件夹失败'],
  ])('lists nothing for %s', async (_, failure, toastText) => {
    shell.failing.set('plugin:fs|read_dir', failure)
    expect(await useFileBrowserStore().listDirectory('/p/x')).toEqual([])
    expect(lastToast()).toBe(toastText)
  })

  it('shares one running auto-save between callers', async () => {
    const browser = await openProject({ '/p/a.md': 'a' })
    await browser.openFileByPath('/p/a.md')
    type('changed')
    const writes = () => shell.calls.filter((c) => c.cmd === 'plugin:fs|write_text_file').length
    const [one, two] = await Promise.all([browser.autoSaveIfNeeded({ reason: 'window-blur' }), browser.autoSaveIfNeeded({ reason: 'editor-blur' })])
    expect([one, two]).toEqual([true, true])
    expect(writes()).toBe(1)
  })

  it('does nothing when the open file is opened again', async () => {
    const browser = await openProject({ '/p/a.md': 'a' })
    await browser.openFileByPath('/p/a.md')
    const reads = shell.calls.length
    await browser.openFileByPath('/p/a.md/')
    expect(shell.calls.length).toBe(reads)
  })

  it('reports a missing file and re-reads the folder', async () => {
    const browser = await openProject({})
    await browser.openFileByPath('/p/gone.md')
    expect(lastToast()).toBe('文件不存在或已被移动，已刷新列表')
    expect(browser.currentFilePath).toBeNull()
  })

  it('does not make a loose file folder a project, but follows one that is', async () => {
    const browser = await openProject({ '/p/a.md': '' })
    shell.dirs.add('/loose')
    shell.files.set('/loose/x.md', 'x')
    await browser.openFileByPath('/loose/x.md')
    expect(browser.currentDirectory).toBe('/p')
    shell.dirs.add('/proj')
    shell.dirs.add('/proj/.caldor')
    shell.files.set('/proj/y.md', 'y')
    await browser.openFileByPath('/proj/y.md')
    expect(browser.currentDirectory).toBe('/proj')
  })

  it('creates files with unique names and opens them', async () => {
    const browser = await openProject({ '/p/notes.md': '', '/p/notes (2).md': '' })
    expect(await browser.createFileAtDirectory('/p', 'notes')).toBe('/p/notes (3).md')
    expect(browser.currentFilePath).toBe('/p/notes (3).md')
    expect(browser.files.map((f) => f.name)).toContain('notes (3).md')
    expect(await browser.createFolderAtDirectory('/p', ' ')).toBeNull()
    expect(lastToast()).toBe('文件夹名不可为空')
  })

  it('creates the Caldora folder in the home directory for a quick new file', async () => {
    const browser = useFileBrowserStore()
    expect(await browser.createQuickNewFileInContentManager()).toBe('/home/writer/Caldora/未命名文档.md')
    expect(browser.currentDirectory).toBe('/home/writer/Caldora')
  })

  it('renames the open file and follows it; its own name changes nothing', async () => {
    const browser = await openProject({ '/p/a.md': 'a', '/p/b.md': 'b' })
    await browser.openFileByPath('/p/a.md')
    expect(await browser.renameEntry('/p/a.md', 'a')).toBe('/p/a.md')
    expect(shell.calls.some((c) => c.cmd === 'plugin:fs|rename')).toBe(false)
    expect(await browser.renameEntry('/p/a.md', 'b')).toBe('/p/b (2).md')
    expect(browser.currentFilePath).toBe('/p/b (2).md')
    expect(shell.files.get('/p/b (2).md')).toBe('a')
  })

  it('empties the editor when the folder holding the open file is deleted', async () => {
    const browser = await openProject({ '/p/sub/a.md': 'text' }, ['/p/sub'])
    await browser.openFileByPath('/p/sub/a.md')
    expect(await browser.deleteEntry('/p/sub', { isDirectory: true })).toBe(true)
    expect(browser.currentFilePath).toBeNull()
    expect(useEditorStore().getContent()).toBe('')
    expect(lastToast()).toBe('文件夹已移到回收站')
    expect(shell.trashed).toEqual(['/p/sub'])
    expect(shell.calls.some((c) => c.cmd === 'plugin:fs|remove')).toBe(false)
  })

  it.each([
    ['cancel', false, true],
    ['confirm', true, false],
  ])('where the trash fails, asks again that it cannot be undone (%s)', async (answer, deleted, kept) => {
    const browser = await openProject({ '/p/a.md': 'a' })
    shell.failing.set('plugin:fs|trash', 'failed to move path to the trash: /p/a.md: Unable to find or create trash directory')
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const deleting = browser.deleteEntry('/p/a.md')
    await vi.waitFor(() => expect(questions.current).not.toBeNull())
    const asked = questions.current!
    expect(asked.title).toBe('无法移到回收站')
    expect(asked.text).toContain('要永久删除吗？此操作无法撤销。')
    expect(asked.buttons.map((b) => b.label.trim())).toEqual(['取消', '永久删除'])
    answerQuestion(answer)
    expect(await deleting).toBe(deleted)
    expect(shell.files.has('/p/a.md')).toBe(kept)
    if (deleted) expect(lastToast()).toBe('文件已永久删除')
  })

  it('follows the open file and the root when folders move', async () => {
    const browser = await openProject({ '/p/sub/a.md': 'text' }, ['/p/sub', '/p/dest'])
    await browser.openFileByPath('/p/sub/a.md')
    shell.handlers.set('fs_move_entry_to_dir', ({ src, destDir }) => `${destDir}/${String(src).split('/').pop()}`)
    expect(await browser.moveEntryToDirectory('/p/sub', '/p/dest', { isDirectory: true })).toEqual({ newPath: '/p/dest/sub' })
    expect(browser.currentFilePath).toBe('/p/dest/sub/a.md')
    expect(shell.calls.find((c) => c.cmd === 'fs_move_entry_to_dir')?.args).toEqual({ src: '/p/sub', destDir: '/p/dest', isDirectory: true, scope: '/p' })
    shell.dirs.add('/q')
    await browser.moveEntryToDirectory('/p', '/q', { isDirectory: true })
    expect(browser.currentDirectory).toBe('/q/p')
    shell.dirs.add('/r')
    shell.failing.set('workspace_open', 'permission denied')
    expect(await browser.moveEntryToDirectory('/q/p', '/r', { isDirectory: true })).toEqual({ newPath: '/r/p' })
    expect(toasts.map((t) => t.text)).toContain('打开文件夹失败')
    shell.failing.delete('workspace_open')
    shell.failing.set('fs_move_entry_to_dir', 'fs_move_entry_to_dir: 尚未实现')
    await expect(browser.moveEntryToDirectory('/q/p/x', '/q')).rejects.toThrow('fs_move_entry_to_dir: 尚未实现')
  })

  it('re-reads the folder once for a burst of changes, and once more at its end', async () => {
    const browser = await openProject({ '/p/a.md': '' })
    vi.useFakeTimers()
    const listings = () => shell.calls.filter((c) => c.cmd === 'plugin:fs|read_dir').length
    const before = listings()
    browser.resyncFromDisk('workspace-event')
    await vi.advanceTimersByTimeAsync(300)
    shell.files.set('/p/new.md', '')
    browser.resyncFromDisk('workspace-event')
    await vi.advanceTimersByTimeAsync(100)
    expect(listings()).toBe(before + 1)
    await vi.advanceTimersByTimeAsync(1000)
    expect(listings()).toBe(before + 2)
    expect(browser.files.map((f) => f.name)).toContain('new.md')
  })

  it('re-reads the folder when the core reports a change on disk', async () => {
    const browser = await openProject({ '/p/a.md': '' })
    const refreshed = vi.fn()
    window.addEventListener('cq:content-tree-refresh', refreshed)
    shell.files.set('/p/b.md', '')
    shell.emit('caldor://file-changed', { path: 'b.md', kind: 'created_or_modified' })
    await vi.waitFor(() => expect(browser.files.map((f) => f.name)).toEqual(['a.md', 'b.md']))
    expect((refreshed.mock.calls[0]![0] as CustomEvent).detail).toEqual({ rootDir: '/p' })
    window.removeEventListener('cq:content-tree-refresh', refreshed)
  })

  it('opens the first Markdown document of a file-opened event', async () => {
    shell.dirs.add('/a')
    shell.files.set('/a/my notes.md', 'hello')
    const browser = useFileBrowserStore()
    await browser.handleOpenedDocuments(['file:///a/b.txt', 'file:///a/my%20notes.md'])
    expect(browser.currentFilePath).toBe('/a/my notes.md')
    expect(useEditorStore().getContent()).toBe('hello')
    expect(rootViewRequest.value?.view).toBe('editor')
  })

  it('takes the text of a handed document already being read instead of reading it again', async () => {
    shell.dirs.add('/a')
    shell.files.set('/a/x.md', 'on disk')
    const browser = useFileBrowserStore()
    await browser.handleOpenedDocuments(['file:///a/x.md'], Promise.resolve('read early'))
    expect(useEditorStore().getContent()).toBe('read early')
    expect(browser.currentFilePath).toBe('/a/x.md')
    expect(shell.calls.some((c) => c.cmd === 'plugin:fs|read_text_file')).toBe(false)

    // An early read that failed is reported as any failed open.
    vi.spyOn(console, 'error').mockImplementation(() => {})
    shell.files.set('/a/y.md', 'y')
    await browser.handleOpenedDocuments(['file:///a/y.md'], Promise.reject(new Error('denied')))
    expect(browser.currentFilePath).toBe('/a/x.md')
    expect(lastToast()).toBe('打开文件失败')
  })

  it('leaves the root view alone when a file-opened event holds no Markdown document', async () => {
    const before = rootViewRequest.value
    await useFileBrowserStore().handleOpenedDocuments(['file:///a/b.txt'])
    expect(rootViewRequest.value).toBe(before)
  })

  it('writes layout history into its own folder and refuses a file in its place', async () => {
    const browser = await openProject({})
    expect(await browser.saveMarkdownToLayoutHistoryDirectory('排版', 'x')).toBe('/p/排版记录/排版.md')
    expect(await browser.saveMarkdownToLayoutHistoryDirectory('排版', 'y')).toBe('/p/排版记录/排版 (2).md')
    shell.dirs.add('/r')
    shell.files.set('/r/排版记录', '')
    await expect(browser.saveMarkdownToLayoutHistoryDirectory('z', 'z', { rootDir: '/r' })).rejects.toThrow('无法创建目录：存在同名文件 排版记录')
  })
})

describe('documents shown in an editor view', () => {
  // The editor measures text ranges, which the test document has no layout for.
  const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList
  Range.prototype.getClientRects ??= emptyRects
  Range.prototype.getBoundingClientRect ??= () => new DOMRect()
  let view: EditorView
  let onChange: () => void = () => {}
  beforeEach(() => {
    view = new EditorView({
      parent: document.body,
      state: createEditorState('', false, { onDocChanged: () => onChange(), openFind() {}, formatDocument() {} }),
    })
    useEditorStore().setEditorView(view)
  })
  afterEach(() => {
    onChange = () => {}
    view.destroy()
    while (questions.current) answerQuestion(null)
  })
  const edit = (text: string) => view.dispatch({ changes: { from: view.state.doc.length, insert: text } })
  const question = async () => {
    for (let i = 0; i < 50 && !questions.current; i++) await new Promise((r) => setTimeout(r, 0))
    return questions.current
  }

  it('never writes the next file\'s text into the file being left, whatever saves while it loads', async () => {
    const browser = await openProject({ '/p/a.md': '# A', '/p/b.md': '# B' })
    await browser.openFileByPath('/p/a.md')
    // An auto-save landing on the load itself, as the editor's blur did in the window.
    const saves: Promise<boolean>[] = []
    onChange = () => saves.push(browser.autoSaveIfNeeded({ reason: 'editor-blur' }))
    await browser.openFileByPath('/p/b.md')
    await Promise.all(saves)
    expect(saves.length).toBeGreaterThan(0)
    expect(shell.files.get('/p/a.md')).toBe('# A')
    expect(shell.files.get('/p/b.md')).toBe('# B')
    expect(useUnsavedStore().hasUnsavedChanges).toBe(false)
    expect(shell.calls.filter((c) => c.cmd === 'plugin:fs|write_text_file')).toEqual([])
  })

  it('keeps undo inside each document', async () => {
    const browser = await openProject({ '/p/a.md': 'a', '/p/b.md': 'b' })
    await browser.openFileByPath('/p/a.md')
    edit(' typed')
    await browser.openFileByPath('/p/b.md')
    expect(shell.files.get('/p/a.md')).toBe('a typed')
    undo(view)
    undo(view)
    expect(view.state.doc.toString()).toBe('b')
    edit('!')
    expect(undo(view)).toBe(true)
    expect(view.state.doc.toString()).toBe('b')
  })

  it('asks before a window closes on a new document with text, and not when it is empty', async () => {
    const browser = useFileBrowserStore()
    const ask = vi.fn(async () => false)
    expect(await browser.readyToClose(ask)).toBe(true)
    edit('draft never saved')
    expect(await browser.readyToClose(ask)).toBe(false)
    expect(ask).toHaveBeenCalledWith('当前内容尚未保存为文件，关闭窗口将丢失这些内容。仍要关闭吗？')
    ask.mockResolvedValueOnce(true)
    expect(await browser.readyToClose(ask)).toBe(true)
  })

  it('never overwrites a file another program changed: quiet saves skip it, the writer chooses otherwise', async () => {
    const browser = await openProject({ '/p/a.md': 'mine' })
    await browser.openFileByPath('/p/a.md')
    shell.files.set('/p/a.md', 'theirs')
    edit(' edited')
    expect(await browser.autoSaveIfNeeded({ reason: 'editor-blur' })).toBe(false)
    expect(await browser.autoSaveIfNeeded({ reason: 'close-requested', unloading: true })).toBe(false)
    expect(shell.files.get('/p/a.md')).toBe('theirs')

    // Saving asks; cancelling keeps both.
    let saved = browser.saveFile()
    expect((await question())?.title).toBe('文件已被其他程序修改')
    answerQuestion('cancel')
    expect(await saved).toBe(false)
    expect(shell.files.get('/p/a.md')).toBe('theirs')
    expect(view.state.doc.toString()).toBe('mine edited')

    // Keeping the editor's text writes it.
    saved = browser.saveFile()
    await question()
    answerQuestion('editor')
    expect(await saved).toBe(true)
    expect(shell.files.get('/p/a.md')).toBe('mine edited')

    // Loading the disk's version drops the edits, after the writer said so.
    shell.files.set('/p/a.md', 'theirs again')
    edit('!')
    saved = browser.saveFile()
    await question()
    answerQuestion('disk')
    await saved
    expect(view.state.doc.toString()).toBe('theirs again')
    expect(useUnsavedStore().hasUnsavedChanges).toBe(false)
  })

  it('shows another program\'s newer text when the document has no edits', async () => {
    const browser = await openProject({ '/p/a.md': 'old' })
    await browser.openFileByPath('/p/a.md')
    shell.files.set('/p/a.md', 'new from elsewhere')
    browser.followDiskVersion()
    await vi.waitFor(() => expect(view.state.doc.toString()).toBe('new from elsewhere'))
    expect(useUnsavedStore().hasUnsavedChanges).toBe(false)
    expect(lastToast()).toBe('文件已被其他程序修改，已重新载入')
  })

  it('reopens the file last open in the window, when it still exists', async () => {
    const browser = await openProject({ '/p/a.md': 'a' })
    await browser.openFileByPath('/p/a.md')
    await vi.waitFor(async () => expect(await storage.get(addPrefix(LAST_FILE_KEY))).toBe('/p/a.md'))

    setActivePinia(createPinia())
    useEditorStore().setEditorView(view)
    useEditorStore().loadDocument('')
    await useFileBrowserStore().restoreLastFile()
    expect(useFileBrowserStore().currentFilePath).toBe('/p/a.md')
    expect(view.state.doc.toString()).toBe('a')

    shell.files.delete('/p/a.md')
    setActivePinia(createPinia())
    useEditorStore().setEditorView(view)
    useEditorStore().loadDocument('')
    await useFileBrowserStore().restoreLastFile()
    expect(useFileBrowserStore().currentFilePath).toBeNull()
    expect(await storage.get(addPrefix(LAST_FILE_KEY))).toBeNull()
  })

  it('a document handed to the application wins over the last file, even while it is still read', async () => {
    for (const handedFirst of [true, false]) {
      await openProject({ '/p/last.md': 'last', '/p/handed.md': 'handed' })
      await storage.set(addPrefix(LAST_FILE_KEY), '/p/last.md')
      // The handed document is read slowly: the restore runs its course meanwhile.
      let release = () => {}
      const slowRead = new Promise<void>((resolve) => (release = resolve))
      shell.handlers.set('plugin:fs|read_text_file', async ({ path }) => {
        if (path === '/p/handed.md') await slowRead
        return shell.files.get(String(path))
      })
      setActivePinia(createPinia())
      useEditorStore().setEditorView(view)
      useEditorStore().loadDocument('')
      const browser = useFileBrowserStore()
      const hand = () => browser.handleOpenedDocuments(['file:///p/handed.md'])
      const [handing, restoring] = handedFirst ? [hand(), browser.restoreLastFile()] : [browser.restoreLastFile(), hand()].reverse()
      await restoring
      release()
      await handing
      expect([handedFirst, browser.currentFilePath, view.state.doc.toString()]).toEqual([handedFirst, '/p/handed.md', 'handed'])
      shell.handlers.delete('plugin:fs|read_text_file')
    }
  })
})

describe('editor store', () => {
  function withView(doc: string) {
    const editor = useEditorStore()
    const view = new EditorView({
      parent: document.body,
      state: createEditorState(doc, false, { onDocChanged() {}, openFind() {}, formatDocument() {} }),
    })
    editor.setEditorView(view)
    return { editor, view }
  }

  it('keeps queued insertions until a view exists, then appends them once, in order', () => {
    const editor = useEditorStore()
    editor.enqueueInsertion('a')
    editor.enqueueInsertion('')
    editor.enqueueInsertion('b')
    expect(editor.applyPendingInsertions()).toBe(false)
    const { view } = withView('start ')
    expect(editor.applyPendingInsertions()).toBe(true)
    expect(editor.getContent()).toBe('start ab')
    expect(editor.applyPendingInsertions()).toBe(false)
    view.destroy()
  })

  it('clamps inserted and replaced ranges to the text', () => {
    const { editor, view } = withView('hello')
    expect(editor.insertTextAt(99, '!')).toBe(true)
    expect(editor.replaceRange(-5, 2, 'J')).toBe(true)
    expect(editor.getContent()).toBe('Jllo!')
    expect(editor.replaceRange(4, 1, '?')).toBe(true)
    expect(editor.getContent()).toBe('Jllo?!')
    expect(editor.getSelectionRange()?.head).toBe(5)
    view.destroy()
  })

  it('starts the view with text opened before it existed', () => {
    const editor = useEditorStore()
    editor.importContent('opened early')
    expect(editor.getContent()).toBe('opened early')
    expect(editor.takeInitialContent()).toBe('opened early')
  })
})

describe('text typed with no file open', () => {
  afterEach(() => {
    while (questions.current) answerQuestion(null)
  })
  const question = async () => {
    for (let i = 0; i < 50 && !questions.current; i++) await new Promise((r) => setTimeout(r, 0))
    return questions.current
  }
  async function untitledWithText() {
    const browser = await openProject({ '/p/a.md': '# A', '/p/b.md': '# B' })
    await browser.openFileByPath('/p/a.md')
    await browser.deleteEntry('/p/a.md')
    expect(browser.currentFilePath).toBeNull()
    type('刚写的一行')
    return browser
  }

  it.each([
    // [the choice, the file open after it, the editor's text, what was written]
    ['cancel', null, '刚写的一行', {}],
    [null, null, '刚写的一行', {}],
    ['discard', '/p/b.md', '# B', {}],
    ['save', '/p/b.md', '# B', { '/p/draft.md': '刚写的一行' }],
  ])('a click on another file asks first; %s', async (choice, open, text, written) => {
    const browser = await untitledWithText()
    shell.dialogAnswers.push('/p/draft.md')
    const opening = browser.openFileByPath('/p/b.md')
    const asked = await question()
    expect(asked && [asked.title, asked.buttons.map((b) => b.label.trim())]).toEqual(['当前内容尚未保存', ['取消', '不保存，直接打开', '保存并打开']])
    answerQuestion(choice)
    await opening
    expect(questions.current).toBeNull()
    expect(browser.currentFilePath).toBe(open)
    expect(useEditorStore().getContent()).toBe(text)
    for (const [path, content] of Object.entries(written)) expect(shell.files.get(path)).toBe(content)
    if (choice !== 'save') expect(shell.files.has('/p/draft.md')).toBe(false)
  })

  it('a new file is asked about first too, and a 取消 writes none', async () => {
    const browser = await untitledWithText()
    const creating = browser.createFileAtDirectory('/p', '新文章')
    await question()
    answerQuestion('cancel')
    expect(await creating).toBeNull()
    expect([...shell.files.keys()].filter((f) => f.includes('新文章'))).toEqual([])
    expect([browser.currentFilePath, useEditorStore().getContent()]).toEqual([null, '刚写的一行'])
  })

  it('a cancelled save-as keeps the text where it is', async () => {
    const browser = await untitledWithText()
    const opening = browser.openFileByPath('/p/b.md')
    await question()
    answerQuestion('save')
    await opening
    expect([browser.currentFilePath, useEditorStore().getContent()]).toEqual([null, '刚写的一行'])
  })

  it.each(['editor-blur', 'window-blur', 'visibility-hidden'] as const)('an auto-save (%s) never reports it saved', async (reason) => {
    const browser = await untitledWithText()
    expect(await browser.autoSaveIfNeeded({ reason })).toBe(false)
    expect(questions.current).toBeNull()
    type('')
    expect(await browser.autoSaveIfNeeded({ reason })).toBe(true)
  })

  it('an empty untitled document is left without a question', async () => {
    const browser = await openProject({ '/p/b.md': '# B' })
    browser.startEmptyDocument()
    await browser.openFileByPath('/p/b.md')
    expect([questions.current, browser.currentFilePath]).toEqual([null, '/p/b.md'])
  })
})
