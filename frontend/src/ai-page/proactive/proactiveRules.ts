// The proactive agent's arithmetic: text features of the editor and clipboard, the signal buffer,
// and the decision whether (and about what) the agent speaks up. Everything stays on the machine.

export const SETTINGS_KEY = 'cq:proactive-agent:settings'
export const LAST_SEEN_KEY = 'cq:proactive-agent:last-seen'
export const LAST_FIRED_KEY = 'cq:proactive-agent:last-fired'
export const AMBIENT_STATE_KEY = 'cq:proactive-agent:ambient-state'

export const DECISION_INTERVAL_MS = 30_000
export const CLIPBOARD_INTERVAL_MS = 5_000
export const SYSTEM_SOURCE_INTERVAL_MS = 5 * 60_000
export const SILENCE_MS = 10 * 60_000
export const MAX_CONTEXT_SIGNALS = 6
export const MAX_SIGNALS = 80

export type SignalSource = 'editor' | 'clipboard' | 'browser' | 'mac_apps' | 'time' | 'ambient' | 'memory'

export interface Signal {
  source: SignalSource
  type: string
  payload: Record<string, any>
  timestamp: number
  weight: number
}

export interface ProactiveSettings {
  enabled: boolean
  editor: boolean
  memory: boolean
  time: boolean
  ambient: boolean
  clipboard: boolean
  browser: boolean
  macApps: boolean
  mutedTypes: Record<string, boolean>
}

export const DEFAULT_PROACTIVE_SETTINGS: ProactiveSettings = {
  enabled: true, editor: true, memory: true, time: true, ambient: true, clipboard: false, browser: false, macApps: false, mutedTypes: {},
}

export function parseProactiveSettings(raw: string | null): ProactiveSettings {
  try {
    const v = raw ? JSON.parse(raw) : {}
    if (!v || typeof v !== 'object' || Array.isArray(v)) return { ...DEFAULT_PROACTIVE_SETTINGS, mutedTypes: {} }
    const out = { ...DEFAULT_PROACTIVE_SETTINGS, mutedTypes: {} } as ProactiveSettings
    for (const k of ['enabled', 'editor', 'memory', 'time', 'ambient', 'clipboard', 'browser', 'macApps'] as const) {
      if (typeof v[k] === 'boolean') out[k] = v[k]
    }
    if (v.mutedTypes && typeof v.mutedTypes === 'object') {
      for (const [k, on] of Object.entries(v.mutedTypes)) if (on === true) out.mutedTypes[k] = true
    }
    return out
  } catch {
    return { ...DEFAULT_PROACTIVE_SETTINGS, mutedTypes: {} }
  }
}

export const isMuted = (s: ProactiveSettings, source: string, type: string) => s.mutedTypes[`${source}:${type}`] === true

export function clip(text: string, n = 240): string {
  return text.replace(/\s+/g, ' ').trim().slice(0, n)
}

const isWordCode = (c: number) => (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95
const isJoinCode = (c: number) => c === 39 || c === 45 // ' and -

/**
 * Latin words (letters, digits and _, one ' or - inside a word joins its parts) plus CJK
 * ideographs. One pass without building lists: it runs on the whole document while the writer
 * types, and documents can be hundreds of thousands of characters long.
 */
export function countWords(text: string): number {
  let count = 0
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (c >= 0x4e00 && c <= 0x9fff) {
      count++
    } else if (isWordCode(c) && !(i > 0 && isWordCode(text.charCodeAt(i - 1)))) {
      // A new run of word characters, unless a single ' or - joins it to the previous one.
      const joined = i > 1 && isJoinCode(text.charCodeAt(i - 1)) && isWordCode(text.charCodeAt(i - 2))
      if (!joined) count++
    }
  }
  return count
}

const lineAt = (text: string, index: number) => {
  const start = text.lastIndexOf('\n', index - 1) + 1
  const end = text.indexOf('\n', index)
  return text.slice(start, end < 0 ? text.length : end)
}

