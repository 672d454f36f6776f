// Creating, renaming, moving and deleting files and folders; the open document follows each one.

import { core } from '../../shell/coreCommands'
import { errorMessage, isInShell } from '../../shell/ipc'
import { toast } from '../../shell/toast'
import { disk, isNotFoundMessage } from '../../services/disk'
import {
  baseName,
  entryNameFromInput,
  isInside,
  joinPath,
  parentDir,
  renamedFileName,
  replacePrefix,
  samePath,
  uniqueFileName,
  uniqueFolderName,
  withMarkdownExtension,
} from '../../services/names'
import { confirmQuestion } from './question'
import type { DocumentSession } from './documentSession'
import { FILE_SAVED_EVENT, announce } from './fileEvents'
import type { FolderListing } from './folderListing'

export const LAYOUT_HISTORY_DIR = '排版记录'

/** What the operations work on: the folder listing and the open document. */
interface Files {
  listing: FolderListing
  session: DocumentSession
}

export function createFileOperations(listing: FolderListing, session: DocumentSession) {
  const f: Files = { listing, session }
  type Options = { isDirectory?: boolean }
  return {
    createFileAtDirectory: (dir: string, name: string, content = '') => createFileAtDirectory(f, dir, name, content),
    createFileInCurrentDirectory: (name: string, content = '') => createFileInCurrentDirectory(f, name, content),
    createFolderAtDirectory: (dir: string, name: string) => createFolderAtDirectory(f, dir, name),
    createQuickNewFileInContentManager: () => createQuickNewFileInContentManager(f),
    renameEntry: (path: string, newName: string, options: Options = {}) => renameEntry(f, path, newName, options),
    moveEntryToDirectory: (src: string, destDir: string, options: Options = {}) => moveEntryToDirectory(f, src, destDir, options),
    deleteEntry: (path: string, options: Options = {}) => deleteEntry(f, path, options),
    revealInFileSystem,
    saveMarkdownToLayoutHistoryDirectory: (name: string, content: string, options: { rootDir?: string; sourceFilePath?: string } = {}) =>
      saveMarkdownToLayoutHistoryDirectory(f, name, content, options),
  }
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

async function createFileAtDirectory(f: Files, dir: string, name: string, content = ''): Promise<string | null> {
  const entryName = newEntryName(dir, name, false)
  if (entryName === null) return null
  // The new file opens at once: what the editor holds is asked about first, before anything is
  // written, so a 取消 leaves no empty file behind.
  if (!(await f.session.autoSaveIfNeeded({ reason: 'switch-file' }))) return null
  try {
    const fileName = uniqueFileName(withMarkdownExtension(entryName), await f.listing.takenNames(dir))
    const path = joinPath(dir, fileName)
    await disk.writeText(path, content)
    await f.listing.refreshIfInside(path)
    await f.session.openFileByPath(path)
    toast.success('文件已创建')
    return path
  } catch (error) {
    console.error('[FileBrowser] createFileAtDirectory failed:', errorMessage(error))
    toast.error('创建文件失败')
    return null
  }
}

async function createFileInCurrentDirectory(f: Files, name: string, content = ''): Promise<string | null> {
  let dir = f.listing.currentDirectory()
  if (!dir) {
    await f.listing.selectDirectory()
    dir = f.listing.currentDirectory()
    if (!dir) return null
  }
  return createFileAtDirectory(f, dir, name, content)
}

async function createFolderAtDirectory(f: Files, dir: string, name: string): Promise<string | null> {
  const entryName = newEntryName(dir, name, true)
  if (entryName === null) return null
  try {
    const path = joinPath(dir, uniqueFolderName(entryName, await f.listing.takenNames(dir)))
    await disk.mkdir(path)
    await f.listing.refreshIfInside(path)
    toast.success('文件夹已创建')
    return path
  } catch (error) {
    console.error('[FileBrowser] createFolderAtDirectory failed:', errorMessage(error))
    toast.error('创建文件夹失败')
    return null
  }
}

async function createQuickNewFileInContentManager(f: Files): Promise<string | null> {
  if (!disk.available()) {
    toast.error('当前环境不支持写入磁盘文件')
    return null
  }
  try {
    let dir = f.listing.currentDirectory()
    if (!dir) {
      dir = joinPath(await disk.homeDir(), 'Caldora')
      await disk.mkdir(dir, true).catch(() => {})
      await f.listing.setCurrentDirectory(dir)
    }
    return await createFileAtDirectory(f, dir, '未命名文档', '')
  } catch (error) {
    console.error('[FileBrowser] quick new file failed:', errorMessage(error))
    toast.error('新建文件失败')
    return null
  }
}

/** The checked new name of `path`, or null after telling the user why not. */
function checkedRename(path: string, newName: string, isDirectory: boolean): { dir: string; name: string } | null {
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
  const checked = isDirectory ? entryNameFromInput(newName, true) : renamedFileName(baseName(path), newName)
  if (!checked.ok) {
    toast.error(checked.message)
    return null
  }
  return { dir, name: checked.name }
}

async function renameEntry(f: Files, path: string, newName: string, options: { isDirectory?: boolean } = {}): Promise<string | null> {
  if (!path) return null
  const checked = checkedRename(path, newName, !!options.isDirectory)
  if (!checked) return null
  try {
    const own = baseName(path)
    const taken = (await f.listing.takenNames(checked.dir)).filter((n) => n !== own)
    const name = options.isDirectory ? uniqueFolderName(checked.name, taken) : uniqueFileName(checked.name, taken)
    const target = joinPath(checked.dir, name)
    if (samePath(target, path)) return path
    await disk.rename(path, target)
    await f.listing.refreshIfInside(path, target)
    f.session.followMove(path, target)
    announce(FILE_SAVED_EVENT, { filePath: target })
    toast.success('文件已重命名')
    return target
  } catch (error) {
    console.error('[FileBrowser] renameEntry failed:', errorMessage(error))
    toast.error('重命名失败')
    return null
  }
}

async function moveEntryToDirectory(f: Files, src: string, destDir: string, options: { isDirectory?: boolean } = {}) {
  const source = src.trim()
  const target = destDir.trim()
  if (!source || !target) throw new Error('路径不能为空')
  if (!isInShell()) throw new Error('当前环境不支持移动磁盘文件')
  const isDirectory = !!options.isDirectory
  const root = f.listing.currentDirectory()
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
      await f.listing.setCurrentDirectory(replacePrefix(root, source, newPath), { refreshFiles: false })
      rootMoved = true
    } catch (error) {
      console.error('[FileBrowser] reopening the moved folder failed:', errorMessage(error))
      toast.error('打开文件夹失败')
      reopenFailed = true
    }
  }
  f.session.followMove(source, newPath)
  const dir = f.listing.currentDirectory()
  if (!reopenFailed && (rootMoved || (dir && (isInside(source, dir) || isInside(newPath, dir))))) await f.listing.refreshFiles()
  announce(FILE_SAVED_EVENT, { filePath: newPath })
  return { newPath }
}

