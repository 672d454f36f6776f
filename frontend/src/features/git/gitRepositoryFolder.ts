// The repository and the open folder follow each other; files of the repository open in the editor.

import { core } from '../../shell/coreCommands'
import { errorMessage, isInShell } from '../../shell/ipc'
import { dialog } from '../../shell/services'
import { toast } from '../../shell/toast'
import { isInside, joinPath } from '../../services/names'
import type { useFileBrowserStore } from '../../editor/stores/fileBrowser'
import type { useWorkspaceStore } from '../../editor/stores/workspace'
import type { GitStatusEntry } from './gitModel'
import { resetForNewRepository, type GitPanelState } from './gitPanelState'
import { refreshStatus } from './gitStatusRead'

type FileBrowser = ReturnType<typeof useFileBrowserStore>
type Workspace = ReturnType<typeof useWorkspaceStore>

/** Opens the path as the folder without the folder's change choosing the repository again. */
async function openAsFolder(state: GitPanelState, files: FileBrowser, path: string, failed: (failure: unknown) => void): Promise<void> {
  state.following = true
  try {
    await files.setCurrentDirectory(path)
  } catch (failure) {
    failed(failure)
  } finally {
    state.following = false
  }
}

/** A repository chosen here becomes the open folder too. */
export async function chooseRepository(state: GitPanelState, files: FileBrowser): Promise<void> {
  let picked: string | string[] | null
  try {
    picked = await dialog.open({ directory: true, title: '选择 Git 仓库目录' })
  } catch (failure) {
    return void toast.error(errorMessage(failure))
  }
  const path = Array.isArray(picked) ? picked[0] : picked
  if (!path) return
  resetForNewRepository(state, path)
  await openAsFolder(state, files, path, (failure) => toast.error(`打开文件夹失败：${errorMessage(failure)}`))
  await refreshStatus(state)
}

/** A newly opened folder becomes the repository. */
export function followOpenFolder(state: GitPanelState, root: string | null, panelOpen: boolean): void {
  if (state.following || !root || root === state.repoPath.value) return
  resetForNewRepository(state, root)
  if (panelOpen) void refreshStatus(state)
}

/** When the panel opens: the stored repository is opened as the folder when none is, then read. */
export async function start(state: GitPanelState, files: FileBrowser, workspace: Workspace): Promise<void> {
  if (!workspace.projectRoot && state.repoPath.value) {
    await openAsFolder(state, files, state.repoPath.value, (failure) =>
      console.warn('[Git] opening the stored repository failed:', errorMessage(failure)),
    )
  } else if (workspace.projectRoot && workspace.projectRoot !== state.repoPath.value) {
    resetForNewRepository(state, workspace.projectRoot)
  }
  await refreshStatus(state)
}

export function onFileSaved(state: GitPanelState, filePath: string | undefined): void {
  if (filePath && state.repoPath.value && isInside(filePath, state.repoPath.value)) void refreshStatus(state)
}

export function openEntry(state: GitPanelState, files: FileBrowser, entry: GitStatusEntry): void {
  void files.openFileByPath(joinPath(state.repoPath.value, entry.path))
}

export async function openSystemTerminal(state: GitPanelState): Promise<void> {
  if (!isInShell()) return void toast.error('系统终端仅支持桌面端')
  if (!state.repoPath.value) return void toast.error('请先选择仓库目录')
  try {
    await core.openSystemTerminal({ cwd: state.repoPath.value })
  } catch (failure) {
    toast.error(errorMessage(failure) || '打开系统终端失败')
  }
}
