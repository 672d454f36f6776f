// Context sent to the model is cut to a character budget: older turns fold into one summary,
// long texts keep their beginning and end around a marker stating the full length.

export type CompressionMode = 'conservative' | 'balanced' | 'aggressive'

export interface CompressionProfile {
  mode: CompressionMode
  label: string
  historyBudgetChars: number
  historySummaryBudgetChars: number
  recentTurns: number
  messageBudgetChars: number
  currentDocumentChars: number
  attachmentFileChars: number
  attachmentTotalChars: number
  workspaceEntries: number
  workspaceIndexChars: number
  /** What one tool result handed to the model may hold, as JSON text. */
  toolResultChars: number
}

export const CONTEXT_COMPRESSION_PROFILES: Record<CompressionMode, CompressionProfile> = {
  conservative: { mode: 'conservative', label: '保守', historyBudgetChars: 72000, historySummaryBudgetChars: 14000, recentTurns: 10, messageBudgetChars: 9000, currentDocumentChars: 36000, attachmentFileChars: 24000, attachmentTotalChars: 90000, workspaceEntries: 160, workspaceIndexChars: 24000, toolResultChars: 40000 },
  balanced: { mode: 'balanced', label: '平衡', historyBudgetChars: 42000, historySummaryBudgetChars: 9000, recentTurns: 6, messageBudgetChars: 5500, currentDocumentChars: 24000, attachmentFileChars: 15000, attachmentTotalChars: 60000, workspaceEntries: 80, workspaceIndexChars: 16000, toolResultChars: 24000 },
  aggressive: { mode: 'aggressive', label: '积极', historyBudgetChars: 24000, historySummaryBudgetChars: 5500, recentTurns: 3, messageBudgetChars: 3200, currentDocumentChars: 12000, attachmentFileChars: 8000, attachmentTotalChars: 30000, workspaceEntries: 40, workspaceIndexChars: 9000, toolResultChars: 12000 },
}

export function getContextCompressionProfile(mode?: string | null): CompressionProfile {
  return CONTEXT_COMPRESSION_PROFILES[mode as CompressionMode] ?? CONTEXT_COMPRESSION_PROFILES.balanced
}

export function compressTextForContext(text: string | null | undefined, budget: number, label = '内容已按上下文压缩策略截断'): { text: string; truncated: boolean } {
  const t = text ?? ''
  if (!(typeof budget === 'number' && Number.isFinite(budget) && budget > 0)) return { text: '', truncated: t !== '' }
  if (t.length <= budget) return { text: t, truncated: false }
  const marker = `\n\n[${label}，原始长度 ${t.length} 字符]\n\n`
  const room = budget - marker.length
  if (room <= 0) return { text: marker.trim(), truncated: true }
  const head = Math.ceil(room * 0.62)
  const tail = room - head
  return { text: t.slice(0, head).trimEnd() + marker + (tail > 0 ? t.slice(t.length - tail) : '').trimStart(), truncated: true }
}

export interface HistoryMessage {
  role: 'user' | 'assistant' | 'system'
  content: string
}

const normalize = (content: unknown) =>
  String(content ?? '').replace(/\r\n/g, '\n').replace(/[ \t]+\n/g, '\n').trim()

function splitHistoryTurns(messages: HistoryMessage[]): HistoryMessage[][] {
  const turns: HistoryMessage[][] = []
  let current: HistoryMessage[] = []
  const close = () => {
    if (current.length) turns.push(current)
    current = []
  }
  for (const m of messages) {
    if (m.role === 'system') {
      close()
      turns.push([m])
    } else if (m.role === 'user') {
      close()
      current.push(m)
    } else {
      current.push(m)
      close()
    }
  }
  close()
  return turns
}

const KEY_WORDS = /结论|需求|问题|原因|方案|决定|待办|TODO|错误|文件|路径|工具|结果|提醒|定时/i
function importantLines(content: string, n: number): string[] {
  const out: string[] = []
  for (const raw of content.split('\n')) {
    const line = raw.trim()
    if (!line) continue
    if (/^#{1,6} /.test(line) || /^[-*] /.test(line) || line.startsWith('```') || /[a-z][a-z0-9+.-]*:\/\//i.test(line) || KEY_WORDS.test(line)) {
      out.push(line)
      if (out.length >= n) break
    }
  }
  return out
}

function summarizeMessage(content: string, budget: number): string {
  const head = content.slice(0, Math.min(900, Math.ceil(budget * 0.45))).trim()
  const keys = importantLines(content, 8)
  const text = keys.length ? `${head}\n关键线索：\n${keys.join('\n')}` : head
  return compressTextForContext(text, budget, '历史消息摘要已压缩').text
}

const ROLE_LABEL: Record<string, string> = { user: '用户', assistant: 'Agent' }

