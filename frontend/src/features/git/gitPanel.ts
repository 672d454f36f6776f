// The git panel's state: the repository (kept equal to the open folder), its status, history and
// remote settings, and every action of the panel. Nothing is cached: each action ends in a refresh.

import { defineStore } from 'pinia'
import { useFileBrowserStore } from '../../editor/stores/fileBrowser'
import { useWorkspaceStore } from '../../editor/stores/workspace'
import type { GitStatusEntry } from './gitModel'
import * as actions from './gitPanelActions'
import { createGitPanelState } from './gitPanelState'
import * as folder from './gitRepositoryFolder'
import { loadMoreHistory, refreshStatus } from './gitStatusRead'

export {
  GIT_STATUS_UPDATED_EVENT,
  HISTORY_MAX,
  HISTORY_PAGE,
  REMOTE_URL_KEY,
  REPO_PATH_KEY,
  announceStatus,
  type GitStatusUpdated,
} from './gitPanelState'
export type { CommitMode } from './gitPanelActions'

export const useGitPanelStore = defineStore('gitPanel', () => {
  const files = useFileBrowserStore()
  const workspace = useWorkspaceStore()
  const state = createGitPanelState()
  const {
    repoPath, remoteUrl, head, entries, commits, historyLimit, acting, busy, error, notRepository, showIgnored, branch,
    upstream, remoteText, message, groups, canCommit, hasMoreHistory,
  } = state

  return {
    repoPath, remoteUrl, applyRemote: (path: string) => actions.applyRemote(state, path), head, entries, commits, historyLimit,
    acting, busy, error, notRepository, showIgnored, branch, upstream, remoteText, message, groups, canCommit, hasMoreHistory,
    refresh: () => refreshStatus(state),
    stage: (paths: string[], all = false) => actions.stage(state, paths, all),
    unstage: (paths: string[]) => actions.unstage(state, paths),
    commit: (mode: actions.CommitMode = 'commit') => actions.commit(state, mode),
    push: () => actions.push(state),
    pull: () => actions.pull(state),
    init: () => actions.init(state),
    renameToMain: () => actions.renameToMain(state),
    openSystemTerminal: () => folder.openSystemTerminal(state),
    generateMessage: () => actions.generateMessage(state),
    loadMoreHistory: () => loadMoreHistory(state),
    chooseRepository: () => folder.chooseRepository(state, files),
    followOpenFolder: (root: string | null, panelOpen: boolean) => folder.followOpenFolder(state, root, panelOpen),
    start: () => folder.start(state, files, workspace),
    onFileSaved: (filePath: string | undefined) => folder.onFileSaved(state, filePath),
    openEntry: (entry: GitStatusEntry) => folder.openEntry(state, files, entry),
  }
})
