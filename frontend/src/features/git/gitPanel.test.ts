import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { dismissToast, toasts } from '../../shell/toast'
import { REMOTE_PASSWORD_REFUSED } from '../../services/remoteUrl'
import { useWorkspaceStore } from '../../editor/stores/workspace'
import { provideCommitTextStreamer } from './commitAi'
import type { FileState, GitCommitEntry, GitHeadInfo, GitStatusEntry } from './gitModel'
import { GIT_STATUS_UPDATED_EVENT, useGitPanelStore } from './gitPanel'
import { useTitleBarGitStore } from './titleBarGit'

const REPO = '/home/writer/notes'

// A repository as the core reports it; the handlers record every call through the fake shell.
interface FakeRepo {
  head: GitHeadInfo
  entries: GitStatusEntry[]
  commits: GitCommitEntry[]
  origin: string | null
}

let shell: FakeShell
let repo: FakeRepo
let events: { repoPath: string; count: number }[]
const onStatus = (e: Event) => events.push((e as CustomEvent).detail)

const entry = (path: string, index: FileState, worktree: FileState): GitStatusEntry => ({
  path,
  index,
  worktree,
  conflicted: false,
  ignored: false,
})
const commitOf = (n: number): GitCommitEntry => ({
  oid: `${n}`.padStart(40, 'c'),
  summary: `commit ${n}`,
  author_name: 'writer',
  author_email: 'w@example.org',
  time_seconds: 1_700_000_000 + n,
  parents: n > 0 ? [`${n - 1}`.padStart(40, 'c')] : [],
})

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve()
}
const calls = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args)
const texts = () => toasts.map((t) => t.text)

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  for (const t of [...toasts]) dismissToast(t.id)
  shell = installFakeShell()
  for (const dir of [REPO, '/home/writer/plain', '/home/writer/elsewhere', '/home/writer/other']) shell.dirs.add(dir)
  repo = {
    head: { branch: 'main', oid: 'c'.repeat(40), detached: false },
    entries: [],
    commits: [commitOf(0)],
    origin: null,
  }
  const at = (args: Record<string, unknown>) => {
    if (args.repoPath !== REPO) throw '读取状态失败: fatal: not a git repository (or any of the parent directories): .git'
  }
  const handlers: Record<string, (a: Record<string, unknown>) => unknown> = {
    git_head_info: (a) => (at(a), repo.head),
    git_status: (a) => (at(a), repo.entries),
    git_log: (a) => (at(a), repo.commits.slice(0, Number(a.limit ?? 50))),
    git_remote_get_url: () => repo.origin,
    git_remote_set_url: (a) => ((repo.origin = String(a.url)), null),
    git_stage: (a) => {
      const paths = a.paths as string[]
      repo.entries = repo.entries.map((e) => (paths.includes(e.path) ? { ...e, index: e.worktree, worktree: 'none' } : e))
      return null
    },
    git_stage_all: () => ((repo.entries = repo.entries.map((e) => ({ ...e, index: e.worktree, worktree: 'none' }))), null),
    git_unstage: (a) => {
      const paths = a.paths as string[]
      repo.entries = repo.entries.map((e) => (paths.includes(e.path) ? { ...e, worktree: e.index, index: 'none' } : e))
      return null
    },
    git_commit: (a) => {
      repo.commits.unshift({ ...commitOf(repo.commits.length), summary: String(a.message) })
      repo.entries = repo.entries.filter((e) => e.worktree !== 'none').map((e) => ({ ...e, index: 'none' }))
      return 'c'.repeat(40)
    },
    git_pull: () => '',
    git_push: () => 'To origin\n * [new branch] main -> main',
    git_init: () => null,
    git_branch_rename_current: () => '',
    git_branch_create: (a) => ((repo.head = { ...repo.head, branch: String(a.name) }), ''),
    git_diff_cached: () => ' a.md | 2 +',
    'plugin:opener|open_url': () => null,
  }
  for (const [cmd, handler] of Object.entries(handlers)) shell.handlers.set(cmd, handler)
  events = []
  window.addEventListener(GIT_STATUS_UPDATED_EVENT, onStatus)
})

afterEach(() => {
  window.removeEventListener(GIT_STATUS_UPDATED_EVENT, onStatus)
  provideCommitTextStreamer(null)
  shell.uninstall()
})

async function openPanel() {
  const git = useGitPanelStore()
  git.repoPath = REPO
  await git.refresh()
  return git
}