export function compressConversationHistory(messages: HistoryMessage[], mode?: string): HistoryMessage[] {
  const profile = getContextCompressionProfile(mode)
  const clean = messages.map((m) => ({ role: m.role, content: normalize(m.content) })).filter((m) => m.content !== '')
  if (clean.length === 0) return []
  const turns = splitHistoryTurns(clean)
  const K = Math.max(1, profile.recentTurns)
  const older = turns.slice(0, Math.max(0, turns.length - K))
  const recent = turns.slice(Math.max(0, turns.length - K))
  const total = clean.reduce((n, m) => n + m.content.length, 0)
  const cut = (m: HistoryMessage): HistoryMessage => ({ role: m.role, content: compressTextForContext(m.content, profile.messageBudgetChars, '单条历史消息过长，已保留开头和结尾').text })

  let out: HistoryMessage[]
  if (older.length > 0 && (profile.mode === 'aggressive' || total > profile.historyBudgetChars || turns.length > K + 2)) {
    const P = Math.max(360, Math.floor(profile.historySummaryBudgetChars / Math.max(2, older.length * 1.35)))
    const lines = ['【较早对话压缩摘要】', '以下内容由 Caldora 在发送给模型前自动压缩生成，用于保留长期上下文，同时减少 token 占用。最近对话仍保留原文。', '']
    older.forEach((turn, i) => {
      lines.push(`### 较早对话片段 ${i + 1}`)
      for (const m of turn) lines.push(`**${ROLE_LABEL[m.role] ?? '系统'}**：${summarizeMessage(m.content, P)}`)
    })
    const summary = compressTextForContext(lines.join('\n'), profile.historySummaryBudgetChars, '较早对话摘要已二次压缩').text
    out = [{ role: 'user', content: summary }, ...recent.flat().map(cut)]
  } else {
    out = clean.map(cut)
  }

  const size = () => out.reduce((n, m) => n + m.content.length, 0)
  while (out.length > 2 && size() > profile.historyBudgetChars) {
    const i = out.findIndex((m) => m.role !== 'system')
    if (i < 0) break
    out.splice(i, 1)
  }
  return out
}

export interface ContextFile {
  id?: string
  name: string
  content?: string
  mediaKind?: string
  error?: string
  truncated?: boolean
}

const isCurrentDocument = (f: ContextFile) => String(f.id ?? '').startsWith('current_doc') || f.name === '当前编辑器内容.md'
const isWorkspaceIndex = (f: ContextFile) => String(f.id ?? '').startsWith('workspace') || String(f.name ?? '').includes('工作目录索引')

/**
 * Each file's content cut to its budget. The current document and the workspace index have
 * budgets of their own; ordinary attachments share one total, spent in list order.
 */
export function compressContextFiles<T extends ContextFile>(files: readonly T[], mode?: string): T[] {
  const profile = getContextCompressionProfile(mode)
  const label = `${profile.label}上下文压缩已截断该附件`
  let spent = 0
  return files.map((file) => {
    if (file.error || file.mediaKind === 'image' || !file.content) return file
    const ordinary = !isCurrentDocument(file) && !isWorkspaceIndex(file)
    const budget = isCurrentDocument(file)
      ? profile.currentDocumentChars
      : isWorkspaceIndex(file)
        ? profile.workspaceIndexChars
        : Math.max(0, Math.min(profile.attachmentFileChars, profile.attachmentTotalChars - spent))
    const cut = compressTextForContext(file.content, budget, label)
    if (ordinary) spent += cut.text.length
    return { ...file, content: cut.text, truncated: Boolean(file.truncated) || cut.truncated }
  })
}

export const TOOL_RESULT_LABEL = '工具结果过长，已按上下文压缩策略截断'

interface BoundableResult {
  ok: boolean
  data?: unknown
  displayText?: string
  citations?: Array<{ title: string; url: string; source?: string }>
  error?: string
}

const CITATION_LIMIT = 20
const CITATION_FIELD_CHARS = 300

/**
 * A tool result as the model may receive it: unchanged when its JSON text fits the budget,
 * else its text and its data (as JSON text) cut around the compression marker, so that one
 * answer of a tool can never swell the next request beyond the context budget.
 */
export function boundToolResult<T extends BoundableResult>(result: T, budget: number): T | BoundableResult {
  const whole = JSON.stringify(result) ?? ''
  if (whole.length <= budget) return result
  if (!result.ok) return { ok: false, error: compressTextForContext(String(result.error ?? ''), Math.max(200, budget - 40), TOOL_RESULT_LABEL).text }
  const field = (t: unknown) => compressTextForContext(String(t ?? ''), CITATION_FIELD_CHARS, TOOL_RESULT_LABEL).text
  let citations: BoundableResult['citations']
  if (Array.isArray(result.citations)) {
    citations = []
    let spent = 2
    for (const c of result.citations.slice(0, CITATION_LIMIT)) {
      const kept = { title: field(c?.title), url: field(c?.url), ...(c?.source ? { source: field(c.source) } : {}) }
      spent += JSON.stringify(kept).length + 1
      if (spent > budget / 4) break
      citations.push(kept)
    }
  }
  const dataText = result.data === undefined ? undefined : (JSON.stringify(result.data) ?? String(result.data))
  // JSON escaping can make the cut text longer than its character count: shrink until it fits.
  let room = budget - (citations ? JSON.stringify(citations).length : 0) - 120
  for (let attempt = 0; attempt < 6; attempt++) {
    const share = result.displayText && dataText !== undefined ? 0.5 : 1
    const text = result.displayText ? compressTextForContext(result.displayText, Math.floor(Math.max(0, room) * share), TOOL_RESULT_LABEL).text : undefined
    const data = dataText !== undefined ? compressTextForContext(dataText, Math.max(0, room - (text?.length ?? 0)), TOOL_RESULT_LABEL).text : undefined
    const out: BoundableResult = {
      ok: true,
      ...(data !== undefined ? { data } : {}),
      ...(text !== undefined ? { displayText: text } : {}),
      ...(citations ? { citations } : {}),
    }
    const size = JSON.stringify(out).length
    if (size <= budget || room <= 0) return out
    room -= size - budget + 64
  }
  return { ok: true, displayText: `[${TOOL_RESULT_LABEL}，原始长度 ${whole.length} 字符]` }
}
