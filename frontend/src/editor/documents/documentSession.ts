// Opening, saving and leaving the open document: every step goes through its record, so a save
// that finishes late, a switch or another program's change can never mix two documents.

import { computed, ref, watch, type Ref } from 'vue'
import { errorMessage, isInShell } from '../../shell/ipc'
import { toast } from '../../shell/toast'
import { showRootView } from '../../shell/rootView'
import { webview } from '../../shell/services'
import { addPrefix, storage } from '../../shell/storage'
import { disk, isNotFoundMessage } from '../../services/disk'
import { baseName, isInside, joinPath, openedDocumentPath, parentDir, replacePrefix, samePath } from '../../services/names'
import { singleFlight } from '../../services/singleFlight'
import { recordSaveUsage } from '../stats/dailyProgress'
import { askQuestion } from './question'
import { useEditorStore } from '../stores/editor'
import { useUnsavedStore } from '../stores/unsaved'
import type { OpenDocument } from './openDocument'
import { FILE_SAVED_EVENT, announce } from './fileEvents'
import type { FolderListing } from './folderListing'

export const LARGE_FILE_CHARS = 300000
export const CLOSE_UNSAVED_QUESTION = '自动保存失败，关闭窗口将丢失未保存的修改。仍要关闭吗？'
export const CLOSE_UNTITLED_QUESTION = '当前内容尚未保存为文件，关闭窗口将丢失这些内容。仍要关闭吗？'
export const LEAVE_UNTITLED_TITLE = '当前内容尚未保存'
export const LEAVE_UNTITLED_TEXT = ' 打开其他文件前，是否先保存当前内容？如果不保存，当前编辑的内容将会丢失。 '
export const DISK_CHANGED_TITLE = '文件已被其他程序修改'
export const DISK_RELOADED_TEXT = '文件已被其他程序修改，已重新载入'
/** Window-scoped key of the file open in the window. */
export const LAST_FILE_KEY = 'cq_last_file'
const PROJECT_DIR = '.caldor'
const MARKDOWN_FILTER = [{ name: 'Markdown/Text', extensions: ['md', 'markdown', 'txt'] }]

export type AutoSaveReason =
  | 'switch-file'
  | 'editor-blur'
  | 'window-blur'
  | 'visibility-hidden'
  | 'close-requested'
  | 'editor-unmount'

// Auto-saves that the writer did not start never ask; they leave a newer file on disk alone.
const QUIET_REASONS: AutoSaveReason[] = ['editor-blur', 'window-blur', 'visibility-hidden', 'editor-unmount']

/** What the document steps share: the record, the editor, the folder listing. */
interface Session {
  doc: OpenDocument
  editor: ReturnType<typeof useEditorStore>
  listing: FolderListing
  /** Set when the last auto-save failed, so a closing window can ask before losing the edits. */
  lastAutoSaveFailed: Ref<boolean>
  runAutoSave: (reason: AutoSaveReason, unloading: boolean) => Promise<boolean>
  // Only the newest of overlapping opens lands; an older read finishing late would replace it.
  openSeq: number
}

export type DocumentSession = ReturnType<typeof createDocumentSession>