describe('refresh', () => {
  it('groups the status, fills the branch and remote fields and reads 30 commits', async () => {
    repo.entries = [entry('draft.md', 'none', 'new')]
    repo.origin = 'https://example.org/w/notes.git'
    const git = await openPanel()
    expect(git.groups).toEqual({ staged: [], changed: [repo.entries[0]] })
    expect(git.branch).toBe('main')
    expect(git.remoteUrl).toBe('https://example.org/w/notes.git')
    expect(calls('git_log')).toEqual([{ repoPath: REPO, limit: 30 }])
    expect(events).toEqual([{ repoPath: REPO, count: 1 }])
    expect(git.busy).toBe(false)
  })

  it('a refresh holds the buttons but not the text fields; an action holds both', async () => {
    repo.entries = [entry('a.md', 'none', 'modified')]
    const git = await openPanel()
    const refreshing = git.refresh()
    expect([git.busy, git.acting]).toEqual([true, false])
    await refreshing
    const staging = git.stage(['a.md'])
    expect([git.busy, git.acting]).toEqual([true, true])
    expect(await git.stage(['a.md'])).toBe(false)
    await staging
    expect([git.busy, git.acting]).toEqual([false, false])
  })

  it('a folder that is no repository clears everything and says so', async () => {
    const git = await openPanel()
    git.repoPath = '/home/writer/plain'
    await git.refresh()
    expect([git.notRepository, git.entries, git.commits, git.head]).toEqual([true, [], [], null])
    expect(events.at(-1)).toEqual({ repoPath: '/home/writer/plain', count: 0 })
  })

  it('a repository without commits has an empty history, not an error', async () => {
    repo.commits = []
    repo.head = { branch: null, oid: null, detached: false }
    const git = await openPanel()
    expect([git.error, git.commits, git.branch]).toEqual(['', [], 'main'])
  })
})

describe('staging', () => {
  it.each<[string, (g: ReturnType<typeof useGitPanelStore>) => Promise<unknown>, string, string]>([
    ['one file', (g) => g.stage(['a.md']), 'git_stage', '已暂存'],
    ['two files', (g) => g.stage(['a.md', 'b.md']), 'git_stage', '已暂存所选'],
    ['everything', (g) => g.stage([], true), 'git_stage_all', '已暂存全部'],
    ['one file back', (g) => g.unstage(['a.md']), 'git_unstage', '已取消暂存'],
    ['all staged back', (g) => g.unstage(['a.md', 'b.md']), 'git_unstage', '已取消暂存所选'],
  ])('%s', async (_name, act, command, toast) => {
    repo.entries = [entry('a.md', 'none', 'modified'), entry('b.md', 'none', 'new')]
    const git = await openPanel()
    shell.calls.length = 0
    await act(git)
    expect(calls(command)).toHaveLength(1)
    expect(texts()).toEqual([toast])
    expect(calls('git_status')).toHaveLength(1)
  })

  it('failures are reported and the panel still refreshes', async () => {
    const git = await openPanel()
    shell.failing.set('git_stage', '暂存失败: fatal: pathspec did not match')
    await git.stage(['x.md'])
    shell.failing.set('git_unstage', 'boom')
    await git.unstage(['x.md'])
    expect(texts()).toEqual(['暂存失败：暂存失败: fatal: pathspec did not match', '取消暂存失败：boom'])
    expect(git.busy).toBe(false)
  })
})

