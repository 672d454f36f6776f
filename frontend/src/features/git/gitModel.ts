// What the git panel and the title bar make of the core's answers: the letters and groups of the
// status, the lanes of the history graph, explanations of failures and the remote's web address.

export type FileState = 'new' | 'modified' | 'deleted' | 'renamed' | 'typechange' | 'none'

export interface GitStatusEntry {
  path: string
  index: FileState
  worktree: FileState
  conflicted: boolean
  ignored: boolean
}

export interface GitHeadInfo {
  branch: string | null
  oid: string | null
  detached: boolean
}

export interface GitCommitEntry {
  oid: string
  summary: string
  author_name: string
  author_email: string
  time_seconds: number
  parents: string[]
}

export type StatusColumn = 'index' | 'worktree'
export type LetterTone = 'conflict' | 'added' | 'modified' | 'deleted' | 'other'

const LETTERS: Record<Exclude<FileState, 'none'>, string> = {
  new: 'A',
  modified: 'M',
  deleted: 'D',
  renamed: 'R',
  typechange: 'T',
}

/** The letter of an entry in one column; empty when that side has no change. */
export function statusLetter(entry: GitStatusEntry, column: StatusColumn): string {
  if (entry.conflicted) return 'C'
  const state = entry[column]
  if (state === 'none') return ''
  if (state === 'new') return column === 'index' ? 'A' : 'U'
  return LETTERS[state] ?? ''
}

export function letterTone(letter: string): LetterTone {
  if (letter === 'C') return 'conflict'
  if (letter === 'A' || letter === 'U') return 'added'
  if (letter === 'M') return 'modified'
  if (letter === 'D') return 'deleted'
  return 'other'
}

export interface StatusGroups {
  staged: GitStatusEntry[]
  changed: GitStatusEntry[]
}

export function statusGroups(entries: readonly GitStatusEntry[], showIgnored: boolean): StatusGroups {
  const visible = entries.filter((e) => showIgnored || !e.ignored)
  return {
    staged: visible.filter((e) => e.index !== 'none'),
    changed: visible.filter((e) => e.worktree !== 'none'),
  }
}

export const changeCount = (entries: readonly GitStatusEntry[]) => entries.filter((e) => !e.ignored).length

/** Numbers of the title bar: changes, files added and files deleted (ignored files not counted). */
export function changeSummary(entries: readonly GitStatusEntry[]): { changes: number; added: number; deleted: number } {
  const counted = entries.filter((e) => !e.ignored)
  return {
    changes: counted.length,
    added: counted.filter((e) => e.index === 'new' || e.worktree === 'new').length,
    deleted: counted.filter((e) => e.index === 'deleted' || e.worktree === 'deleted').length,
  }
}

/** A failure that means the folder is not inside a repository. */
export function isNotRepositoryError(message: string): boolean {
  const lower = message.toLowerCase()
  return message.includes('打开仓库失败') || lower.includes('not a git repository') || lower.includes('could not find repository')
}

/** The text of a failed push; a missing source branch gets a hint of what to do instead. */
export function explainPushFailure(message: string, branch: string, headBranch: string | null): string {
  if (!(message.includes('src refspec') && message.includes('does not match any'))) return message
  if (headBranch && headBranch !== branch) {
    return `本地没有 ${branch} 分支，当前分支是 ${headBranch}。把“分支名”改为 ${headBranch} 再推送，或先改名为 main。`
  }
  return `本地没有 ${branch} 分支，或当前还没有任何提交。请确认已提交至少一次，并填写正确分支名（常见是 master）。`
}

/**
 * The page that starts a pull request for a branch: scp-like addresses (user@host:path) become
 * https://host/path, and a trailing ".git" goes. Null when the address is none a browser can open.
 */