export function createDocumentSession(listing: FolderListing) {
  const doc = useUnsavedStore().document
  const s: Session = {
    doc,
    editor: useEditorStore(),
    listing,
    lastAutoSaveFailed: ref(false),
    runAutoSave: singleFlight((reason: AutoSaveReason, unloading: boolean) => autoSave(s, reason, unloading)),
    openSeq: 0,
  }
  const checkDiskVersion = singleFlight(() => followDisk(s))
  const currentFilePath = computed<string | null>({ get: () => doc.state.path, set: (path) => doc.movePath(path) })
  // The file open in this window, reopened at the next start.
  watch(currentFilePath, (path) => {
    const key = addPrefix(LAST_FILE_KEY)
    ;(path ? storage.set(key, path) : storage.remove(key)).catch((error) =>
      console.warn('[FileBrowser] remembering the open file failed:', errorMessage(error)),
    )
  })
  return {
    currentFilePath,
    lastAutoSaveFailed: s.lastAutoSaveFailed,
    autoSaveIfNeeded: (options: AutoSaveOptions = {}) => autoSaveIfNeeded(s, options),
    readyToClose: (ask: (message: string) => Promise<boolean>) => readyToClose(s, ask),
    followDiskVersion(): void {
      checkDiskVersion().catch((error) => console.warn('[FileBrowser] checking the open file failed:', errorMessage(error)))
    },
    openFileByPath: (path: string) => openPath(s, path, null),
    openFileWithDialog: () => openFileWithDialog(s),
    saveFile: () => saveFile(s),
    saveFileAs: () => saveFileAs(s),
    startEmptyDocument: () => showDocument(s, null, ''),
    openTextAsNewDocument: (text: string, options: { untitledMayGo?: boolean } = {}) => openTextAsNewDocument(s, text, options),
    newFile: () => newFile(s),
    /** Opens a document handed to the application; `read` is its text when already being read. */
    async handleOpenedDocuments(payload: unknown, read: Promise<string> | null = null): Promise<void> {
      const path = openedDocumentPath(payload)
      if (!path) return
      // The editor loads while the file is read; the writer asked for this document, not the AI page.
      showRootView('editor')
      await openPath(s, path, read)
    },
    restoreLastFile: () => restoreLastFile(s),
    /** The open file follows a rename or move of itself or of a folder holding it. */
    followMove(from: string, to: string): void {
      const path = doc.state.path
      if (path && isInside(path, from)) doc.movePath(replacePrefix(path, from, to))
    },
    /** A deleted file or folder holding the open file leaves an empty, untitled document. */
    closeIfInside(deleted: string): void {
      const path = doc.state.path
      if (path && isInside(path, deleted)) showDocument(s, null, '')
    },
  }
}

type AutoSaveOptions = { reason?: AutoSaveReason; unloading?: boolean }

/** Shows another document: its record is set before the text arrives in the editor. */
function showDocument(s: Session, path: string | null, text: string): void {
  s.doc.show(path, text)
  s.editor.loadDocument(text)
}

/** Writes the editor's text to `path`; a save-as (`adoptsPath`) makes it the document's file. */
async function writeCurrent(s: Session, path: string, adoptsPath = false): Promise<string> {
  const ticket = s.doc.beginSave(s.editor.getContent(), path, adoptsPath)
  await disk.writeText(path, ticket.text)
  // Typing during the write is not on disk yet: the document stays unsaved.
  if (s.doc.finishSave(ticket)) s.doc.noteText(s.editor.getContent())
  // Every save of the document counts in the day's statistics; counting never fails a save.
  await recordSaveUsage()
  announce(FILE_SAVED_EVENT, { filePath: path })
  return ticket.text
}

/** The file's text on disk when another program changed it since it was opened or saved, else null. */
async function changedOnDisk(s: Session, path: string): Promise<string | null> {
  let onDisk: string
  try {
    onDisk = await disk.readText(path)
  } catch (error) {
    // A file that is gone is written anew; one that cannot be read is left to the write to report.
    if (!isNotFoundMessage(errorMessage(error))) console.warn('[FileBrowser] reading the file before saving failed:', errorMessage(error))
    return null
  }
  return s.doc.diskDiffers(path, onDisk) ? onDisk : null
}

/**
 * The writer decides between the disk's newer text and the editor's: true when the editor's text
 * may now be written, false when the disk's was loaded or the writer chose neither.
 */
async function resolveDiskConflict(s: Session, path: string, onDisk: string): Promise<boolean> {
  const asked = s.doc.state.id
  const choice = await askQuestion({
    title: DISK_CHANGED_TITLE,
    text: `「${baseName(path)}」在磁盘上已被其他程序修改，编辑器中还有未保存的修改。要保留哪一个版本？`,
    buttons: [
      { label: '取消', value: 'cancel' },
      { label: '载入磁盘上的版本', value: 'disk' },
      { label: '保留编辑器中的内容', value: 'editor', primary: true },
    ],
  })
  if (s.doc.state.id !== asked || !samePath(path, s.doc.state.path)) return false
  if (choice === 'disk') {
    showDocument(s, path, onDisk)
    return false
  }
  if (choice !== 'editor') s.doc.holdConflict()
  return choice === 'editor'
}

