import { describe, expect, it } from 'vitest'
import {
  changeSummary,
  commitPrompt,
  explainPushFailure,
  firstNonBlankLine,
  graphWidth,
  isNotRepositoryError,
  layoutGraph,
  letterTone,
  pullRequestUrl,
  statusGroups,
  statusLetter,
  type FileState,
  type GitCommitEntry,
  type GitStatusEntry,
} from './gitModel'

const entry = (path: string, index: FileState, worktree: FileState, extra: Partial<GitStatusEntry> = {}): GitStatusEntry => ({
  path,
  index,
  worktree,
  conflicted: false,
  ignored: false,
  ...extra,
})

describe('status letters and groups', () => {
  it.each<[string, GitStatusEntry, string, string]>([
    ['untracked', entry('a.md', 'none', 'new'), '', 'U'],
    ['added', entry('a.md', 'new', 'none'), 'A', ''],
    ['added, then edited', entry('a.md', 'new', 'modified'), 'A', 'M'],
    ['deleted', entry('a.md', 'deleted', 'none'), 'D', ''],
    ['renamed', entry('b.md', 'renamed', 'none'), 'R', ''],
    ['type change', entry('l', 'none', 'typechange'), '', 'T'],
    ['conflict', entry('c.md', 'modified', 'modified', { conflicted: true }), 'C', 'C'],
  ])('%s', (_name, e, index, worktree) => {
    expect([statusLetter(e, 'index'), statusLetter(e, 'worktree')]).toEqual([index, worktree])
  })

  it.each([
    ['C', 'conflict'],
    ['U', 'added'],
    ['A', 'added'],
    ['M', 'modified'],
    ['D', 'deleted'],
    ['R', 'other'],
    ['T', 'other'],
  ])('%s is shown as %s', (letter, tone) => expect(letterTone(letter)).toBe(tone))

  it('an untracked file alone is a change and nothing is staged; ignored files only on request', () => {
    const entries = [entry('new.md', 'none', 'new'), entry('build/', 'none', 'new', { ignored: true })]
    expect(statusGroups(entries, false)).toEqual({ staged: [], changed: [entries[0]] })
    expect(statusGroups(entries, true).changed).toEqual(entries)
    const both = entry('x.md', 'modified', 'modified')
    expect(statusGroups([both], false)).toEqual({ staged: [both], changed: [both] })
  })

  it('counts changes, additions and deletions without ignored files', () => {
    expect(
      changeSummary([
        entry('a', 'new', 'none'),
        entry('b', 'none', 'new'),
        entry('c', 'deleted', 'none'),
        entry('d', 'modified', 'deleted'),
        entry('e', 'none', 'modified'),
        entry('f', 'none', 'new', { ignored: true }),
      ]),
    ).toEqual({ changes: 5, added: 2, deleted: 2 })
  })
})

describe('failure texts', () => {
  it.each([
    ['读取状态失败: fatal: not a git repository (or any of the parent directories): .git', true],
    ['Could Not Find Repository at /x', true],
    ['打开仓库失败', true],
    ['读取状态失败: fatal: unable to access', false],
  ])('%s means no repository: %s', (message, expected) => expect(isNotRepositoryError(message)).toBe(expected))

  const refspec = '推送失败: error: src refspec main does not match any'
  it.each<[string, string, string | null, string]>([
    [refspec, 'main', 'master', '本地没有 main 分支，当前分支是 master。把“分支名”改为 master 再推送，或先改名为 main。'],
    [refspec, 'main', null, '本地没有 main 分支，或当前还没有任何提交。请确认已提交至少一次，并填写正确分支名（常见是 master）。'],
    [refspec, 'main', 'main', '本地没有 main 分支，或当前还没有任何提交。请确认已提交至少一次，并填写正确分支名（常见是 master）。'],
    ['推送失败: rejected', 'main', 'master', '推送失败: rejected'],
  ])('push failure %s to %s from %s', (message, branch, head, expected) =>
    expect(explainPushFailure(message, branch, head)).toBe(expected),
  )
})

describe('pull request page', () => {
  it.each<[string, string, string | null]>([
    ['git@example.org:team/repo.git', 'feature/x', 'https://example.org/team/repo/pull/new/feature/x'],
    ['https://example.org/team/repo.git', 'main', 'https://example.org/team/repo/pull/new/main'],
    ['https://example.org/team/repo/', '', 'https://example.org/team/repo/pull/new/main'],
    ['/srv/git/repo.git', 'main', null],
    ['ssh://git@example.org/team/repo.git', 'main', null],
  ])('%s on %s', (remote, branch, expected) => expect(pullRequestUrl(remote, branch)).toBe(expected))
})

describe('history graph', () => {
  const commit = (oid: string, parents: string[]): GitCommitEntry => ({
    oid,
    summary: oid,
    author_name: 'w',
    author_email: 'w@x',
    time_seconds: 0,
    parents,
  })

  it('a straight history keeps one lane', () => {
    const graph = layoutGraph([commit('c', ['b']), commit('b', ['a']), commit('a', [])])
    expect(graph.rows.map((r) => [r.lane, r.parentLanes])).toEqual([[0, [0]], [0, [0]], [0, [-1]]])
    expect(graph.lanes).toBe(1)
    expect(graphWidth(graph.lanes)).toBe(31)
  })

  it('a merge opens a lane for its second parent that closes where the branches meet', () => {
    // m merges f into d; f and d both come from a.
    const graph = layoutGraph([
      commit('m', ['d', 'f']),
      commit('f', ['a']),
      commit('d', ['a']),
      commit('a', []),
    ])
    expect(graph.rows.map((r) => [r.commit.oid, r.lane, r.parentLanes, r.after])).toEqual([
      ['m', 0, [0, 1], ['d', 'f']],
      ['f', 1, [1], ['d', 'a']],
      ['d', 0, [0], ['a', 'a']],
      ['a', 0, [-1], []],
    ])
    expect(graph.lanes).toBe(2)
    expect(graphWidth(2)).toBe(43)
  })

  it('a second parent already awaited shares that lane', () => {
    const graph = layoutGraph([commit('x', ['p']), commit('y', ['q', 'p']), commit('p', []), commit('q', [])])
    expect(graph.rows[1]!.parentLanes).toEqual([1, 0])
  })
})

describe('AI commit message', () => {
  it('lists the staged files and the diff, and keeps the first line of the answer', () => {
    const prompt = commitPrompt('main', [entry('a.md', 'new', 'none'), entry('b.md', 'modified', 'modified', { conflicted: true })], 'a.md | 2 +')
    expect(prompt).toContain('当前分支：main\n\n暂存区文件：\n- new a.md\n- conflict b.md\n\ndiff 摘要：\na.md | 2 +')
    expect(commitPrompt(null, [], '')).toContain('当前分支：当前分支\n\n暂存区文件：\n(无)\n\ndiff 摘要：\n(无)')
    expect(firstNonBlankLine('\n  \n  feat: 新增文章 \nmore')).toBe('feat: 新增文章')
    expect(firstNonBlankLine(' \n ')).toBe('')
  })
})
