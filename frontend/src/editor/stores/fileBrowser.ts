import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { core } from '../../shell/coreCommands'
import { errorMessage, isInShell, listen } from '../../shell/ipc'
import { webview } from '../../shell/services'
import { toast } from '../../shell/toast'
import { showRootView } from '../../shell/rootView'
import { disk, isNotFoundMessage } from '../../services/disk'
import {
  baseName,
  entryNameFromInput,
  filterAndSortEntries,
  isInside,
  joinPath,
  openedDocumentPath,
  parentDir,
  renamedFileName,
  replacePrefix,
  samePath,
  uniqueFileName,
  uniqueFolderName,
  withMarkdownExtension,
  type DirEntry,
} from '../../services/names'
import { singleFlight, throttleTrailing } from '../../services/singleFlight'
import { recordSaveUsage } from '../stats/dailyProgress'
import { addPrefix, storage } from '../../shell/storage'
import { askQuestion, confirmQuestion } from '../question'
import { useEditorStore } from './editor'
import { useUnsavedStore } from './unsaved'
import { useWorkspaceStore } from './workspace'

export const LARGE_FILE_CHARS = 300000
export const FILE_SAVED_EVENT = 'cq:file-saved'
export const DISK_CHANGED_EVENT = 'caldor://file-changed'
export const CLOSE_UNSAVED_QUESTION = '自动保存失败，关闭窗口将丢失未保存的修改。仍要关闭吗？'
export const CLOSE_UNTITLED_QUESTION = '当前内容尚未保存为文件，关闭窗口将丢失这些内容。仍要关闭吗？'
export const LEAVE_UNTITLED_TITLE = '当前内容尚未保存'
export const LEAVE_UNTITLED_TEXT = ' 打开其他文件前，是否先保存当前内容？如果不保存，当前编辑的内容将会丢失。 '
export const DISK_CHANGED_TITLE = '文件已被其他程序修改'
export const DISK_RELOADED_TEXT = '文件已被其他程序修改，已重新载入'
export const TREE_REFRESH_EVENT = 'cq:content-tree-refresh'
export const LAYOUT_HISTORY_DIR = '排版记录'
/** Window-scoped key of the file open in the window. */
export const LAST_FILE_KEY = 'cq_last_file'
const RESYNC_INTERVAL_MS = 800
const PROJECT_DIR = '.caldor'
const MARKDOWN_FILTER = [{ name: 'Markdown/Text', extensions: ['md', 'markdown', 'txt'] }]

export type AutoSaveReason =
  | 'switch-file'
  | 'editor-blur'
  | 'window-blur'
  | 'visibility-hidden'
  | 'close-requested'
  | 'editor-unmount'

function announce(event: string, detail: object): void {
  window.dispatchEvent(new CustomEvent(event, { detail }))
}

