// Texts the page shows about sessions, runs and tool calls.

import { toRaw } from 'vue'
import type { ToolInvocation } from '../agent/events'
import type { AgentSession } from '../agent/tools/sessions'

export const HUB_TASK_MARK = '【Hub 后台任务】'

// Whether a conversation carries a hub task's request, by its messages, known while their number
// stays: the sidebar then does not read (and follow) the text of every message of every session.
const hubTaskSeen = new WeakMap<object, { count: number; seen: boolean }>()
function carriesHubTask(s: AgentSession): boolean {
  const key = toRaw(s.messages)
  const count = s.messages.length
  const known = hubTaskSeen.get(key)
  if (known && known.count === count) return known.seen
  const seen = s.messages.some((m) => m.role === 'user' && m.content.trimStart().startsWith(HUB_TASK_MARK))
  hubTaskSeen.set(key, { count, seen })
  return seen
}

/** Sessions the sidebar lists: no hub sessions, nothing started by a hub task. */
export function visibleSessions(list: AgentSession[]): AgentSession[] {
  return list.filter((s) => s.source !== 'hub' && !carriesHubTask(s))
}

export function sessionGroups(list: AgentSession[], now = Date.now()): Array<{ label: string; sessions: AgentSession[] }> {
  const midnight = new Date(now)
  midnight.setHours(0, 0, 0, 0)
  const week = now - 10080 * 60_000
  const groups = [
    { label: '今天', sessions: [] as AgentSession[] },
    { label: '本周', sessions: [] as AgentSession[] },
    { label: '更早', sessions: [] as AgentSession[] },
  ]
  for (const s of visibleSessions(list)) {
    const g = s.updatedAt >= midnight.getTime() ? 0 : s.updatedAt >= week ? 1 : 2
    groups[g]!.sessions.push(s)
  }
  for (const g of groups) g.sessions.sort((a, b) => b.updatedAt - a.updatedAt)
  return groups.filter((g) => g.sessions.length > 0)
}

export function ageLabel(updatedAt: number, now = Date.now()): string {
  const diff = Math.max(0, now - updatedAt)
  if (diff < 60_000) return '刚刚'
  if (diff < 3_600_000) return `${Math.floor(diff / 60_000)} 分钟前`
  if (diff < 86_400_000) return `${Math.floor(diff / 3_600_000)} 小时前`
  if (diff < 7 * 86_400_000) return `${Math.floor(diff / 86_400_000)} 天前`
  const d = new Date(updatedAt)
  return `${d.getMonth() + 1}月${d.getDate()}日`
}

// The session list speaks the interface's language.
const STATUS_WORDS: Record<string, string> = {
  running: '进行中', planning: '进行中', waiting_for_confirmation: '等待确认', completed: '已完成', failed: '失败', cancelled: '已取消', paused: '已暂停',
}
export const sessionStatusWord = (status: string) => STATUS_WORDS[status] ?? '空闲'

const STAGE_LABELS: Record<string, string> = {
  planning: 'Planning', searching: 'Using tools', clarifying: 'Clarifying', generating: 'Generating', saving: 'Saving', done: 'Done', error: 'Error',
}
export function runStatusLabel(stage: string | null, hasMessages: boolean): string {
  if (!stage) return hasMessages ? 'Idle' : 'Ready'
  return STAGE_LABELS[stage] ?? 'Processing'
}

export const mmss = (seconds: number) => {
  const s = Math.max(0, Math.floor(seconds || 0))
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`
}

// ---------------------------------------------------------------------------------------
// Tool calls

export const toolFinished = (t: ToolInvocation) => t.state === 'output-available' || t.state === 'output-error'
export const toolCancelled = (t: ToolInvocation) =>
  t.errorText === '已取消' || (t.output as { error?: string } | undefined)?.error === 'CREATION_CANCELLED'
export const toolFailed = (t: ToolInvocation) => !toolCancelled(t) && (t.state === 'output-error' || Boolean(t.errorText))

export function toolStateText(t: ToolInvocation): string {
  if (toolCancelled(t)) return '已取消'
  if (toolFailed(t)) return '失败'
  return toolFinished(t) ? '完成' : '执行中'
}

export function toolGroupSummary(list: ToolInvocation[]): string {
  const n = list.length
  if (n > 3) return `${n} 个工具调用`
  const running = list.filter((t) => !toolFinished(t)).length
  if (running) return `正在执行 ${running} 个工具`
  const failed = list.filter(toolFailed).length
  if (failed) return `${n} 个工具完成，${failed} 个失败`
  const cancelled = list.filter(toolCancelled).length
  if (cancelled) return `${n} 个工具已结束，${cancelled} 个已取消`
  return `${n} 个工具已完成`
}

export const toolGroupStartsCollapsed = (list: ToolInvocation[]) => list.length > 3 || (list.length > 1 && list.every(toolFinished))

const cut120 = (t: string) => (t.length > 120 ? `${t.slice(0, 120)}...` : t)

export function toolDetail(t: ToolInvocation): string {
  const input = t.input
  if (typeof input === 'string' && input.trim()) return cut120(input.trim())
  if (input && typeof input === 'object') {
    const rec = input as Record<string, unknown>
    for (const k of ['query', 'url', 'path', 'command', 'fileName', 'title']) {
      const v = rec[k]
      if (typeof v === 'string' && v.trim()) return cut120(v.trim())
    }
  }
  if (t.errorText) return t.errorText
  const json = input === undefined ? '' : JSON.stringify(input) ?? ''
  if (json && json !== '{}' && json !== '""') return cut120(json)
  return toolStateText(t)
}

export function formatToolValue(v: unknown): string {
  const rec = v && typeof v === 'object' ? (v as Record<string, unknown>) : null
  const results = rec?.results ?? (rec?.data as Record<string, unknown> | undefined)?.results
  if (Array.isArray(results)) {
    return JSON.stringify({ results: results.slice(0, 5).map((r) => ({ title: r?.title, url: r?.url, snippet: r?.snippet })), truncated: results.length > 5 }, null, 2)
  }
  const text = typeof v === 'string' ? v : JSON.stringify(v, null, 2) ?? ''
  return text.length > 3600 ? `${text.slice(0, 3600)}\n...` : text
}

export const EMPTY_TITLES = ['每个想法都值得被写下来。', '好文章，从一句话开始。', '文字是思考的痕迹。', '落笔之前，先说给我听。']

/** What a message's actions ask of the page; the list passes them on from each message. */
export type MessageActionEvents = {
  openLink: [href: string]
  openArtifactPanel: [messageId: string]
  showArtifactInFileSystem: [messageId: string]
  copyMessageContent: [text: string]
  retryMessage: [messageId: string]
  openMessageInEditor: [messageId: string]
  saveMessageToFile: [messageId: string]
  editUserMessage: [text: string]
}