async function autoSave(s: Session, reason: AutoSaveReason, unloading: boolean): Promise<boolean> {
  const path = s.doc.state.path
  if (!path || !s.doc.isDirty() || !isInShell()) return true
  try {
    // A page that goes away cannot wait for a read: the write is sent at once, unless a newer
    // file on disk is already known.
    if (unloading) {
      if (s.doc.state.diskConflict) return false
      await writeCurrent(s, path)
      return true
    }
    const onDisk = await changedOnDisk(s, path)
    if (onDisk !== null) {
      if (QUIET_REASONS.includes(reason)) {
        s.doc.holdConflict()
        toast.warning(`「${baseName(path)}」已被其他程序修改，未自动保存`, { id: 'cq-disk-conflict' })
        return false
      }
      if (!(await resolveDiskConflict(s, path, onDisk))) return !s.doc.isDirty() && samePath(path, s.doc.state.path)
    }
    await writeCurrent(s, path)
    s.lastAutoSaveFailed.value = false
    return true
  } catch (error) {
    console.error(`[FileBrowser] auto-save (${reason}) failed:`, errorMessage(error))
    s.lastAutoSaveFailed.value = true
    toast.error('自动保存失败')
    return false
  }
}

const untitledHasText = (s: Session) => s.doc.untitledHasText(s.editor.getContent())

/**
 * Before another document replaces an untitled one with text, the writer chooses: save it
 * (save-as), let it go, or stay. True when it may be replaced.
 */
async function mayLeaveUntitled(s: Session): Promise<boolean> {
  if (!untitledHasText(s)) return true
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
    s.doc.markSaved(s.editor.getContent())
    return true
  }
  if (choice === 'save') return (await saveFileAs(s)) && !s.doc.isDirty()
  return false
}

function autoSaveIfNeeded(s: Session, options: AutoSaveOptions): Promise<boolean> {
  // An untitled document has no file: its text is never reported saved, and a switch asks first.
  if (!s.doc.state.path) {
    if ((options.reason ?? 'switch-file') === 'switch-file' && !options.unloading) return mayLeaveUntitled(s)
    return Promise.resolve(!untitledHasText(s))
  }
  if (!isInShell()) return Promise.resolve(true)
  // The editor reports edits after a pause; one made just before a switch or a close counts too.
  s.doc.noteText(s.editor.getContent())
  if (!s.doc.isDirty()) return Promise.resolve(true)
  return s.runAutoSave(options.reason ?? 'switch-file', options.unloading ?? false)
}

/**
 * Saves before the window closes. True when it may close: saved, nothing to save, or the
 * writer, asked after a failed save, accepts losing the edits.
 */
async function readyToClose(s: Session, ask: (message: string) => Promise<boolean>): Promise<boolean> {
  // A new document has no file to save to: its text is only dropped when the writer says so.
  if (!s.doc.state.path) return untitledHasText(s) ? ask(CLOSE_UNTITLED_QUESTION).catch(() => false) : true
  if (await autoSaveIfNeeded(s, { reason: 'close-requested' })) return true
  if (!s.doc.isDirty()) return true
  return ask(CLOSE_UNSAVED_QUESTION).catch(() => false)
}

/**
 * Follows a change of the open file made by another program: an unchanged document shows the new
 * text; one with edits asks which version to keep. Nothing is written without the writer's word.
 */
async function followDisk(s: Session): Promise<void> {
  const path = s.doc.state.path
  if (!path || !isInShell()) return
  const onDisk = await changedOnDisk(s, path)
  if (onDisk === null) return
  s.doc.noteText(s.editor.getContent())
  if (!s.doc.isDirty()) {
    showDocument(s, path, onDisk)
    toast.info(DISK_RELOADED_TEXT)
    return
  }
  if (await resolveDiskConflict(s, path, onDisk)) await writeAfterChoice(s, path)
}

/** Opens the file's folder as the project when it lies outside the open one and already is a project. */
async function followFileFolder(s: Session, path: string): Promise<void> {
  const folder = parentDir(path)
  const open = s.listing.currentDirectory()
  if (!folder || (open && isInside(path, open))) return
  // Opening a project lays out its folders; a loose file's folder is only taken when it is one already.
  if (await disk.exists(joinPath(folder, PROJECT_DIR)).catch(() => false)) await s.listing.setCurrentDirectory(folder)
}

