// The git panel's actions: each runs with the panel's controls disabled and ends in a refresh.

import { core } from '../../shell/coreCommands'
import { errorMessage } from '../../shell/ipc'
import { maskSecretText } from '../../shell/secretText'
import { toast } from '../../shell/toast'
import { REMOTE_PASSWORD_REFUSED, remoteHasPassword, remoteWithoutPassword } from '../../services/remoteUrl'
import { commitAi } from './commitAi'
import { COMMIT_SYSTEM_PROMPT, commitPrompt, explainPushFailure, firstNonBlankLine } from './gitModel'
import { pushBranch, type GitPanelState } from './gitPanelState'
import { refreshStatus } from './gitStatusRead'

export type CommitMode = 'commit' | 'push' | 'sync'

/** Runs one action of the panel with its controls disabled; false when another one runs. */
async function act(state: GitPanelState, work: (path: string) => Promise<void>): Promise<boolean> {
  const path = state.repoPath.value
  if (!path || state.acting.value) return false
  state.acting.value = true
  try {
    await work(path)
  } finally {
    state.acting.value = false
  }
  await refreshStatus(state)
  return true
}

export function stage(state: GitPanelState, paths: string[], all = false): Promise<boolean> {
  return act(state, async (path) => {
    try {
      if (all) await core.gitStageAll({ repoPath: path })
      else await core.gitStage({ repoPath: path, paths })
      toast.success(all ? '已暂存全部' : paths.length > 1 ? '已暂存所选' : '已暂存')
    } catch (failure) {
      toast.error(`暂存失败：${errorMessage(failure)}`)
    }
  })
}

export function unstage(state: GitPanelState, paths: string[]): Promise<boolean> {
  return act(state, async (path) => {
    try {
      await core.gitUnstage({ repoPath: path, paths })
      toast.success(paths.length > 1 ? '已取消暂存所选' : '已取消暂存')
    } catch (failure) {
      toast.error(`取消暂存失败：${errorMessage(failure)}`)
    }
  })
}

async function commitStaged(state: GitPanelState, path: string): Promise<void> {
  await core.gitCommit({ repoPath: path, message: state.message.value.trim(), authorName: null, authorEmail: null })
  toast.success('提交成功')
  state.message.value = ''
}

/**
 * Makes the field's address git's origin. An address with a password is refused (it would be
 * kept in clear in the repository's configuration): the login belongs in git's credential helper.
 */
export async function applyRemote(state: GitPanelState, path: string): Promise<void> {
  const wanted = state.remoteUrl.value.trim()
  if (!wanted) return
  if (remoteHasPassword(wanted)) throw new Error(REMOTE_PASSWORD_REFUSED)
  const url = (await core.gitRemoteGetUrl({ repoPath: path, name: 'origin' })) as string | null
  if (url && wanted === remoteWithoutPassword(url)) return
  await core.gitRemoteSetUrl({ repoPath: path, name: 'origin', url: wanted })
}

async function pushNow(state: GitPanelState, path: string): Promise<void> {
  const id = 'cq-git-push'
  const target = pushBranch(state)
  if (remoteHasPassword(state.remoteUrl.value)) return void toast.error(REMOTE_PASSWORD_REFUSED)
  toast.loading('正在推送到远程…', { id })
  try {
    await applyRemote(state, path)
    const out = (await core.gitPush({ repoPath: path, remote: 'origin', branch: target, setUpstream: state.upstream.value })) as string | null
    state.remoteText.value = maskSecretText((typeof out === 'string' && out.trim()) || '推送完成')
    toast.success('推送成功', { id })
  } catch (failure) {
    toast.error(`推送失败：${explainPushFailure(errorMessage(failure), target, state.head.value?.branch ?? null)}`, { id })
  }
}

export function commit(state: GitPanelState, mode: CommitMode = 'commit'): Promise<boolean> {
  if (!state.canCommit.value) return Promise.resolve(false)
  if (mode === 'sync' && state.head.value?.detached) {
    toast.error('当前为 detached HEAD，无法同步')
    return Promise.resolve(false)
  }
  if (mode !== 'commit' && remoteHasPassword(state.remoteUrl.value)) {
    toast.error(REMOTE_PASSWORD_REFUSED)
    return Promise.resolve(false)
  }
  return act(state, async (path) => {
    if (mode !== 'sync') {
      try {
        await commitStaged(state, path)
      } catch (failure) {
        toast.error(`提交失败：${errorMessage(failure)}`)
        return
      }
      if (mode === 'push') await pushNow(state, path)
      return
    }
    try {
      await commitStaged(state, path)
      await applyRemote(state, path)
      await core.gitPull({ repoPath: path, remote: 'origin', branch: pushBranch(state), rebase: true })
      toast.success('拉取成功')
    } catch (failure) {
      toast.error(`提交/同步失败：${errorMessage(failure)}`)
      return
    }
    await pushNow(state, path)
  })
}

export const push = (state: GitPanelState) => act(state, (path) => pushNow(state, path))

export function pull(state: GitPanelState): Promise<boolean> {
  return act(state, async (path) => {
    const id = 'cq-git-sync'
    toast.loading('正在同步远程更新…', { id })
    try {
      await core.gitPull({ repoPath: path, remote: 'origin', branch: pushBranch(state), rebase: true })
      toast.success('已同步远程更新', { id })
    } catch (failure) {
      toast.error(`同步失败：${errorMessage(failure)}`, { id })
    }
  })
}

export function init(state: GitPanelState): Promise<boolean> {
  return act(state, async (path) => {
    try {
      await core.gitInit({ repoPath: path })
      toast.success('仓库初始化完成')
    } catch (failure) {
      toast.error(`初始化失败：${errorMessage(failure)}`)
    }
  })
}

export function renameToMain(state: GitPanelState): Promise<boolean> {
  return act(state, async (path) => {
    try {
      const out = (await core.gitBranchRenameCurrent({ repoPath: path, newName: 'main' })) as string | null
      state.branch.value = 'main'
      state.remoteText.value = (typeof out === 'string' && out.trim()) || '已改名为 main'
      toast.success('已改名为 main')
    } catch (failure) {
      toast.error(`改名失败：${errorMessage(failure)}`)
    }
  })
}

export async function generateMessage(state: GitPanelState): Promise<void> {
  if (!state.groups.value.staged.length) return void toast.warning('暂存区为空，无法生成提交信息')
  await act(state, async (path) => {
    try {
      const streamer = commitAi.streamer
      if (!streamer) throw new Error('AI 服务尚未就绪')
      const diff = (await core.gitDiffCached({ repoPath: path, maxChars: 8000 })) as string
      const prompt = commitPrompt(state.head.value?.branch ?? null, state.groups.value.staged, typeof diff === 'string' ? diff : '')
      const model = await streamer.getDefaultModel()
      const full = await streamer.streamText(
        [
          { role: 'system', content: COMMIT_SYSTEM_PROMPT },
          { role: 'user', content: prompt },
        ],
        model,
        { onChunk: (_delta, text) => (state.message.value = text) },
      )
      const line = firstNonBlankLine(full)
      state.message.value = line
      if (line) toast.success('已生成提交信息')
      else toast.error('AI Commit 生成失败，请重试')
    } catch (failure) {
      toast.error(`AI Commit 失败：${errorMessage(failure)}`)
    }
  })
}
