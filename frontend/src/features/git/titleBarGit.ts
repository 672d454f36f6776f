// The title bar's compact git: which folder is the repository, its branch and change counts, and
// the popover's commit, push, pull request and new branch.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { core } from '../../shell/coreCommands'
import { errorMessage } from '../../shell/ipc'
import { opener } from '../../shell/services'
import { toast } from '../../shell/toast'
import { samePath } from '../../services/names'
import { remoteWithoutPassword } from '../../services/remoteUrl'
import { useWorkspaceStore } from '../../editor/stores/workspace'
import { changeSummary, pullRequestUrl, type GitHeadInfo, type GitStatusEntry } from './gitModel'
import { announceStatus, useGitPanelStore } from './gitPanel'

export type QuickCommitMode = 'commit' | 'push'

export const useTitleBarGitStore = defineStore('titleBarGit', () => {
  const workspace = useWorkspaceStore()
  const panel = useGitPanelStore()

  const repo = ref<string | null>(null)
  const branch = ref('')
  const changes = ref(0)
  const added = ref(0)
  const deleted = ref(0)
  const busy = ref(false)

  function candidates(): string[] {
    const out: string[] = []
    for (const path of [workspace.projectRoot, panel.repoPath]) {
      if (path && !out.some((p) => samePath(p, path))) out.push(path)
    }
    return out
  }

  const isCandidate = (path: unknown) => typeof path === 'string' && candidates().some((p) => samePath(p, path))

  let detections = 0
  /** The first candidate that answers as a repository becomes the repository. */
  async function detect(): Promise<void> {
    const ticket = ++detections
    for (const path of candidates()) {
      try {
        const [info, status] = await Promise.all([core.gitHeadInfo({ repoPath: path }), core.gitStatus({ repoPath: path })])
        if (ticket !== detections) return
        const summary = changeSummary(status as GitStatusEntry[])
        repo.value = path
        if (panel.repoPath !== path) panel.repoPath = path
        branch.value = (info as GitHeadInfo).branch || 'HEAD'
        changes.value = summary.changes
        added.value = summary.added
        deleted.value = summary.deleted
        return
      } catch {
        // not a repository: the next candidate
      }
    }
    if (ticket !== detections) return
    repo.value = null
    branch.value = ''
    changes.value = added.value = deleted.value = 0
  }

  async function afterChange(path: string): Promise<void> {
    await detect()
    announceStatus({ repoPath: path, count: repo.value === path ? changes.value : 0 })
  }

  async function knownRemote(path: string): Promise<string> {
    if (panel.remoteUrl.trim()) return remoteWithoutPassword(panel.remoteUrl.trim())
    const url = (await core.gitRemoteGetUrl({ repoPath: path, name: 'origin' })) as string | null
    if (url) panel.remoteUrl = remoteWithoutPassword(url)
    return url ? remoteWithoutPassword(url) : ''
  }

  async function pushTo(path: string): Promise<void> {
    await panel.applyRemote(path)
    const info = (await core.gitHeadInfo({ repoPath: path })) as GitHeadInfo
    await core.gitPush({ repoPath: path, remote: 'origin', branch: info.branch || 'main', setUpstream: true })
  }

  /** Stages everything and commits it, pushing afterwards in push mode. True when it went through. */
  async function commitAll(message: string, mode: QuickCommitMode): Promise<boolean> {
    const text = message.trim()
    if (!text) {
      toast.warning('请填写提交信息')
      return false
    }
    const path = repo.value
    if (!path || busy.value) return false
    busy.value = true
    const id = 'cq-tb-push'
    let done = false
    try {
      await core.gitStageAll({ repoPath: path })
      await core.gitCommit({ repoPath: path, message: text, authorName: null, authorEmail: null })
      toast.success('提交成功')
      if (mode === 'push') {
        toast.loading('正在推送…', { id })
        await pushTo(path)
        toast.success('推送成功', { id })
      }
      done = true
    } catch (failure) {
      toast.error(`操作失败：${errorMessage(failure)}`, mode === 'push' ? { id } : {})
    } finally {
      busy.value = false
    }
    await afterChange(path)
    return done
  }

  async function push(): Promise<void> {
    const path = repo.value
    if (!path) return void toast.error('请先打开一个 Git 仓库目录')
    if (busy.value) return
    busy.value = true
    try {
      await pushTo(path)
      toast.success('推送成功')
    } catch (failure) {
      toast.error(`推送失败：${errorMessage(failure)}`)
    } finally {
      busy.value = false
    }
    await afterChange(path)
  }

  async function createPullRequest(): Promise<void> {
    const path = repo.value
    if (!path) return void toast.error('请先打开一个 Git 仓库目录')
    let url = ''
    try {
      url = await knownRemote(path)
    } catch {
      // read failures count as no remote
    }
    if (!url) return void toast.error('未配置远程仓库，无法创建拉取请求')
    const page = pullRequestUrl(url, branch.value === 'HEAD' ? '' : branch.value)
    try {
      if (!page) throw new Error('not a web address')
      await opener.openUrl(page)
    } catch {
      toast.error('打开拉取请求页面失败')
    }
  }

  /** Creates a branch at the current commit and switches to it; uncommitted changes come along. */
  async function createBranch(name: string): Promise<boolean> {
    const wanted = name.trim()
    if (!wanted) {
      toast.warning('请填写新分支名称')
      return false
    }
    const path = repo.value
    if (!path) {
      toast.error('请先打开一个 Git 仓库目录')
      return false
    }
    if (busy.value) return false
    busy.value = true
    let done = false
    try {
      await core.gitBranchCreate({ repoPath: path, name: wanted })
      toast.success(`已创建并切换到分支 ${wanted}`)
      if (panel.repoPath === path) panel.branch = wanted
      done = true
    } catch (failure) {
      toast.error(`创建分支失败：${errorMessage(failure)}`)
    } finally {
      busy.value = false
    }
    await afterChange(path)
    return done
  }

  return { repo, branch, changes, added, deleted, busy, candidates, isCandidate, detect, commitAll, push, createPullRequest, createBranch }
})
