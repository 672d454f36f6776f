// The rolling summary of each session, the facts a model pulls out of it, and the notes
// today.md, week.md and facts.md compiled from the summaries.

import { readMemoryFile, writeMemoryFile } from './commands'
import type { MemoryModelCall } from './model'
import { rebuildMemoryDigest } from './operations'
import { cleanModelMarkdown, fingerprint, localDate, memoryCut, normalizeCategory, STABLE_FALLBACK, type FactCategory } from './text'

export interface SessionSummary {
  sessionId: string
  date: string
  updatedAt: string
  turnCount: number
  summary: string
}

export interface SummariesFile {
  version: 1
  sessions: Record<string, SessionSummary>
  fingerprints: { today?: string; week?: string; facts?: string }
}

export interface ChatLine {
  role: string
  content: string
}

export const MAX_SUMMARY_SESSIONS = 80
const DAY_MS = 86_400_000

export async function readSummaries(): Promise<SummariesFile> {
  const text = (await readMemoryFile('summaries.json')).content
  try {
    const v = JSON.parse(text) as Partial<SummariesFile> | null
    if (v && typeof v === 'object' && !Array.isArray(v)) {
      const sessions = v.sessions && typeof v.sessions === 'object' && !Array.isArray(v.sessions) ? v.sessions : {}
      const fingerprints = v.fingerprints && typeof v.fingerprints === 'object' ? v.fingerprints : {}
      return { version: 1, sessions: { ...sessions }, fingerprints: { ...fingerprints } }
    }
  } catch {
    // unreadable content counts as empty
  }
  return { version: 1, sessions: {}, fingerprints: {} }
}

export async function writeSummaries(s: SummariesFile): Promise<void> {
  await writeMemoryFile('summaries.json', JSON.stringify(s, null, 2))
}

/** The most recently updated sessions only. */
export function keepNewestSessions(sessions: Record<string, SessionSummary>): Record<string, SessionSummary> {
  const kept = Object.values(sessions)
    .sort((a, b) => Date.parse(b.updatedAt) - Date.parse(a.updatedAt))
    .slice(0, MAX_SUMMARY_SESSIONS)
  return Object.fromEntries(kept.map((e) => [e.sessionId, e]))
}

const ROLLING_SYSTEM = [
  '你是 Caldora 的本地记忆编译器。请把 Caldora Agent 的会话更新为滚动摘要。',
  '',
  '只记录对未来协作有帮助的信息：',
  '- 用户画像、身份、长期目标、业务背景',
  '- 用户正在持续推进的项目、主题和关注方向',
  '- 写作风格、表达、审美、技术偏好和工具习惯',
  '- 内容账号定位、目标读者和选题方向，如果用户明确涉及内容创作',
  '- 用户明确要求记住的事实',
  '',
  '不要记录一次性正文、普通工具操作、临时错误、短期代码实现细节。',
  '输出 Markdown，控制在 8 条以内。',
].join('\n')

export async function buildRollingSummary(
  generate: MemoryModelCall,
  turn: { model: string; userText: string; assistantText: string; history: ChatLine[] },
  oldSummary: string,
): Promise<string> {
  const messages: ChatLine[] = [
    ...turn.history.slice(-8),
    { role: 'user', content: turn.userText },
    { role: 'assistant', content: turn.assistantText },
  ]
  const conversation = messages.map((m) => `${m.role === 'user' ? '用户：' : 'Agent：'}${memoryCut(m.content, 1600)}`).join('\n\n')
  const prompt = [`【旧摘要】\n${oldSummary || '- 暂无'}`, `【最近对话】\n${conversation}`, '请输出更新后的滚动摘要。'].join('\n\n')
  try {
    return memoryCut(cleanModelMarkdown(await generate({ model: turn.model, system: ROLLING_SYSTEM, prompt })), 2000)
  } catch (error) {
    console.warn('[Memory] 滚动摘要失败，使用降级摘要:', error)
    const lines = [oldSummary.trim(), `- 最近用户需求：${memoryCut(turn.userText, 240)}`, `- 最近 Agent 响应：${memoryCut(turn.assistantText, 240)}`]
    return memoryCut(lines.filter((l) => l).join('\n'), 2000)
  }
}

export interface ExtractedFact {
  fact: string
  category: FactCategory
  tags: string[]
}

const EXTRACT_SYSTEM = [
  '你是 Caldora 的事实抽取器。请从 Caldora Agent 的会话摘要中抽取可以进入长期记忆候选池的原子事实。',
  '',
  '只抽取这些类型：',
  '- identity：用户身份、长期角色、地区、业务背景',
  '- style：稳定写作风格、标题、结构、表达、审美偏好',
  '- audience：目标读者、受众层级、客户或用户群体需求',
  '- topic：长期或近期持续关注的主题方向',
  '- preference：用户明确偏好、工具习惯、输出要求',
  '',
  '不要抽取一次性的文章内容、临时任务、具体段落、工具操作过程或短期实现细节。',
  '只输出 JSON 数组，不要 Markdown，不要解释。格式：',
  JSON.stringify([{ fact: '用户偏好简洁直接的回答风格', category: 'style', tags: ['表达风格', '简洁'] }]),
].join('\n')

