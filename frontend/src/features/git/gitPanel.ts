// The git panel's state: the repository (kept equal to the open folder), its status, history and
// remote settings, and every action of the panel. Nothing is cached: each action ends in a refresh.

import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { core } from '../../shell/coreCommands'
import { errorMessage, isInShell } from '../../shell/ipc'
import { maskSecretText } from '../../shell/secretText'
import { dialog } from '../../shell/services'
import { addPrefix, storage } from '../../shell/storage'
import { toast } from '../../shell/toast'
import { isInside, joinPath } from '../../services/names'
import { REMOTE_PASSWORD_REFUSED, remoteHasPassword, remoteWithoutPassword } from '../../services/remoteUrl'
import { useFileBrowserStore } from '../../editor/stores/fileBrowser'
import { useWorkspaceStore } from '../../editor/stores/workspace'
import { commitAi } from './commitAi'
import {
  COMMIT_SYSTEM_PROMPT,
  changeCount,
  commitPrompt,
  explainPushFailure,
  firstNonBlankLine,
  isNotRepositoryError,
  statusGroups,
  type GitCommitEntry,
  type GitHeadInfo,
  type GitStatusEntry,
} from './gitModel'

export const GIT_STATUS_UPDATED_EVENT = 'cq:git-status-updated'
export const REPO_PATH_KEY = 'git_repo_path'
export const REMOTE_URL_KEY = 'git_remote_url'
export const HISTORY_PAGE = 30
// The core answers at most this many commits.
export const HISTORY_MAX = 200

export type CommitMode = 'commit' | 'push' | 'sync'

export interface GitStatusUpdated {
  repoPath: string
  count: number
}

export function announceStatus(detail: GitStatusUpdated): void {
  window.dispatchEvent(new CustomEvent(GIT_STATUS_UPDATED_EVENT, { detail }))
}

