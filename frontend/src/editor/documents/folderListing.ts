// The open folder's listing: read again after every change the editor or the core makes in it.

import { ref } from 'vue'
import { errorMessage } from '../../shell/ipc'
import { toast } from '../../shell/toast'
import { disk, isNotFoundMessage } from '../../services/disk'
import { filterAndSortEntries, isInside, type DirEntry } from '../../services/names'
import { throttleTrailing } from '../../services/singleFlight'
import type { useWorkspaceStore } from '../stores/workspace'
import { TREE_REFRESH_EVENT, announce } from './fileEvents'

const RESYNC_INTERVAL_MS = 800

export type FolderListing = ReturnType<typeof createFolderListing>

export function createFolderListing(workspace: ReturnType<typeof useWorkspaceStore>) {
  const files = ref<DirEntry[]>([])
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

  const resync = throttleTrailing(async () => {
    await refreshFiles()
    const dir = currentDirectory()
    if (dir) announce(TREE_REFRESH_EVENT, { rootDir: dir })
  }, RESYNC_INTERVAL_MS)
  function resyncFromDisk(reason: string): void {
    void reason
    resync.call()
  }

  async function takenNames(dir: string): Promise<string[]> {
    return (await disk.readDir(dir)).map((e) => e.name ?? '').filter(Boolean)
  }

  return {
    files,
    currentDirectory,
    listDirectory,
    refreshFiles,
    setCurrentDirectory,
    selectDirectory,
    refreshIfInside,
    resyncFromDisk,
    cancelResync: resync.cancel,
    takenNames,
  }
}