/** The first Markdown heading's text, else the first line that is not blank. */
export function documentTitle(text: string): string {
  // Lines are split at "\n" only (a multiline ^ would also start one after "\r").
  const heading = /(?:^|\n)[^\S\n]*#+[ \t]/.exec(text)
  if (heading) return clip(lineAt(text, heading.index + (heading[0].startsWith('\n') ? 1 : 0)).replace(/^\s*#+/, '').trim(), 60)
  const first = /\S/.exec(text)
  return first ? clip(lineAt(text, first.index), 60) : ''
}

const STOP_WORDS = new Set(['the', 'and', 'for', 'with', 'this', 'that', '一个', '我们', '你们', '他们', '这个', '那个', '以及', '因为', '所以'])

export function keywords(title: string, text: string, n = 8): string[] {
  const source = `${title}\n${text.slice(0, 1200)}`
  const counts = new Map<string, number>()
  for (const m of source.matchAll(/[\u4e00-\u9fff]{2,6}|[A-Za-z][A-Za-z0-9-]{2,}/g)) {
    const w = m[0].toLowerCase()
    if (STOP_WORDS.has(w)) continue
    counts.set(w, (counts.get(w) ?? 0) + 1)
  }
  // Map order is first-seen order, and the sort is stable, so ties keep it.
  return [...counts].sort((a, b) => b[1] - a[1]).slice(0, n).map(([w]) => w)
}

export function textHash(text: string): string {
  let h = 0
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0
  return `${text.length}:${h}`
}

/** Adds a signal unless its kind is muted; keeps the newest 80, ordered by time. */
export function addSignal(buffer: Signal[], signal: Signal, settings: ProactiveSettings): Signal[] {
  if (isMuted(settings, signal.source, signal.type)) return buffer
  return [...buffer, signal].sort((a, b) => a.timestamp - b.timestamp).slice(-MAX_SIGNALS)
}

export interface PendingThread {
  topic: string
  context: string
  lastMentioned: number
}

const THREAD_WORDS = /明天|下次|回头|继续|待会|稍后|还没|未完成|todo/i

export function pendingThreads(userMessages: { content: string; createdAt: number }[]): PendingThread[] {
  return userMessages
    .filter((m) => THREAD_WORDS.test(m.content))
    .slice(-5)
    .map((m) => ({ topic: clip(keywords('', m.content)[0] ?? m.content, 24), context: clip(m.content, 120), lastMentioned: m.createdAt }))
    .filter((t) => t.topic)
}

export interface Decision {
  urgency: 'low' | 'medium' | 'high'
  score: number
  context: Signal[]
  topic: string
  reason: string
}

const sourceOn = (s: ProactiveSettings, source: SignalSource) => (source === 'mac_apps' ? s.macApps : Boolean(s[source as keyof ProactiveSettings]))

function reasonOf(signal: Signal | undefined): string {
  if (!signal) return '基于当前状态'
  switch (signal.source) {
    case 'editor': return '基于你的写作状态'
    case 'mac_apps': return '基于近期日历和提醒事项'
    case 'time': return signal.type === 'days_absent' ? `距离上次使用 ${signal.payload.days ?? 3} 天` : '基于当前时段'
    case 'clipboard': return '基于最近复制的素材'
    case 'browser': return '基于最近浏览主题'
    case 'memory': return '基于未完成线索'
    case 'ambient': return signal.type === 'festival' ? '基于今天的日期' : '来自 Caldora 的随手提醒'
  }
}

/** Whether the agent speaks up now, and with what context, topic and reason. */
export function decide(input: {
  settings: ProactiveSettings
  signals: Signal[]
  threads: PendingThread[]
  now: number
  lastFired: number | null
}): Decision | null {
  const { settings, now } = input
  if (!settings.enabled) return null
  const usable = input.signals.filter((s) => sourceOn(settings, s.source) && !isMuted(settings, s.source, s.type))
  const topicKeywords = usable.filter((s) => s.source === 'editor' && s.type === 'topic').flatMap((s) => s.payload.keywords as string[])
  const has = (source: string, type?: string) => usable.find((s) => s.source === source && (!type || s.type === type))
  let score = 0
  const lateNight = has('time', 'late_night_writing')
  if (lateNight) score += 0.5
  if (has('time', 'days_absent')) score += 0.3
  const burst = has('clipboard', 'research_burst')
  if (burst) {
    score += 0.42
    if ((burst.payload.keywords as string[]).some((k) => topicKeywords.includes(k))) score += 0.28
  }
  const browser = has('browser', 'recent_topics')
  if (browser && (browser.payload.topics as string[]).filter((t) => topicKeywords.includes(t)).length >= 2) score += 0.4
  const thread = input.threads.find((t) => topicKeywords.some((k) => t.context.toLowerCase().includes(k.toLowerCase())))
  if (thread && settings.memory) {
    score += 0.35
    usable.push({ source: 'memory', type: 'pending_thread', payload: { topic: input.threads[0]!.topic }, timestamp: now, weight: 0.35 })
  }
  const ambient = has('ambient')
  if (ambient) score += ambient.weight
  const calendar = has('mac_apps')
  if (calendar) score += calendar.weight
  if (!lateNight && usable.some((s) => s.source === 'editor' && s.type === 'typing' && now - s.timestamp <= 45_000)) score -= 0.25
  if (input.lastFired !== null && now - input.lastFired < SILENCE_MS) return null
  score = Math.round(score * 1000) / 1000
  if (score < 0.3) return null
  const urgency = score >= 0.85 ? 'high' : score >= 0.6 ? 'medium' : 'low'
  const context = [...usable].sort((a, b) => b.timestamp - a.timestamp).slice(0, MAX_CONTEXT_SIGNALS)
  const oldest = (source: string) => [...context].reverse().find((s) => s.source === source)
  const list = (xs: unknown[]) => xs.slice(0, 3).join('、')
  let topic = '自然地打个招呼'
  if (input.threads.length && context.some((s) => s.source === 'memory')) topic = `继续跟进：${input.threads[0]!.topic}`
  else if (oldest('mac_apps')) topic = `近期日程/提醒：${list((oldest('mac_apps')!.payload.items as { title: string }[]).map((i) => i.title))}`
  else if (oldest('clipboard')?.payload.keywords?.length) topic = `复制素材主题：${list(oldest('clipboard')!.payload.keywords)}`
  else if (oldest('browser')) topic = `浏览主题：${list(oldest('browser')!.payload.topics)}`
  else if (context.some((s) => s.source === 'editor' && s.type === 'topic')) {
    topic = `当前写作主题：${list([...context].reverse().find((s) => s.source === 'editor' && s.type === 'topic')!.payload.keywords)}`
  }
  const pick = ['mac_apps', 'time', 'memory', 'ambient'].map((src) => context.find((s) => s.source === src)).find(Boolean) ?? context[0]
  return { urgency, score, context, topic, reason: reasonOf(pick) }
}

export const PROACTIVE_SYSTEM_TEXT = [
  '你是 Caldora，一个安静、温暖、直接的本地 AI 搭档。',
  '你要根据触发信号主动说一句自然的话。',
  '不要说“我检测到”“系统发现”等报菜名句式。',
  '像朋友一样随意，最多 30 个中文字符。',
  '不要生成文章，不要列清单，不要提工具名。',
  '如果信号来自日历或提醒事项，只做简短提醒或承接，不要透露未提供的隐私细节。',
].join('\n')

export function proactivePrompt(decision: Decision, profile: string, threads: PendingThread[]): string {
  return [
    `触发原因：${decision.reason}`,
    `主题提示：${decision.topic}`,
    `信号：${JSON.stringify(decision.context.map((s) => ({ source: s.source, type: s.type, payload: s.payload })))}`,
    `用户画像：${profile || '暂无'}`,
    `未完成线索：${JSON.stringify(threads.slice(0, 3))}`,
    '请只输出一句话。',
  ].join('\n\n')
}

/** The model's sentence without wrapping quotes, at most 42 characters. */
export function cleanSentence(text: string): string {
  return text.trim().replace(/^["'`“”‘’]+|["'`“”‘’]+$/g, '').trim().slice(0, 42)
}

const FESTIVALS: Record<string, string> = { '1-1': '元旦', '2-14': '情人节', '5-1': '劳动节', '10-1': '国庆节', '12-25': '圣诞节' }

export function festivalOf(date: Date): string | null {
  return FESTIVALS[`${date.getMonth() + 1}-${date.getDate()}`] ?? null
}