/** The open folder's listing and every operation on documents and folders. */
export const useFileBrowserStore = defineStore('fileBrowser', () => {
  const workspace = useWorkspaceStore()
  const unsaved = useUnsavedStore()
  const editor = useEditorStore()
  const files = ref<DirEntry[]>([])
  const currentFilePath = ref<string | null>(null)
  /** Set when the last auto-save failed, so a closing window can ask before losing the edits. */
  const lastAutoSaveFailed = ref(false)

  const currentDirectory = () => workspace.projectRoot

  async function listDirectory(path: string): Promise<DirEntry[]> {
    try {
      return filterAndSortEntries(path, await disk.readDir(path))
    } catch (error) {
      const message = errorMessage(error)
      if (!isNotFoundMessage(message)) {
        console.warn('[FileBrowser] listDirectory failed:', message)
        toast.error('读取文件夹失败')
      }
      return []
    }
  }

  async function refreshFiles(): Promise<void> {
    const dir = currentDirectory()
    if (!dir) {
      files.value = []
      return
    }
    try {
      files.value = filterAndSortEntries(dir, await disk.readDir(dir))
    } catch (error) {
      console.error('[FileBrowser] refreshFiles failed:', errorMessage(error))
      toast.error('读取文件夹失败')
    }
  }

  async function setCurrentDirectory(path: string | null, options: { refreshFiles?: boolean } = {}): Promise<void> {
    if (path === null) await workspace.closeProject()
    else await workspace.openProject(path)
    if (options.refreshFiles ?? true) await refreshFiles()
  }

  async function selectDirectory(): Promise<void> {
    if (!disk.available()) {
      toast.error('文件夹浏览目前仅支持桌面应用')
      return
    }
    try {
      const folder = await disk.pickFolder()
      if (!folder) return
      await setCurrentDirectory(folder)
      // The folder shown chosen again: its expanded sub-folders are listed again too.
      announce(TREE_REFRESH_EVENT, { rootDir: folder })
    } catch (error) {
      console.error('[FileBrowser] selectDirectory failed:', errorMessage(error))
      toast.error('打开文件夹失败')
    }
  }

  const refreshIfInside = async (...paths: (string | null | undefined)[]) => {
    const dir = currentDirectory()
    if (dir && paths.some((p) => p && isInside(p, dir))) await refreshFiles()
  }

  const resyncTask = async () => {
    await refreshFiles()
    const dir = currentDirectory()
    if (dir) announce(TREE_REFRESH_EVENT, { rootDir: dir })
  }
  const resync = throttleTrailing(resyncTask, RESYNC_INTERVAL_MS)
  function resyncFromDisk(reason: string): void {
    void reason
    resync.call()
  }
  // The core reports every change it makes inside the project; the listing and the open file follow.
  if (isInShell()) {
    listen(DISK_CHANGED_EVENT, () => {
      resyncFromDisk('workspace-event')
      followDiskVersion()
    }).catch((error) =>
      console.warn('[FileBrowser] cannot listen for disk changes:', errorMessage(error)),
    )
  }

  // Counts the documents shown in the editor: a save that finishes after another document was
  // loaded must not mark that one as saved with the previous one's text.
  let documentGeneration = 0
  // Set when another program's newer text was found on disk and the writer has not decided yet.
  let knownDiskConflict: string | null = null

  /** Shows another document: the path and its saved text are set before the text arrives in the editor. */
  function showDocument(path: string | null, text: string): void {
    documentGeneration++
    knownDiskConflict = null
    currentFilePath.value = path
    unsaved.markSaved(text)
    editor.loadDocument(text)
  }

  async function writeCurrent(path: string): Promise<string> {
    const content = editor.getContent()
    const generation = documentGeneration
    await disk.writeText(path, content)
    if (generation === documentGeneration) {
      knownDiskConflict = null
      unsaved.markSaved(content)
      // Typing during the write is not on disk yet: the document stays unsaved.
      if (editor.getContent() !== content) unsaved.markDirty()
    }
    // Every save of the document counts in the day's statistics; counting never fails a save.
    await recordSaveUsage()
    announce(FILE_SAVED_EVENT, { filePath: path })
    return content
  }

  /** The file's text on disk when another program changed it since it was opened or saved, else null. */
  async function changedOnDisk(path: string): Promise<string | null> {
    let onDisk: string
    try {
      onDisk = await disk.readText(path)
    } catch (error) {
      // A file that is gone is written anew; one that cannot be read is left to the write to report.
      if (!isNotFoundMessage(errorMessage(error))) console.warn('[FileBrowser] reading the file before saving failed:', errorMessage(error))
      return null
    }
    return samePath(path, currentFilePath.value) && onDisk !== unsaved.lastSavedContent ? onDisk : null
  }

  /**
   * The writer decides between the disk's newer text and the editor's: true when the editor's text
   * may now be written, false when the disk's was loaded or the writer chose neither.
   */
  async function resolveDiskConflict(path: string, onDisk: string): Promise<boolean> {
    const choice = await askQuestion({
      title: DISK_CHANGED_TITLE,
      text: `「${baseName(path)}」在磁盘上已被其他程序修改，编辑器中还有未保存的修改。要保留哪一个版本？`,
      buttons: [
        { label: '取消', value: 'cancel' },
        { label: '载入磁盘上的版本', value: 'disk' },
        { label: '保留编辑器中的内容', value: 'editor', primary: true },
      ],
    })
    if (!samePath(path, currentFilePath.value)) return false
    if (choice !== 'disk' && choice !== 'editor') knownDiskConflict = path
    if (choice === 'disk') {
      showDocument(path, onDisk)
      return false
    }
    return choice === 'editor'
  }

  // Auto-saves that the writer did not start never ask; they leave a newer file on disk alone.
  const QUIET_REASONS: AutoSaveReason[] = ['editor-blur', 'window-blur', 'visibility-hidden', 'editor-unmount']

  const runAutoSave = singleFlight(async (reason: AutoSaveReason, unloading: boolean): Promise<boolean> => {
    const path = currentFilePath.value
    if (!path || !unsaved.hasUnsavedChanges || !isInShell()) return true
    try {
      // A page that goes away cannot wait for a read: the write is sent at once, unless a newer
      // file on disk is already known.
      if (unloading) {
        if (knownDiskConflict !== null && samePath(knownDiskConflict, path)) return false
        await writeCurrent(path)
        return true
      }
      const onDisk = await changedOnDisk(path)
      if (onDisk !== null) {
        if (QUIET_REASONS.includes(reason)) {
          knownDiskConflict = path
          toast.warning(`「${baseName(path)}」已被其他程序修改，未自动保存`, { id: 'cq-disk-conflict' })
          return false
        }
        if (!(await resolveDiskConflict(path, onDisk))) return !unsaved.hasUnsavedChanges && samePath(path, currentFilePath.value)
      }
      await writeCurrent(path)
      lastAutoSaveFailed.value = false
      return true
    } catch (error) {
      console.error(`[FileBrowser] auto-save (${reason}) failed:`, errorMessage(error))
      lastAutoSaveFailed.value = true
      toast.error('自动保存失败')
      return false
    }
  })
  /** Whether the untitled document holds text the writer has not saved anywhere. */
  function untitledHasText(): boolean {
    unsaved.updateCurrentContent(editor.getContent())
    return unsaved.hasUnsavedChanges && editor.getContent().trim() !== ''
  }

  /**
   * Before another document replaces an untitled one with text, the writer chooses: save it
   * (save-as), let it go, or stay. True when it may be replaced.
   */
  async function mayLeaveUntitled(): Promise<boolean> {
    if (!untitledHasText()) return true
    const choice = await askQuestion({
      title: LEAVE_UNTITLED_TITLE,
      text: LEAVE_UNTITLED_TEXT,
      buttons: [
        { label: '取消', value: 'cancel' },
        { label: ' 不保存，直接打开 ', value: 'discard' },
        { label: '保存并打开', value: 'save', primary: true },
      ],
    })
    if (choice === 'discard') {
      // Let go on purpose: the same switch does not ask a second time.
      unsaved.markSaved(editor.getContent())
      return true
    }
    if (choice === 'save') return (await saveFileAs()) && !unsaved.hasUnsavedChanges
    return false
  }

  function autoSaveIfNeeded(options: { reason?: AutoSaveReason; unloading?: boolean } = {}): Promise<boolean> {
    // An untitled document has no file: its text is never reported saved, and a switch asks first.
    if (!currentFilePath.value) {
      if ((options.reason ?? 'switch-file') === 'switch-file' && !options.unloading) return mayLeaveUntitled()
      return Promise.resolve(!untitledHasText())
    }
    if (!isInShell()) return Promise.resolve(true)
    // The editor reports edits after a pause; one made just before a switch or a close counts too.
    unsaved.updateCurrentContent(editor.getContent())
    if (!unsaved.hasUnsavedChanges) return Promise.resolve(true)
    return runAutoSave(options.reason ?? 'switch-file', options.unloading ?? false)
  }

  /**
   * Saves before the window closes. True when it may close: saved, nothing to save, or the
   * writer, asked after a failed save, accepts losing the edits.
   */
  async function readyToClose(ask: (message: string) => Promise<boolean>): Promise<boolean> {
    if (!currentFilePath.value) {
      // A new document has no file to save to: its text is only dropped when the writer says so.
      unsaved.updateCurrentContent(editor.getContent())
      if (!unsaved.hasUnsavedChanges || !editor.getContent().trim()) return true
      return ask(CLOSE_UNTITLED_QUESTION).catch(() => false)
    }
    if (await autoSaveIfNeeded({ reason: 'close-requested' })) return true
    if (!unsaved.hasUnsavedChanges) return true
    return ask(CLOSE_UNSAVED_QUESTION).catch(() => false)
  }

  /**
   * Follows a change of the open file made by another program: an unchanged document shows the new
   * text; one with edits asks which version to keep. Nothing is written without the writer's word.
   */
  const checkDiskVersion = singleFlight(async (): Promise<void> => {
    const path = currentFilePath.value
    if (!path || !isInShell()) return
    const onDisk = await changedOnDisk(path)
    if (onDisk === null) return
    unsaved.updateCurrentContent(editor.getContent())
    if (!unsaved.hasUnsavedChanges) {
      showDocument(path, onDisk)
      toast.info(DISK_RELOADED_TEXT)
      return
    }
    if (await resolveDiskConflict(path, onDisk)) await writeAfterChoice(path)
  })

  /** Opens the file's folder as the project when it lies outside the open one and already is a project. */
  async function followFileFolder(path: string): Promise<void> {
    const folder = parentDir(path)
    const open = currentDirectory()
    if (!folder || (open && isInside(path, open))) return
    // Opening a project lays out its folders; a loose file's folder is only taken when it is one already.
    if (await disk.exists(joinPath(folder, PROJECT_DIR)).catch(() => false)) await setCurrentDirectory(folder)
  }

  let openSeq = 0
  function openFileByPath(path: string): Promise<void> {
    return openPath(path, null)
  }

  /** Opens the file at `path`; `read` is its text when already being read. */
  async function openPath(path: string, read: Promise<string> | null): Promise<void> {
    if (samePath(path, currentFilePath.value)) return
    if (!disk.available()) {
      toast.error('当前环境不支持直接从磁盘打开文件')
      return
    }
    // Only the newest of overlapping opens lands; an older read finishing late would replace it.
    const seq = ++openSeq
    if (!(await autoSaveIfNeeded({ reason: 'switch-file' }))) return
    try {
      const text = await (read ?? disk.readText(path))
      if (seq !== openSeq) return
      // Text typed while the file was read belongs to the document being left: it is saved first.
      if (!(await autoSaveIfNeeded({ reason: 'switch-file' })) || seq !== openSeq) return
      if (text.length >= LARGE_FILE_CHARS) {
        toast.warning(`已打开大文件（约 ${text.length.toLocaleString()} 字符），已自动启用性能保护模式`)
      }
      showDocument(path, text)
      try {
        await followFileFolder(path)
      } catch (error) {
        console.warn('[FileBrowser] opening the file folder failed:', errorMessage(error))
      }
    } catch (error) {
      const message = errorMessage(error)
      console.error('[FileBrowser] opening a file failed:', message)
      if (isNotFoundMessage(message)) {
        resyncFromDisk('open-file-not-found')
        toast.error('文件不存在或已被移动，已刷新列表')
      } else {
        toast.error('打开文件失败')
      }
    }
  }

  function followDiskVersion(): void {
    checkDiskVersion().catch((error) => console.warn('[FileBrowser] checking the open file failed:', errorMessage(error)))
  }

  async function openFileWithDialog(): Promise<void> {
    if (!disk.available()) {
      toast.error('当前环境不支持直接从磁盘打开文件')
      return
    }
    try {
      const path = await disk.pickFile(MARKDOWN_FILTER)
      if (path) await openFileByPath(path)
    } catch (error) {
      console.error('[FileBrowser] openFileWithDialog failed:', errorMessage(error))
      toast.error('打开文件失败')
    }
  }

  async function takenNames(dir: string): Promise<string[]> {
    return (await disk.readDir(dir)).map((e) => e.name ?? '').filter(Boolean)
  }

  /** The checked entry name for a new file or folder in `dir`, or null after telling the user why not. */
  function newEntryName(dir: string, name: string, isFolder: boolean): string | null {
    if (!disk.available()) {
      toast.error('当前环境不支持写入磁盘文件')
      return null
    }
    if (!dir) {
      toast.error('请先选择文件夹')
      return null
    }
    const checked = entryNameFromInput(name, isFolder)
    if (!checked.ok) {
      toast.error(checked.message)
      return null
    }
    return checked.name
  }

  async function createFileAtDirectory(dir: string, name: string, content = ''): Promise<string | null> {
    const entryName = newEntryName(dir, name, false)
    if (entryName === null) return null
    // The new file opens at once: what the editor holds is asked about first, before anything is
    // written, so a 取消 leaves no empty file behind.
    if (!(await autoSaveIfNeeded({ reason: 'switch-file' }))) return null
    try {
      const fileName = uniqueFileName(withMarkdownExtension(entryName), await takenNames(dir))
      const path = joinPath(dir, fileName)
      await disk.writeText(path, content)
      await refreshIfInside(path)
      await openFileByPath(path)
      toast.success('文件已创建')
      return path
    } catch (error) {
      console.error('[FileBrowser] createFileAtDirectory failed:', errorMessage(error))
      toast.error('创建文件失败')
      return null
    }
  }

  async function createFileInCurrentDirectory(name: string, content = ''): Promise<string | null> {
    let dir = currentDirectory()
    if (!dir) {
      await selectDirectory()
      dir = currentDirectory()
      if (!dir) return null
    }
    return createFileAtDirectory(dir, name, content)
  }

  async function createFolderAtDirectory(dir: string, name: string): Promise<string | null> {
    const entryName = newEntryName(dir, name, true)
    if (entryName === null) return null
    try {
      const path = joinPath(dir, uniqueFolderName(entryName, await takenNames(dir)))
      await disk.mkdir(path)
      await refreshIfInside(path)
      toast.success('文件夹已创建')
      return path
    } catch (error) {
      console.error('[FileBrowser] createFolderAtDirectory failed:', errorMessage(error))
      toast.error('创建文件夹失败')
      return null
    }
  }

  async function createQuickNewFileInContentManager(): Promise<string | null> {
    if (!disk.available()) {
      toast.error('当前环境不支持写入磁盘文件')
      return null
    }
    try {
      let dir = currentDirectory()
      if (!dir) {
        dir = joinPath(await disk.homeDir(), 'Caldora')
        await disk.mkdir(dir, true).catch(() => {})
        await setCurrentDirectory(dir)
      }
      return await createFileAtDirectory(dir, '未命名文档', '')
    } catch (error) {
      console.error('[FileBrowser] quick new file failed:', errorMessage(error))
      toast.error('新建文件失败')
      return null
    }
  }

  async function renameEntry(path: string, newName: string, options: { isDirectory?: boolean } = {}): Promise<string | null> {
    if (!path) return null
    if (!disk.available()) {
      toast.error('当前环境不支持重命名磁盘文件')
      return null
    }
    if (!newName.trim()) {
      toast.error('文件名不可为空')
      return null
    }
    const dir = parentDir(path)
    if (!dir) {
      toast.error('请先选择文件夹')
      return null
    }
    const checked = options.isDirectory ? entryNameFromInput(newName, true) : renamedFileName(baseName(path), newName)
    if (!checked.ok) {
      toast.error(checked.message)
      return null
    }
    try {
      const own = baseName(path)
      const taken = (await takenNames(dir)).filter((n) => n !== own)
      const name = options.isDirectory ? uniqueFolderName(checked.name, taken) : uniqueFileName(checked.name, taken)
      const target = joinPath(dir, name)
      if (samePath(target, path)) return path
      await disk.rename(path, target)
      await refreshIfInside(path, target)
      if (currentFilePath.value && isInside(currentFilePath.value, path)) {
        currentFilePath.value = replacePrefix(currentFilePath.value, path, target)
      }
      announce(FILE_SAVED_EVENT, { filePath: target })
      toast.success('文件已重命名')
      return target
    } catch (error) {
      console.error('[FileBrowser] renameEntry failed:', errorMessage(error))
      toast.error('重命名失败')
      return null
    }
  }

  async function moveEntryToDirectory(src: string, destDir: string, options: { isDirectory?: boolean } = {}) {
    const source = src.trim()
    const target = destDir.trim()
    if (!source || !target) throw new Error('路径不能为空')
    if (!isInShell()) throw new Error('当前环境不支持移动磁盘文件')
    const isDirectory = !!options.isDirectory
    const root = currentDirectory()
    let newPath: string
    try {
      newPath = await core.fsMoveEntryToDir({ src: source, destDir: target, isDirectory, scope: root ?? target })
    } catch (error) {
      throw new Error(errorMessage(error) || '移动失败')
    }
    let rootMoved = false
    let reopenFailed = false
    if (isDirectory && root && isInside(root, source)) {
      // The move has happened: a folder that cannot be reopened under its new path is reported on
      // its own, never as a failed move.
      try {
        await setCurrentDirectory(replacePrefix(root, source, newPath), { refreshFiles: false })
        rootMoved = true
      } catch (error) {
        console.error('[FileBrowser] reopening the moved folder failed:', errorMessage(error))
        toast.error('打开文件夹失败')
        reopenFailed = true
      }
    }
    if (currentFilePath.value && isInside(currentFilePath.value, source)) {
      currentFilePath.value = replacePrefix(currentFilePath.value, source, newPath)
    }
    const dir = currentDirectory()
    if (!reopenFailed && (rootMoved || (dir && (isInside(source, dir) || isInside(newPath, dir))))) await refreshFiles()
    announce(FILE_SAVED_EVENT, { filePath: newPath })
    return { newPath }
  }

  async function deleteEntry(path: string, options: { isDirectory?: boolean } = {}): Promise<boolean> {
    if (!disk.available()) {
      toast.error('当前环境不支持删除磁盘文件')
      return false
    }
    const what = options.isDirectory ? '文件夹' : '文件'
    try {
      let trashed = true
      try {
        await disk.trash(path)
      } catch (error) {
        const reason = errorMessage(error)
        if (isNotFoundMessage(reason)) throw error
        console.warn('[FileBrowser] moving to the trash failed:', reason)
        // Without a trash the writer decides again, knowing that nothing can bring it back.
        const forGood = await confirmQuestion(
          '无法移到回收站',
          `「${baseName(path)}」无法移到回收站（${reason}）。要永久删除吗？此操作无法撤销。`,
          ' 永久删除 ',
        )
        if (!forGood) return false
        await disk.remove(path, !!options.isDirectory)
        trashed = false
      }
      await refreshIfInside(path)
      if (currentFilePath.value && isInside(currentFilePath.value, path)) showDocument(null, '')
      announce(FILE_SAVED_EVENT, { filePath: path })
      toast.success(trashed ? `${what}已移到回收站` : `${what}已永久删除`)
      return true
    } catch (error) {
      console.error('[FileBrowser] deleteEntry failed:', errorMessage(error))
      toast.error('删除失败')
      return false
    }
  }

  async function revealInFileSystem(path: string, options: { isDirectory?: boolean } = {}): Promise<void> {
    if (!isInShell()) {
      toast.error('当前环境不支持在文件系统中显示')
      return
    }
    try {
      if (options.isDirectory) await core.revealInFileSystem({ path, isDirectory: true })
      else await disk.revealItem(path)
    } catch (error) {
      console.error('[FileBrowser] revealInFileSystem failed:', errorMessage(error))
      toast.error('打开文件系统失败')
    }
  }

  async function saveFile(): Promise<boolean> {
    if (!currentFilePath.value) return saveFileAs()
    if (!isInShell()) {
      toast.error('当前环境不支持保存到磁盘')
      return false
    }
    const path = currentFilePath.value
    try {
      const onDisk = await changedOnDisk(path)
      if (onDisk !== null && !(await resolveDiskConflict(path, onDisk))) return false
      return await writeAfterChoice(path)
    } catch (error) {
      console.error('[FileBrowser] saveFile failed:', errorMessage(error))
      toast.error('保存失败')
      return false
    }
  }

  async function writeAfterChoice(path: string): Promise<boolean> {
    try {
      await writeCurrent(path)
      lastAutoSaveFailed.value = false
      toast.success('已保存')
      return true
    } catch (error) {
      console.error('[FileBrowser] saveFile failed:', errorMessage(error))
      toast.error('保存失败')
      return false
    }
  }

  async function saveFileAs(): Promise<boolean> {
    if (!isInShell()) {
      const { downloadFile } = await import('../../services/exportFiles')
      downloadFile(editor.getContent(), 'untitled.md', 'text/plain;charset=utf-8')
      toast.success('已保存到本地文件')
      return true
    }
    try {
      const path = await disk.saveDialog(currentFilePath.value ?? 'untitled.md', [
        { name: 'Markdown', extensions: ['md', 'markdown'] },
        { name: 'Text', extensions: ['txt'] },
      ])
      if (!path) return false
      await writeCurrent(path)
      currentFilePath.value = path
      lastAutoSaveFailed.value = false
      toast.success('已保存')
      await refreshIfInside(path)
      return true
    } catch (error) {
      console.error('[FileBrowser] saveFileAs failed:', errorMessage(error))
      toast.error('保存失败')
      return false
    }
  }

  async function saveMarkdownToLayoutHistoryDirectory(
    name: string,
    content: string,
    options: { rootDir?: string; sourceFilePath?: string } = {},
  ): Promise<string | null> {
    let base =
      options.rootDir ||
      currentDirectory() ||
      (options.sourceFilePath && parentDir(options.sourceFilePath)) ||
      (currentFilePath.value && parentDir(currentFilePath.value)) ||
      null
    if (!base) base = await disk.pickFolder()
    if (!base) return null
    const checked = entryNameFromInput(name)
    if (!checked.ok) throw new Error(checked.message)
    try {
      const target = baseName(base) === LAYOUT_HISTORY_DIR ? base : joinPath(base, LAYOUT_HISTORY_DIR)
      if (target !== base) {
        const entry = (await disk.readDir(base)).find((e) => e.name === LAYOUT_HISTORY_DIR)
        if (entry && !entry.isDirectory) throw new Error(`无法创建目录：存在同名文件 ${LAYOUT_HISTORY_DIR}`)
        if (!entry) await disk.mkdir(target, true)
      }
      const path = joinPath(target, uniqueFileName(withMarkdownExtension(checked.name), await takenNames(target)))
      await disk.writeText(path, content)
      await refreshIfInside(path)
      announce(FILE_SAVED_EVENT, { filePath: path })
      return path
    } catch (error) {
      throw new Error(errorMessage(error) || '保存失败')
    }
  }

  function startEmptyDocument(): void {
    showDocument(null, '')
  }

  /**
   * Shows text as a new, unsaved document. The open file's edits are saved first; when that
   * fails the open file stays, so nothing is lost.
   */
  async function openTextAsNewDocument(text: string, options: { untitledMayGo?: boolean } = {}): Promise<boolean> {
    // The caller may have asked about the untitled text already.
    const leaving = !currentFilePath.value && options.untitledMayGo ? true : await autoSaveIfNeeded({ reason: 'switch-file' })
    if (!leaving) return false
    startEmptyDocument()
    editor.importContent(text)
    unsaved.updateCurrentContent(text)
    return true
  }

  async function newFile(): Promise<void> {
    if (isInShell()) {
      const label = `editor-${Date.now()}`
      try {
        await webview.createWindow({
          label,
          url: `/?newFile=true&sid=${encodeURIComponent(label)}`,
          title: '',
          width: 1400,
          height: 900,
          center: true,
          resizable: true,
          backgroundColor: '#121214',
          transparent: false,
          shadow: true,
          decorations: true,
          titleBarStyle: 'overlay',
          hiddenTitle: true,
          trafficLightPosition: { x: 16, y: 15 },
          focus: true,
        })
        console.info('[newFile] 新窗口创建成功:', label)
        return
      } catch (error) {
        console.error('[newFile] 新窗口创建失败:', errorMessage(error))
        toast.error('创建新窗口失败')
      }
    }
    // The blank document replaces this window's one: its edits are saved first, or it stays.
    if (!(await autoSaveIfNeeded({ reason: 'switch-file' }))) return
    startEmptyDocument()
    toast.success('已新建空白文件')
  }

  /** Opens the first Markdown document of a "file-opened" payload. */
  /** Opens a document handed to the application; `read` is its text when already being read. */
  async function handleOpenedDocuments(payload: unknown, read: Promise<string> | null = null): Promise<void> {
    const path = openedDocumentPath(payload)
    if (!path) return
    // The editor loads while the file is read; the writer asked for this document, not the AI page.
    showRootView('editor')
    await openPath(path, read)
  }

  // The file open in this window, reopened at the next start.
  watch(currentFilePath, (path) => {
    const key = addPrefix(LAST_FILE_KEY)
    ;(path ? storage.set(key, path) : storage.remove(key)).catch((error) =>
      console.warn('[FileBrowser] remembering the open file failed:', errorMessage(error)),
    )
  })

  /** Opens the file that was open when this window last closed, when it still exists. */
  async function restoreLastFile(): Promise<void> {
    if (currentFilePath.value || !disk.available()) return
    const key = addPrefix(LAST_FILE_KEY)
    const path = await storage.get(key).catch(() => null)
    if (!path) return
    if (!(await disk.exists(path).catch(() => false))) {
      await storage.remove(key).catch(() => {})
      return
    }
    // A window started as a new document, or a document asked for (even one still being read,
    // such as a document handed to the application at start), wins.
    if (currentFilePath.value || editor.getContent() || openSeq !== 0) return
    await openFileByPath(path)
  }

  // Immediate: the project may have been opened at start, before this store existed.
  watch(
    () => workspace.projectRoot,
    () => void refreshFiles(),
    { immediate: true },
  )

  return {
    files,
    currentFilePath,
    lastAutoSaveFailed,
    currentDirectory: computed(() => workspace.projectRoot),
    setCurrentDirectory,
    selectDirectory,
    refreshFiles,
    listDirectory,
    openFileFromList: openFileByPath,
    openFileByPath,
    openFileWithDialog,
    createFileAtDirectory,
    createFileInCurrentDirectory,
    createFolderAtDirectory,
    renameEntry,
    deleteEntry,
    deleteFile: (path: string) => deleteEntry(path),
    revealInFileSystem,
    moveEntryToDirectory,
    saveMarkdownToLayoutHistoryDirectory,
    createQuickNewFileInContentManager,
    newFile,
    saveFile,
    saveFileAs,
    autoSaveIfNeeded,
    followDiskVersion,
    resyncFromDisk,
    openTextAsNewDocument,
    readyToClose,
    cancelResync: resync.cancel,
    handleOpenedDocuments,
    startEmptyDocument,
    restoreLastFile,
  }
})