function jsonArray(text: string): unknown[] | null {
  const parse = (t: string) => {
    try {
      const v = JSON.parse(t) as unknown
      return Array.isArray(v) ? v : null
    } catch {
      return null
    }
  }
  const whole = parse(text)
  if (whole) return whole
  const start = text.indexOf('[')
  const end = text.lastIndexOf(']')
  return start >= 0 && end > start ? parse(text.slice(start, end + 1)) : null
}

export function parseExtractedFacts(text: string): ExtractedFact[] {
  const out: ExtractedFact[] = []
  const seen = new Set<string>()
  for (const item of jsonArray(text) ?? []) {
    if (out.length >= 8) break
    if (!item || typeof item !== 'object' || Array.isArray(item)) continue
    const o = item as Record<string, unknown>
    const fact = typeof o.fact === 'string' ? o.fact.trim() : ''
    if (!fact || fact.length > 500 || seen.has(fact)) continue
    seen.add(fact)
    const tags = Array.isArray(o.tags)
      ? o.tags.filter((t): t is string => typeof t === 'string').map((t) => t.trim()).filter((t) => t).slice(0, 8)
      : []
    out.push({ fact, category: normalizeCategory(o.category), tags })
  }
  return out
}

export async function extractFacts(generate: MemoryModelCall, model: string, summary: string): Promise<ExtractedFact[]> {
  if (!summary.trim()) return []
  try {
    return parseExtractedFacts(await generate({ model, system: EXTRACT_SYSTEM, prompt: `【会话摘要】\n${summary}\n\n请抽取事实。` }))
  } catch (error) {
    console.warn('[Memory] 事实抽取失败:', error)
    return []
  }
}

type NoteName = 'today' | 'week' | 'facts'

const NOTE_SYSTEM: Record<NoteName, string> = {
  today: '你是 Caldora 的 today.md 编译器。请从当天会话摘要中提炼 3-5 条粗颗粒事件，服务于后续对话、项目协作和内容创作上下文。不要写具体正文。',
  week: '你是 Caldora 的 week.md 编译器。请从最近 7 天摘要中提炼 3-5 个持续主题，保留用户目标、项目方向、风格偏好、工具习惯和内容账号信息。',
  facts: '你是 Caldora 的 facts.md 编译器。请维护最近 30 天的重要事实，去重、合并同义表达，只保留稳定且对未来协作有帮助的用户事实。分类可用 identity/style/audience/topic/preference。',
}

/** The compiled note, or null when the model gave nothing usable (empty input or a failed call). */
async function compileNote(generate: MemoryModelCall, model: string, name: NoteName, text: string, oldFacts: string): Promise<string | null> {
  if (!text.trim()) return null
  const prompt =
    name === 'facts'
      ? ['【旧 facts.md】', oldFacts || '- 暂无', '', '【新的摘要材料】', text, '', '请输出更新后的 facts.md，使用简洁 Markdown 列表。'].join('\n')
      : ['【摘要材料】', text, '', `请输出 ${name}.md，使用简洁 Markdown 列表。`].join('\n')
  try {
    return cleanModelMarkdown(await generate({ model, system: NOTE_SYSTEM[name], prompt }))
  } catch (error) {
    console.warn(`[Memory] 编译 ${name}.md 失败:`, error)
    return null
  }
}

export async function compileMemoryNotes(generate: MemoryModelCall, model: string, summaries: SummariesFile, forced: boolean, now = new Date()): Promise<SummariesFile> {
  const entries = Object.values(summaries.sessions)
  const today = localDate(now)
  const within = (days: number) =>
    entries
      .filter((e) => now.getTime() - Date.parse(e.updatedAt) <= days * DAY_MS)
      .sort((a, b) => Date.parse(a.updatedAt) - Date.parse(b.updatedAt))
      .map((e) => `### ${e.date} / ${e.sessionId}\n${e.summary}`)
      .join('\n\n')
  const todayText = entries
    .filter((e) => e.date === today)
    .map((e) => `### Session ${e.sessionId}\n${e.summary}`)
    .join('\n\n')
  const weekText = within(7)
  const monthText = within(30)
  const oldFacts = (await readMemoryFile('facts.md')).content

  const fingerprints = { ...summaries.fingerprints }
  const todayPrint = fingerprint({ kind: 'today', todaySummaries: todayText })
  if (forced || todayPrint !== fingerprints.today) {
    await writeMemoryFile('today.md', (await compileNote(generate, model, 'today', todayText, '')) ?? STABLE_FALLBACK)
    fingerprints.today = todayPrint
  }
  const weekPrint = fingerprint({ kind: 'week', weekSummaries: weekText })
  if (forced || weekPrint !== fingerprints.week) {
    await writeMemoryFile('week.md', (await compileNote(generate, model, 'week', weekText, '')) ?? STABLE_FALLBACK)
    fingerprints.week = weekPrint
  }
  const factsPrint = fingerprint({ kind: 'facts', factsInput: monthText, oldFacts })
  if (forced || factsPrint !== fingerprints.facts) {
    const compiled = await compileNote(generate, model, 'facts', monthText, oldFacts)
    // Without a compiled text the old file stays: it also holds what the user asked to remember.
    // Its fingerprint stays too, so the next turn tries again.
    if (compiled !== null || !oldFacts.trim()) {
      const written = compiled ?? STABLE_FALLBACK
      await writeMemoryFile('facts.md', written)
      fingerprints.facts = fingerprint({ kind: 'facts', factsInput: monthText, oldFacts: written })
    }
  }
  await rebuildMemoryDigest()
  return { ...summaries, fingerprints }
}