describe('commit', () => {
  it('needs a message and something staged; commits the trimmed message and shows it in the history', async () => {
    repo.entries = [entry('a.md', 'none', 'modified')]
    const git = await openPanel()
    git.message = '  docs: 初稿  '
    expect(git.canCommit).toBe(false)
    await git.stage(['a.md'])
    expect(git.canCommit).toBe(true)
    git.message = '   '
    expect(git.canCommit).toBe(false)
    expect(await git.commit()).toBe(false)
    git.message = '  docs: 初稿  '
    await git.commit()
    expect(calls('git_commit')).toEqual([{ repoPath: REPO, message: 'docs: 初稿', authorName: null, authorEmail: null }])
    expect(git.message).toBe('')
    expect(git.commits[0]!.summary).toBe('docs: 初稿')
    expect(git.groups.staged).toEqual([])
    expect(texts()).toContain('提交成功')
  })

  it('a failed commit keeps the message', async () => {
    repo.entries = [entry('a.md', 'modified', 'none')]
    const git = await openPanel()
    git.message = 'fix: x'
    shell.failing.set('git_commit', '提交失败: nothing to commit')
    await git.commit()
    expect(git.message).toBe('fix: x')
    expect(texts()).toEqual(['提交失败：提交失败: nothing to commit'])
  })

  it('commit and sync pulls with rebase from the branch field, then pushes with the upstream choice', async () => {
    repo.entries = [entry('a.md', 'modified', 'none')]
    const git = await openPanel()
    git.message = 'feat: y'
    git.branch = 'drafts'
    git.remoteUrl = 'https://example.org/w/notes.git'
    git.upstream = false
    await git.commit('sync')
    expect(calls('git_remote_set_url')[0]).toEqual({ repoPath: REPO, name: 'origin', url: 'https://example.org/w/notes.git' })
    expect(calls('git_pull')).toEqual([{ repoPath: REPO, remote: 'origin', branch: 'drafts', rebase: true }])
    expect(calls('git_push')).toEqual([{ repoPath: REPO, remote: 'origin', branch: 'drafts', setUpstream: false }])
    expect(texts()).toEqual(['提交成功', '拉取成功', '推送成功'])
    expect(git.remoteText).toContain('main -> main')
  })

  it.each([
    ['push', 'push'],
    ['commit and sync', 'sync'],
  ] as const)('%s refuses a remote address with a token and keeps it out of storage', async (_name, mode) => {
    repo.entries = [entry('a.md', 'modified', 'none')]
    const git = await openPanel()
    git.message = 'feat: y'
    git.remoteUrl = 'https://me:ghp_secret0123456789abcd@example.org/w/notes.git'
    await settle()
    await git.commit(mode)
    expect(texts()).toEqual([REMOTE_PASSWORD_REFUSED])
    expect([calls('git_commit'), calls('git_remote_set_url'), calls('git_push')]).toEqual([[], [], []])
    expect(JSON.stringify({ ...localStorage })).not.toContain('ghp_secret')
  })

  it('shows a remote git already has with a token without it, stores it without it, and leaves git its own address', async () => {
    repo.entries = [entry('a.md', 'modified', 'none')]
    repo.origin = 'https://me:ghp_secret0123456789abcd@example.org/w/notes.git'
    const git = await openPanel()
    expect(git.remoteUrl).toBe('https://me@example.org/w/notes.git')
    await settle()
    expect(JSON.stringify({ ...localStorage })).not.toContain('ghp_secret')
    git.message = 'feat: y'
    await git.commit('push')
    expect(calls('git_remote_set_url')).toEqual([])
    expect(calls('git_push')).toHaveLength(1)
    expect(texts()).toEqual(['提交成功', '推送成功'])
  })

  it('drops the password of a remote an older build stored', async () => {
    localStorage.setItem('MD__git_remote_url', 'https://me:tok3n-old@example.org/w/notes.git')
    const git = useGitPanelStore()
    expect(git.remoteUrl).toBe('https://me@example.org/w/notes.git')
    await settle()
    expect(localStorage.getItem('MD__git_remote_url')).toBe('https://me@example.org/w/notes.git')
  })

  it('commit and sync is refused on a detached head', async () => {
    repo.entries = [entry('a.md', 'modified', 'none')]
    repo.head = { branch: null, oid: 'c'.repeat(40), detached: true }
    const git = await openPanel()
    git.message = 'x'
    await git.commit('sync')
    expect(calls('git_commit')).toEqual([])
    expect(texts()).toEqual(['当前为 detached HEAD，无法同步'])
  })

  it('a push to a branch the repository lacks names the current branch', async () => {
    repo.head = { branch: 'master', oid: 'c'.repeat(40), detached: false }
    const git = await openPanel()
    git.branch = 'main'
    shell.failing.set('git_push', '推送失败: error: src refspec main does not match any')
    await git.push()
    expect(texts()).toEqual(['推送失败：本地没有 main 分支，当前分支是 master。把“分支名”改为 master 再推送，或先改名为 main。'])
  })
})

describe('history paging', () => {
  it('loads 30 more while the last page was full, up to what the core answers', async () => {
    repo.commits = Array.from({ length: 75 }, (_, i) => commitOf(74 - i))
    const git = await openPanel()
    expect([git.commits.length, git.hasMoreHistory]).toEqual([30, true])
    await git.loadMoreHistory()
    await git.loadMoreHistory()
    expect(calls('git_log').map((a) => a.limit)).toEqual([30, 60, 90])
    expect([git.commits.length, git.hasMoreHistory]).toEqual([75, false])
    await git.loadMoreHistory()
    expect(calls('git_log')).toHaveLength(3)
  })
})