/** Moves `path` to the trash, or, where there is none and the writer agrees, deletes it for good. */
async function trashOrRemove(path: string, isDirectory: boolean): Promise<'trashed' | 'removed' | 'kept'> {
  try {
    await disk.trash(path)
    return 'trashed'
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
    if (!forGood) return 'kept'
    await disk.remove(path, isDirectory)
    return 'removed'
  }
}

async function deleteEntry(f: Files, path: string, options: { isDirectory?: boolean } = {}): Promise<boolean> {
  if (!disk.available()) {
    toast.error('当前环境不支持删除磁盘文件')
    return false
  }
  const what = options.isDirectory ? '文件夹' : '文件'
  try {
    const outcome = await trashOrRemove(path, !!options.isDirectory)
    if (outcome === 'kept') return false
    await f.listing.refreshIfInside(path)
    f.session.closeIfInside(path)
    announce(FILE_SAVED_EVENT, { filePath: path })
    toast.success(outcome === 'trashed' ? `${what}已移到回收站` : `${what}已永久删除`)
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

async function saveMarkdownToLayoutHistoryDirectory(
  f: Files,
  name: string,
  content: string,
  options: { rootDir?: string; sourceFilePath?: string } = {},
): Promise<string | null> {
  const open = f.session.currentFilePath.value
  let base =
    options.rootDir ||
    f.listing.currentDirectory() ||
    (options.sourceFilePath && parentDir(options.sourceFilePath)) ||
    (open && parentDir(open)) ||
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
    const path = joinPath(target, uniqueFileName(withMarkdownExtension(checked.name), await f.listing.takenNames(target)))
    await disk.writeText(path, content)
    await f.listing.refreshIfInside(path)
    announce(FILE_SAVED_EVENT, { filePath: path })
    return path
  } catch (error) {
    throw new Error(errorMessage(error) || '保存失败')
  }
}
