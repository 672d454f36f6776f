// What the git panel holds: the repository (kept equal to the open folder), its status, history and
// remote settings, and the panel's fields. The panel's steps read and change it.

import { computed, ref, watch, type Ref } from 'vue'
import { addPrefix, storage } from '../../shell/storage'
import { remoteHasPassword, remoteWithoutPassword } from '../../services/remoteUrl'
import { statusGroups, type GitCommitEntry, type GitHeadInfo, type GitStatusEntry } from './gitModel'

export const GIT_STATUS_UPDATED_EVENT = 'cq:git-status-updated'
export const REPO_PATH_KEY = 'git_repo_path'
export const REMOTE_URL_KEY = 'git_remote_url'
export const HISTORY_PAGE = 30
// The core answers at most this many commits.
export const HISTORY_MAX = 200

export interface GitStatusUpdated {
  repoPath: string
  count: number
}

export function announceStatus(detail: GitStatusUpdated): void {
  window.dispatchEvent(new CustomEvent(GIT_STATUS_UPDATED_EVENT, { detail }))
}

/** The remote field; it is kept only without a password (an older build kept one: it goes). */
function rememberedRemote(): Ref<string> {
  const storedRemote = storage.reactive(addPrefix(REMOTE_URL_KEY), '')
  if (remoteHasPassword(storedRemote.value)) storedRemote.value = remoteWithoutPassword(storedRemote.value)
  const remoteUrl = ref(storedRemote.value)
  watch(remoteUrl, (url) => {
    if (!remoteHasPassword(url)) storedRemote.value = url
  })
  watch(storedRemote, (url) => {
    if (url !== remoteUrl.value && !remoteHasPassword(url)) remoteUrl.value = url
  })
  return remoteUrl
}

export function createGitPanelState() {
  const repoPath = storage.reactive(addPrefix(REPO_PATH_KEY), '')
  const remoteUrl = rememberedRemote()
  const head = ref<GitHeadInfo | null>(null)
  const entries = ref<GitStatusEntry[]>([])
  const commits = ref<GitCommitEntry[]>([])
  const historyLimit = ref(HISTORY_PAGE)
  // An action of the panel runs / the status is being read again: buttons wait for both, while
  // text fields only wait for actions, so a refresh after an auto-save never takes their focus.
  const acting = ref(false)
  const refreshing = ref(false)
  const busy = computed(() => acting.value || refreshing.value)
  const error = ref('')
  const notRepository = ref(false)
  const showIgnored = ref(false)
  const branch = ref('')
  const upstream = ref(true)
  const remoteText = ref('')
  const message = ref('')

  const groups = computed(() => statusGroups(entries.value, showIgnored.value))
  const canCommit = computed(
    () => !!repoPath.value && !!message.value.trim() && groups.value.staged.length > 0 && !busy.value,
  )
  const hasMoreHistory = computed(
    () => commits.value.length >= historyLimit.value && historyLimit.value < HISTORY_MAX,
  )

  return {
    repoPath, remoteUrl, head, entries, commits, historyLimit, acting, refreshing, busy, error, notRepository, showIgnored,
    branch, upstream, remoteText, message, groups, canCommit, hasMoreHistory,
    // Stops the repository path and the open folder from updating each other in a loop.
    following: false,
    // A refresh answered for a path that is no longer the repository is dropped.
    refreshes: 0,
  }
}

export type GitPanelState = ReturnType<typeof createGitPanelState>

export const pushBranch = (state: GitPanelState) => state.branch.value.trim() || state.head.value?.branch || 'main'

export function resetForNewRepository(state: GitPanelState, path: string): void {
  state.repoPath.value = path
  state.branch.value = ''
  state.remoteText.value = ''
  state.historyLimit.value = HISTORY_PAGE
  state.head.value = null
  state.entries.value = []
  state.commits.value = []
}