export function pullRequestUrl(remote: string, branch: string): string | null {
  let base = remote.trim()
  const scp = /^[^@/\s]+@([^:/\s]+):(.+)$/.exec(base)
  if (scp) base = `https://${scp[1]}/${scp[2]!.replace(/^\/+/, '')}`
  base = base.replace(/\/+$/, '').replace(/\.git$/, '')
  if (!/^https?:\/\/[^/\s]+\/\S+/.test(base)) return null
  return `${base}/pull/new/${branch || 'main'}`
}

export const shortOid = (oid: string) => oid.slice(0, 7)

const pad = (n: number) => String(n).padStart(2, '0')

/** Local date and time of a commit, "2026-12-17 13:05". */
export function commitTime(seconds: number): string {
  const d = new Date(seconds * 1000)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`
}

// ---- history graph ----

export interface GraphRow {
  commit: GitCommitEntry
  lane: number
  /** Lanes of the parents; -1 for a missing first parent. */
  parentLanes: number[]
  before: (string | null)[]
  after: (string | null)[]
}

export interface CommitGraph {
  rows: GraphRow[]
  lanes: number
}

/** Lays the commits (newest first) out on lanes: each lane waits for the next commit it leads to. */
export function layoutGraph(commits: readonly GitCommitEntry[]): CommitGraph {
  let lanes: (string | null)[] = []
  const rows: GraphRow[] = []
  const freeOrNew = (list: (string | null)[]) => {
    const free = list.indexOf(null)
    if (free >= 0) return free
    list.push(null)
    return list.length - 1
  }
  for (const commit of commits) {
    const before = [...lanes]
    const next = [...lanes]
    let lane = next.indexOf(commit.oid)
    if (lane < 0) lane = freeOrNew(next)
    // A commit reached by several lanes (a merge's branches meeting again) frees the others.
    for (let i = 0; i < next.length; i++) if (i !== lane && next[i] === commit.oid) next[i] = null
    const [first, ...rest] = commit.parents
    next[lane] = first ?? null
    const parentLanes = [first === undefined ? -1 : lane]
    for (const parent of rest) {
      let at = next.indexOf(parent)
      if (at < 0) {
        at = freeOrNew(next)
        next[at] = parent
      }
      parentLanes.push(at)
    }
    while (next.length && next[next.length - 1] === null) next.pop()
    rows.push({ commit, lane, parentLanes, before, after: [...next] })
    lanes = next
  }
  let count = 0
  for (const row of rows) count = Math.max(count, row.before.length, row.after.length, row.lane + 1, ...row.parentLanes.map((l) => l + 1))
  return { rows, lanes: count }
}

export const LANE_GAP = 12
const NODE_INSET = 10

export function graphWidth(lanes: number): number {
  return NODE_INSET * 2 + Math.max(0, lanes - 1) * LANE_GAP + 1 + 10
}

export const laneX = (lane: number) => NODE_INSET + lane * LANE_GAP

// ---- AI commit message ----

export const COMMIT_SYSTEM_PROMPT = '你是一个专业的 Git 提交信息助手，能够根据暂存区变更生成简洁、准确的 commit message。'

export function commitPrompt(branch: string | null, staged: readonly GitStatusEntry[], diff: string): string {
  const files = staged.length ? staged.map((e) => `- ${e.conflicted ? 'conflict' : e.index} ${e.path}`) : ['(无)']
  return [
    '你将根据 Git 暂存区变更生成一条简洁的 Git commit message。',
    '',
    '严格要求：',
    '1) 只输出一行 commit message，不要输出解释、引号或代码块',
    '2) 尽量不超过 50 个汉字',
    '3) 优先使用 Conventional Commits 风格：<type>: <subject>',
    '4) type 仅从 feat/fix/refactor/docs/chore/style/test/perf 选择',
    '5) subject 用中文，清晰描述做了什么',
    '',
    `当前分支：${branch || '当前分支'}`,
    '',
    '暂存区文件：',
    ...files,
    '',
    'diff 摘要：',
    diff.trim() ? diff : '(无)',
  ].join('\n')
}

export function firstNonBlankLine(text: string): string {
  return text.split(/\r?\n/).map((l) => l.trim()).find((l) => l) ?? ''
}