describe('AI commit message', () => {
  it('streams into the message field and keeps the first line', async () => {
    const seen: string[] = []
    const asked: { role: string; content: string }[][] = []
    provideCommitTextStreamer({
      getDefaultModel: async () => 'model-x',
      streamText: async (messages, _model, { onChunk }) => {
        asked.push(messages)
        onChunk?.('\n', '\n')
        const git = useGitPanelStore()
        seen.push(git.message)
        onChunk?.('docs: 新增初稿\n解释', '\ndocs: 新增初稿\n解释')
        return '\ndocs: 新增初稿\n解释'
      },
    })
    repo.entries = [entry('a.md', 'new', 'none')]
    const git = await openPanel()
    await git.generateMessage()
    expect(seen).toEqual(['\n'])
    expect(git.message).toBe('docs: 新增初稿')
    expect(asked[0]![1]!.content).toContain('- new a.md')
    expect(calls('git_diff_cached')).toEqual([{ repoPath: REPO, maxChars: 8000 }])
    expect(texts()).toEqual(['已生成提交信息'])
  })

  it.each<[string, GitStatusEntry[], string | Error, string]>([
    ['nothing staged', [entry('a.md', 'none', 'new')], 'x', '暂存区为空，无法生成提交信息'],
    ['an empty answer', [entry('a.md', 'new', 'none')], '  \n', 'AI Commit 生成失败，请重试'],
    ['a failing model', [entry('a.md', 'new', 'none')], new Error('401 无效的密钥'), 'AI Commit 失败：401 无效的密钥'],
  ])('%s', async (_name, entries, answer, message) => {
    provideCommitTextStreamer({
      getDefaultModel: async () => 'm',
      streamText: async () => {
        if (answer instanceof Error) throw answer
        return answer
      },
    })
    repo.entries = entries
    const git = await openPanel()
    await git.generateMessage()
    expect(texts()).toEqual([message])
  })
})

describe('repository and open folder', () => {
  it('a newly opened folder becomes the repository; the stored one is opened when no folder is', async () => {
    const git = useGitPanelStore()
    const workspace = useWorkspaceStore()
    git.repoPath = REPO
    await git.start()
    expect(workspace.projectRoot).toBe(REPO)
    git.followOpenFolder('/home/writer/other', true)
    await settle()
    expect(git.repoPath).toBe('/home/writer/other')
    expect(git.notRepository).toBe(true)
  })
})

describe('title bar', () => {
  it('takes the first candidate that answers and counts its changes', async () => {
    const workspace = useWorkspaceStore()
    await workspace.openProject('/home/writer/plain')
    useGitPanelStore().repoPath = REPO
    repo.entries = [entry('a', 'new', 'none'), entry('b', 'none', 'deleted'), entry('c', 'none', 'modified')]
    const tb = useTitleBarGitStore()
    await tb.detect()
    expect([tb.repo, tb.branch, tb.changes, tb.added, tb.deleted]).toEqual([REPO, 'main', 3, 1, 1])
    await workspace.openProject('/home/writer/elsewhere')
    useGitPanelStore().repoPath = '/home/writer/plain'
    await tb.detect()
    expect(tb.repo).toBe(null)
  })

  it('commits everything and pushes the head branch with upstream', async () => {
    useGitPanelStore().repoPath = REPO
    repo.entries = [entry('a.md', 'none', 'modified')]
    const tb = useTitleBarGitStore()
    await tb.detect()
    expect(await tb.commitAll('  ', 'push')).toBe(false)
    expect(await tb.commitAll('chore: 同步', 'push')).toBe(true)
    expect(shell.calls.map((c) => c.cmd).filter((c) => /stage_all|commit|push/.test(c))).toEqual(['git_stage_all', 'git_commit', 'git_push'])
    expect(calls('git_push')[0]).toEqual({ repoPath: REPO, remote: 'origin', branch: 'main', setUpstream: true })
    expect(texts()).toEqual(['请填写提交信息', '提交成功', '推送成功'])
    expect(events.at(-1)).toEqual({ repoPath: REPO, count: 0 })
  })

  it('creates a branch and switches to it; a refused name says why', async () => {
    useGitPanelStore().repoPath = REPO
    const tb = useTitleBarGitStore()
    await tb.detect()
    expect(await tb.createBranch(' feature/稿件 ')).toBe(true)
    expect(calls('git_branch_create')).toEqual([{ repoPath: REPO, name: 'feature/稿件' }])
    expect(calls('git_branch_rename_current')).toEqual([])
    expect(tb.branch).toBe('feature/稿件')
    shell.failing.set('git_branch_create', "创建分支失败: fatal: a branch named 'main' already exists")
    expect(await tb.createBranch('main')).toBe(false)
    expect(texts()).toEqual(['已创建并切换到分支 feature/稿件', "创建分支失败：创建分支失败: fatal: a branch named 'main' already exists"])
  })

  it.each<[string | null, string | null, string]>([
    ['git@example.org:team/repo.git', 'https://example.org/team/repo/pull/new/main', ''],
    [null, null, '未配置远程仓库，无法创建拉取请求'],
    ['/srv/repo.git', null, '打开拉取请求页面失败'],
  ])('pull request for remote %s', async (origin, opened, message) => {
    repo.origin = origin
    useGitPanelStore().repoPath = REPO
    const tb = useTitleBarGitStore()
    await tb.detect()
    await tb.createPullRequest()
    expect(calls('plugin:opener|open_url').map((a) => a.url)).toEqual(opened ? [opened] : [])
    expect(texts()).toEqual(message ? [message] : [])
  })
})