export const useGitPanelStore = defineStore('gitPanel', () => {
  const files = useFileBrowserStore()
  const workspace = useWorkspaceStore()

  const repoPath = storage.reactive(addPrefix(REPO_PATH_KEY), '')
  // The remote field; it is kept only without a password (an older build kept one: it goes).
  const storedRemote = storage.reactive(addPrefix(REMOTE_URL_KEY), '')
  if (remoteHasPassword(storedRemote.value)) storedRemote.value = remoteWithoutPassword(storedRemote.value)
  const remoteUrl = ref(storedRemote.value)
  watch(remoteUrl, (url) => {
    if (!remoteHasPassword(url)) storedRemote.value = url
  })
  watch(storedRemote, (url) => {
    if (url !== remoteUrl.value && !remoteHasPassword(url)) remoteUrl.value = url
  })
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

  // Stops the repository path and the open folder from updating each other in a loop.
  let following = false
  // A refresh answered for a path that is no longer the repository is dropped.
  let refreshes = 0

  const pushBranch = () => branch.value.trim() || head.value?.branch || 'main'

  async function refresh(): Promise<void> {
    const path = repoPath.value
    if (!path) return
    const ticket = ++refreshes
    const current = () => ticket === refreshes && path === repoPath.value
    refreshing.value = true
    error.value = ''
    notRepository.value = false
    try {
      const [info, status] = await Promise.all([core.gitHeadInfo({ repoPath: path }), core.gitStatus({ repoPath: path })])
      if (!current()) return
      head.value = info as GitHeadInfo
      entries.value = status as GitStatusEntry[]
      announceStatus({ repoPath: path, count: changeCount(entries.value) })
      const url = (await core.gitRemoteGetUrl({ repoPath: path, name: 'origin' })) as string | null
      if (!current()) return
      // Shown without its password; the field left equal to it leaves git's own address as it is.
      if (url) remoteUrl.value = remoteWithoutPassword(url)
      if (!branch.value.trim()) branch.value = head.value.branch || 'main'
      const log = (await core.gitLog({ repoPath: path, limit: historyLimit.value })) as GitCommitEntry[]
      if (current()) commits.value = log
    } catch (failure) {
      if (!current()) return
      head.value = null
      entries.value = []
      commits.value = []
      error.value = errorMessage(failure)
      notRepository.value = isNotRepositoryError(error.value)
      announceStatus({ repoPath: path, count: 0 })
    } finally {
      if (current()) refreshing.value = false
    }
  }

  /** Runs one action of the panel with its controls disabled; false when another one runs. */
  async function act(work: (path: string) => Promise<void>): Promise<boolean> {
    const path = repoPath.value
    if (!path || acting.value) return false
    acting.value = true
    try {
      await work(path)
    } finally {
      acting.value = false
    }
    await refresh()
    return true
  }

  function stage(paths: string[], all = false): Promise<boolean> {
    return act(async (path) => {
      try {
        if (all) await core.gitStageAll({ repoPath: path })
        else await core.gitStage({ repoPath: path, paths })
        toast.success(all ? '已暂存全部' : paths.length > 1 ? '已暂存所选' : '已暂存')
      } catch (failure) {
        toast.error(`暂存失败：${errorMessage(failure)}`)
      }
    })
  }

  function unstage(paths: string[]): Promise<boolean> {
    return act(async (path) => {
      try {
        await core.gitUnstage({ repoPath: path, paths })
        toast.success(paths.length > 1 ? '已取消暂存所选' : '已取消暂存')
      } catch (failure) {
        toast.error(`取消暂存失败：${errorMessage(failure)}`)
      }
    })
  }

  async function commitStaged(path: string): Promise<void> {
    await core.gitCommit({ repoPath: path, message: message.value.trim(), authorName: null, authorEmail: null })
    toast.success('提交成功')
    message.value = ''
  }

  /**
   * Makes the field's address git's origin. An address with a password is refused (it would be
   * kept in clear in the repository's configuration): the login belongs in git's credential helper.
   */
  async function applyRemote(path: string): Promise<void> {
    const wanted = remoteUrl.value.trim()
    if (!wanted) return
    if (remoteHasPassword(wanted)) throw new Error(REMOTE_PASSWORD_REFUSED)
    const url = (await core.gitRemoteGetUrl({ repoPath: path, name: 'origin' })) as string | null
    if (url && wanted === remoteWithoutPassword(url)) return
    await core.gitRemoteSetUrl({ repoPath: path, name: 'origin', url: wanted })
  }

  async function pushNow(path: string): Promise<void> {
    const id = 'cq-git-push'
    const target = pushBranch()
    if (remoteHasPassword(remoteUrl.value)) return void toast.error(REMOTE_PASSWORD_REFUSED)
    toast.loading('正在推送到远程…', { id })
    try {
      await applyRemote(path)
      const out = (await core.gitPush({ repoPath: path, remote: 'origin', branch: target, setUpstream: upstream.value })) as string | null
      remoteText.value = maskSecretText((typeof out === 'string' && out.trim()) || '推送完成')
      toast.success('推送成功', { id })
    } catch (failure) {
      toast.error(`推送失败：${explainPushFailure(errorMessage(failure), target, head.value?.branch ?? null)}`, { id })
    }
  }

  function commit(mode: CommitMode = 'commit'): Promise<boolean> {
    if (!canCommit.value) return Promise.resolve(false)
    if (mode === 'sync' && head.value?.detached) {
      toast.error('当前为 detached HEAD，无法同步')
      return Promise.resolve(false)
    }
    if (mode !== 'commit' && remoteHasPassword(remoteUrl.value)) {
      toast.error(REMOTE_PASSWORD_REFUSED)
      return Promise.resolve(false)
    }
    return act(async (path) => {
      if (mode !== 'sync') {
        try {
          await commitStaged(path)
        } catch (failure) {
          toast.error(`提交失败：${errorMessage(failure)}`)
          return
        }
        if (mode === 'push') await pushNow(path)
        return
      }
      try {
        await commitStaged(path)
        await applyRemote(path)
        await core.gitPull({ repoPath: path, remote: 'origin', branch: pushBranch(), rebase: true })
        toast.success('拉取成功')
      } catch (failure) {
        toast.error(`提交/同步失败：${errorMessage(failure)}`)
        return
      }
      await pushNow(path)
    })
  }

  const push = () => act(pushNow)

  function pull(): Promise<boolean> {
    return act(async (path) => {
      const id = 'cq-git-sync'
      toast.loading('正在同步远程更新…', { id })
      try {
        await core.gitPull({ repoPath: path, remote: 'origin', branch: pushBranch(), rebase: true })
        toast.success('已同步远程更新', { id })
      } catch (failure) {
        toast.error(`同步失败：${errorMessage(failure)}`, { id })
      }
    })
  }

  function init(): Promise<boolean> {
    return act(async (path) => {
      try {
        await core.gitInit({ repoPath: path })
        toast.success('仓库初始化完成')
      } catch (failure) {
        toast.error(`初始化失败：${errorMessage(failure)}`)
      }
    })
  }

  function renameToMain(): Promise<boolean> {
    return act(async (path) => {
      try {
        const out = (await core.gitBranchRenameCurrent({ repoPath: path, newName: 'main' })) as string | null
        branch.value = 'main'
        remoteText.value = (typeof out === 'string' && out.trim()) || '已改名为 main'
        toast.success('已改名为 main')
      } catch (failure) {
        toast.error(`改名失败：${errorMessage(failure)}`)
      }
    })
  }

  async function openSystemTerminal(): Promise<void> {
    if (!isInShell()) return void toast.error('系统终端仅支持桌面端')
    if (!repoPath.value) return void toast.error('请先选择仓库目录')
    try {
      await core.openSystemTerminal({ cwd: repoPath.value })
    } catch (failure) {
      toast.error(errorMessage(failure) || '打开系统终端失败')
    }
  }

  async function generateMessage(): Promise<void> {
    if (!groups.value.staged.length) return void toast.warning('暂存区为空，无法生成提交信息')
    await act(async (path) => {
      try {
        const streamer = commitAi.streamer
        if (!streamer) throw new Error('AI 服务尚未就绪')
        const diff = (await core.gitDiffCached({ repoPath: path, maxChars: 8000 })) as string
        const prompt = commitPrompt(head.value?.branch ?? null, groups.value.staged, typeof diff === 'string' ? diff : '')
        const model = await streamer.getDefaultModel()
        const full = await streamer.streamText(
          [
            { role: 'system', content: COMMIT_SYSTEM_PROMPT },
            { role: 'user', content: prompt },
          ],
          model,
          { onChunk: (_delta, text) => (message.value = text) },
        )
        const line = firstNonBlankLine(full)
        message.value = line
        if (line) toast.success('已生成提交信息')
        else toast.error('AI Commit 生成失败，请重试')
      } catch (failure) {
        toast.error(`AI Commit 失败：${errorMessage(failure)}`)
      }
    })
  }

  async function loadMoreHistory(): Promise<void> {
    const path = repoPath.value
    if (!path || !hasMoreHistory.value) return
    historyLimit.value = Math.min(HISTORY_MAX, historyLimit.value + HISTORY_PAGE)
    try {
      const log = (await core.gitLog({ repoPath: path, limit: historyLimit.value })) as GitCommitEntry[]
      if (path === repoPath.value) commits.value = log
    } catch (failure) {
      toast.error(`读取提交历史失败：${errorMessage(failure)}`)
    }
  }

  function resetForNewRepository(path: string): void {
    repoPath.value = path
    branch.value = ''
    remoteText.value = ''
    historyLimit.value = HISTORY_PAGE
    head.value = null
    entries.value = []
    commits.value = []
  }

  /** A repository chosen here becomes the open folder too. */
  async function chooseRepository(): Promise<void> {
    let picked: string | string[] | null
    try {
      picked = await dialog.open({ directory: true, title: '选择 Git 仓库目录' })
    } catch (failure) {
      return void toast.error(errorMessage(failure))
    }
    const path = Array.isArray(picked) ? picked[0] : picked
    if (!path) return
    resetForNewRepository(path)
    following = true
    try {
      await files.setCurrentDirectory(path)
    } catch (failure) {
      toast.error(`打开文件夹失败：${errorMessage(failure)}`)
    } finally {
      following = false
    }
    await refresh()
  }

  /** A newly opened folder becomes the repository. */
  function followOpenFolder(root: string | null, panelOpen: boolean): void {
    if (following || !root || root === repoPath.value) return
    resetForNewRepository(root)
    if (panelOpen) void refresh()
  }

  /** When the panel opens: the stored repository is opened as the folder when none is, then read. */
  async function start(): Promise<void> {
    if (!workspace.projectRoot && repoPath.value) {
      following = true
      try {
        await files.setCurrentDirectory(repoPath.value)
      } catch (failure) {
        console.warn('[Git] opening the stored repository failed:', errorMessage(failure))
      } finally {
        following = false
      }
    } else if (workspace.projectRoot && workspace.projectRoot !== repoPath.value) {
      resetForNewRepository(workspace.projectRoot)
    }
    await refresh()
  }

  function onFileSaved(filePath: string | undefined): void {
    if (filePath && repoPath.value && isInside(filePath, repoPath.value)) void refresh()
  }

  function openEntry(entry: GitStatusEntry): void {
    void files.openFileByPath(joinPath(repoPath.value, entry.path))
  }

  return {
    repoPath, remoteUrl, applyRemote, head, entries, commits, historyLimit, acting, busy, error, notRepository, showIgnored, branch,
    upstream, remoteText, message, groups, canCommit, hasMoreHistory,
    refresh, stage, unstage, commit, push, pull, init, renameToMain, openSystemTerminal, generateMessage,
    loadMoreHistory, chooseRepository, followOpenFolder, start, onFileSaved, openEntry,
  }
})
