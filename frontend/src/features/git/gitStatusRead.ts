// Reading the repository's status, remote and history into the panel.

import { core } from '../../shell/coreCommands'
import { errorMessage } from '../../shell/ipc'
import { toast } from '../../shell/toast'
import { remoteWithoutPassword } from '../../services/remoteUrl'
import { changeCount, isNotRepositoryError, type GitCommitEntry, type GitHeadInfo, type GitStatusEntry } from './gitModel'
import { HISTORY_MAX, HISTORY_PAGE, announceStatus, type GitPanelState } from './gitPanelState'

export async function refreshStatus(state: GitPanelState): Promise<void> {
  const path = state.repoPath.value
  if (!path) return
  const ticket = ++state.refreshes
  const current = () => ticket === state.refreshes && path === state.repoPath.value
  state.refreshing.value = true
  state.error.value = ''
  state.notRepository.value = false
  try {
    const [info, status] = await Promise.all([core.gitHeadInfo({ repoPath: path }), core.gitStatus({ repoPath: path })])
    if (!current()) return
    state.head.value = info as GitHeadInfo
    state.entries.value = status as GitStatusEntry[]
    announceStatus({ repoPath: path, count: changeCount(state.entries.value) })
    const url = (await core.gitRemoteGetUrl({ repoPath: path, name: 'origin' })) as string | null
    if (!current()) return
    // Shown without its password; the field left equal to it leaves git's own address as it is.
    if (url) state.remoteUrl.value = remoteWithoutPassword(url)
    if (!state.branch.value.trim()) state.branch.value = state.head.value.branch || 'main'
    const log = (await core.gitLog({ repoPath: path, limit: state.historyLimit.value })) as GitCommitEntry[]
    if (current()) state.commits.value = log
  } catch (failure) {
    if (!current()) return
    state.head.value = null
    state.entries.value = []
    state.commits.value = []
    state.error.value = errorMessage(failure)
    state.notRepository.value = isNotRepositoryError(state.error.value)
    announceStatus({ repoPath: path, count: 0 })
  } finally {
    if (current()) state.refreshing.value = false
  }
}

export async function loadMoreHistory(state: GitPanelState): Promise<void> {
  const path = state.repoPath.value
  if (!path || !state.hasMoreHistory.value) return
  state.historyLimit.value = Math.min(HISTORY_MAX, state.historyLimit.value + HISTORY_PAGE)
  try {
    const log = (await core.gitLog({ repoPath: path, limit: state.historyLimit.value })) as GitCommitEntry[]
    if (path === state.repoPath.value) state.commits.value = log
  } catch (failure) {
    toast.error(`读取提交历史失败：${errorMessage(failure)}`)
  }
}
