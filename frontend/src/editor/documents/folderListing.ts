// The open folder's listing: read again after every change the editor or the core makes in it.

import { ref, type Ref } from 'vue'
import { errorMessage } from '../../shell/ipc'
import { toast } from '../../shell/toast'
import { disk, isNotFoundMessage } from '../../services/disk'
import { filterAndSortEntries, isInside, type DirEntry } from '../../services/names'
import { throttleTrailing } from '../../services/singleFlight'
import type { useWorkspaceStore } from '../stores/workspace'
import { TREE_REFRESH_EVENT, announce } from './fileEvents'

const RESYNC_INTERVAL_MS = 800

type Workspace = ReturnType<typeof useWorkspaceStore>

export type FolderListing = ReturnType<typeof createFolderListing>

export function createFolderListing(workspace: Workspace) {
  const files = ref<DirEntry[]>([])
  const refresh = () => refreshFiles(workspace, files)
  const setCurrentDirectory = async (path: string | null, options: { refreshFiles?: boolean } = {}) => {
    if (path === null) await workspace.closeProject()
    else await workspace.openProject(path)
    if (options.refreshFiles ?? true) await refresh()
  }
  const resync = throttleTrailing(async () => {
    await refresh()
    const dir = workspace.projectRoot
    if (dir) announce(TREE_REFRESH_EVENT, { rootDir: dir })
  }, RESYNC_INTERVAL_MS)
  return {
    files,
    currentDirectory: () => workspace.projectRoot,
    listDirectory,
    refreshFiles: refresh,
    setCurrentDirectory,
    selectDirectory: () => selectDirectory(setCurrentDirectory),
    async refreshIfInside(...paths: (string | null | undefined)[]): Promise<void> {
      const dir = workspace.projectRoot
      if (dir && paths.some((p) => p && isInside(p, dir))) await refresh()
    },
    resyncFromDisk(reason: string): void {
      void reason
      resync.call()
    },
    cancelResync: resync.cancel,
    takenNames,
  }
}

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

async function refreshFiles(workspace: Workspace, files: Ref<DirEntry[]>): Promise<void> {
  const dir = workspace.projectRoot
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

async function selectDirectory(open: (path: string) => Promise<void>): Promise<void> {
  if (!disk.available()) {
    toast.error('文件夹浏览目前仅支持桌面应用')
    return
  }
  try {
    const folder = await disk.pickFolder()
    if (!folder) return
    await open(folder)
    // The folder shown chosen again: its expanded sub-folders are listed again too.
    announce(TREE_REFRESH_EVENT, { rootDir: folder })
  } catch (error) {
    console.error('[FileBrowser] selectDirectory failed:', errorMessage(error))
    toast.error('打开文件夹失败')
  }
}

async function takenNames(dir: string): Promise<string[]> {
  return (await disk.readDir(dir)).map((e) => e.name ?? '').filter(Boolean)
}