/** Opens the file at `path`; `read` is its text when already being read. */
async function openPath(s: Session, path: string, read: Promise<string> | null): Promise<void> {
  if (samePath(path, s.doc.state.path)) return
  if (!disk.available()) {
    toast.error('当前环境不支持直接从磁盘打开文件')
    return
  }
  const seq = ++s.openSeq
  if (!(await autoSaveIfNeeded(s, { reason: 'switch-file' }))) return
  try {
    const text = await (read ?? disk.readText(path))
    if (seq !== s.openSeq) return
    // Text typed while the file was read belongs to the document being left: it is saved first.
    if (!(await autoSaveIfNeeded(s, { reason: 'switch-file' })) || seq !== s.openSeq) return
    if (text.length >= LARGE_FILE_CHARS) {
      toast.warning(`已打开大文件（约 ${text.length.toLocaleString()} 字符），已自动启用性能保护模式`)
    }
    showDocument(s, path, text)
    await followFileFolder(s, path).catch((error) => console.warn('[FileBrowser] opening the file folder failed:', errorMessage(error)))
  } catch (error) {
    const message = errorMessage(error)
    console.error('[FileBrowser] opening a file failed:', message)
    if (isNotFoundMessage(message)) {
      s.listing.resyncFromDisk('open-file-not-found')
      toast.error('文件不存在或已被移动，已刷新列表')
    } else {
      toast.error('打开文件失败')
    }
  }
}

async function openFileWithDialog(s: Session): Promise<void> {
  if (!disk.available()) {
    toast.error('当前环境不支持直接从磁盘打开文件')
    return
  }
  try {
    const path = await disk.pickFile(MARKDOWN_FILTER)
    if (path) await openPath(s, path, null)
  } catch (error) {
    console.error('[FileBrowser] openFileWithDialog failed:', errorMessage(error))
    toast.error('打开文件失败')
  }
}

async function saveFile(s: Session): Promise<boolean> {
  const path = s.doc.state.path
  if (!path) return saveFileAs(s)
  if (!isInShell()) {
    toast.error('当前环境不支持保存到磁盘')
    return false
  }
  try {
    const onDisk = await changedOnDisk(s, path)
    if (onDisk !== null && !(await resolveDiskConflict(s, path, onDisk))) return false
    return await writeAfterChoice(s, path)
  } catch (error) {
    console.error('[FileBrowser] saveFile failed:', errorMessage(error))
    toast.error('保存失败')
    return false
  }
}

async function writeAfterChoice(s: Session, path: string): Promise<boolean> {
  try {
    await writeCurrent(s, path)
    s.lastAutoSaveFailed.value = false
    toast.success('已保存')
    return true
  } catch (error) {
    console.error('[FileBrowser] saveFile failed:', errorMessage(error))
    toast.error('保存失败')
    return false
  }
}

async function saveFileAs(s: Session): Promise<boolean> {
  if (!isInShell()) {
    const { downloadFile } = await import('../../services/exportFiles')
    downloadFile(s.editor.getContent(), 'untitled.md', 'text/plain;charset=utf-8')
    toast.success('已保存到本地文件')
    return true
  }
  try {
    const path = await disk.saveDialog(s.doc.state.path ?? 'untitled.md', [
      { name: 'Markdown', extensions: ['md', 'markdown'] },
      { name: 'Text', extensions: ['txt'] },
    ])
    if (!path) return false
    await writeCurrent(s, path, true)
    s.lastAutoSaveFailed.value = false
    toast.success('已保存')
    await s.listing.refreshIfInside(path)
    return true
  } catch (error) {
    console.error('[FileBrowser] saveFileAs failed:', errorMessage(error))
    toast.error('保存失败')
    return false
  }
}

/**
 * Shows text as a new, unsaved document. The open file's edits are saved first; when that
 * fails the open file stays, so nothing is lost.
 */
async function openTextAsNewDocument(s: Session, text: string, options: { untitledMayGo?: boolean }): Promise<boolean> {
  // The caller may have asked about the untitled text already.
  const leaving = !s.doc.state.path && options.untitledMayGo ? true : await autoSaveIfNeeded(s, { reason: 'switch-file' })
  if (!leaving) return false
  showDocument(s, null, '')
  s.editor.importContent(text)
  s.doc.noteText(text)
  return true
}

async function newFile(s: Session): Promise<void> {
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
  if (!(await autoSaveIfNeeded(s, { reason: 'switch-file' }))) return
  showDocument(s, null, '')
  toast.success('已新建空白文件')
}

/** Opens the file that was open when this window last closed, when it still exists. */
async function restoreLastFile(s: Session): Promise<void> {
  if (s.doc.state.path || !disk.available()) return
  const key = addPrefix(LAST_FILE_KEY)
  const path = await storage.get(key).catch(() => null)
  if (!path) return
  if (!(await disk.exists(path).catch(() => false))) {
    await storage.remove(key).catch(() => {})
    return
  }
  // A window started as a new document, or a document asked for (even one still being read,
  // such as a document handed to the application at start), wins.
  if (s.doc.state.path || s.editor.getContent() || s.openSeq !== 0) return
  await openPath(s, path, null)
}
