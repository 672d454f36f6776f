// Scoring the remembered facts and promoting the stable ones into profile.md: a fact seen in
// several sessions over several days, recently and with independent evidence, earns its place.

import { listMemoryFacts, readMemoryFile, updateMemoryFactStatuses, writeMemoryFile, type MemoryFact } from './commands'
import type { MemoryModelCall } from './model'
import { rebuildMemoryDigest } from './operations'
import { cleanModelMarkdown, fingerprint, localDate, memoryCut } from './text'

export interface ScoreRecord {
  key: string
  fact: string
  category: string
  score: number
  frequency: number
  persistence: number
  freshness: number
  independence: number
  sessionCount: number
  spanDays: number
  lastSeen: string
  promoted: boolean
  factIds: number[]
}

export interface PromotionRun {
  date: string
  factsFingerprint: string
  candidateCount: number
  promotedCount: number
  promotedKeys: string[]
}

export interface PromotionState {
  version: 1
  lastRunDate?: string
  factsFingerprint?: string
  updatedAt?: string
  scores: Record<string, ScoreRecord>
  promotedKeys: string[]
  runs: PromotionRun[]
}

const DAY_MS = 86_400_000
const round4 = (n: number) => Math.round(n * 10000) / 10000
const clamp01 = (n: number) => Math.min(1, Math.max(0, n))

export function factGroupKey(category: string, fact: string): string {
  return `${category}:${fact.toLowerCase().replace(/[，。！？、；：,.!?;:\s"'“”‘’()（）[\]【】]/g, '')}`
}

/** One record per group of equal facts, highest score first. */
export function scoreFactGroups(facts: MemoryFact[], now: Date): Array<ScoreRecord & { members: MemoryFact[] }> {
  const groups = new Map<string, MemoryFact[]>()
  for (const f of facts) {
    if (!String(f.fact ?? '').trim()) continue
    const key = factGroupKey(f.category, f.fact)
    groups.set(key, [...(groups.get(key) ?? []), f])
  }
  const records = [...groups].map(([key, members]) => {
    const times = members.map((m) => Date.parse(m.time)).filter((t) => Number.isFinite(t)).sort((a, b) => a - b)
    const first = times[0] ?? now.getTime()
    const last = times[times.length - 1] ?? now.getTime()
    const spanDays = Math.floor((last - first) / DAY_MS)
    const ageDays = Math.max(0, Math.floor((now.getTime() - last) / DAY_MS))
    const sessionCount = new Set(members.map((m) => m.sessionId).filter((s) => s)).size
    const tagCount = new Set(members.flatMap((m) => m.tags ?? [])).size
    const frequency = clamp01(sessionCount / 5)
    const persistence = clamp01(spanDays / 14)
    const freshness = clamp01(Math.exp(-ageDays / 30))
    const independence = clamp01((tagCount + Math.max(0, sessionCount - 1)) / 6)
    const score = clamp01(0.3 * frequency + 0.3 * persistence + 0.2 * freshness + 0.2 * independence)
    return {
      key,
      fact: members[0]!.fact,
      category: members[0]!.category,
      score: round4(score),
      frequency: round4(frequency),
      persistence: round4(persistence),
      freshness: round4(freshness),
      independence: round4(independence),
      sessionCount,
      spanDays,
      lastSeen: new Date(last).toISOString(),
      promoted: members.some((m) => m.promoted),
      factIds: members.map((m) => m.id),
      members,
    }
  })
  return records.sort((a, b) => b.score - a.score)
}

export async function readPromotionState(): Promise<PromotionState> {
  try {
    const v = JSON.parse((await readMemoryFile('promotion-scores.json')).content) as Partial<PromotionState> | null
    if (v && typeof v === 'object' && !Array.isArray(v)) {
      return {
        ...v,
        version: 1,
        scores: v.scores && typeof v.scores === 'object' ? v.scores : {},
        promotedKeys: Array.isArray(v.promotedKeys) ? v.promotedKeys : [],
        runs: Array.isArray(v.runs) ? v.runs : [],
      }
    }
  } catch {
    // unreadable content counts as empty
  }
  return { version: 1, scores: {}, promotedKeys: [], runs: [] }
}

const MERGE_SYSTEM = [
  '你是 Caldora 的长期用户画像合并器。',
  '',
  '请把候选长期事实合并进 profile.md：',
  '- 只保留一年后仍可能准确的用户画像、项目方向、账号定位、目标读者、稳定写作偏好和工具习惯',
  '- 去重、合并同义项，不要照搬评分数字',
  '- 不要写临时任务、具体文章内容、工具操作过程',
  '- 输出 Markdown，控制在 500 个中文字符以内',
  '- 如果旧画像中有用户手动编辑过的明确内容，尽量保留',
].join('\n')

export async function mergeIntoProfile(generate: MemoryModelCall, model: string, oldProfile: string, candidates: ScoreRecord[]): Promise<string> {
  const lines = candidates.map((c) => `- [${c.category}] ${c.fact}（score=${c.score}, sessions=${c.sessionCount}, spanDays=${c.spanDays}）`)
  const prompt = [`【旧 profile.md】\n${oldProfile.trim() || '- 暂无'}`, `【通过评分门控的候选事实】\n${lines.join('\n')}`, '请输出新的 profile.md。'].join('\n\n')
  try {
    return memoryCut(cleanModelMarkdown(await generate({ model, system: MERGE_SYSTEM, prompt })), 800)
  } catch (error) {
    console.warn('[Memory] profile.md 晋升合并失败，使用降级合并:', error)
    const fallback = [oldProfile.trim(), '## 自动晋升画像', ...candidates.map((c) => `- [${c.category}] ${c.fact}`)]
    return memoryCut(fallback.filter((l) => l).join('\n'), 800)
  }
}

export async function runPromotion(generate: MemoryModelCall, model: string, now = new Date()): Promise<void> {
  const facts = await listMemoryFacts({ limit: 1000, includePromoted: true })
  if (facts.length === 0) return
  const state = await readPromotionState()
  const today = localDate(now)
  const print = fingerprint(facts.map((f) => ({ id: f.id, fact: f.fact, category: f.category, time: f.time, sessionId: f.sessionId })))
  if (state.lastRunDate === today && state.factsFingerprint === print) return

  const groups = scoreFactGroups(facts, now)
  const candidates = groups.filter((g) => !g.promoted && g.score >= 0.6 && g.sessionCount >= 3 && g.spanDays >= 3).slice(0, 12)
  const chosen = new Set(candidates.map((c) => c.key))
  await updateMemoryFactStatuses(
    groups.flatMap((g) => g.members.map((m) => ({ id: m.id, score: g.score, promoted: g.promoted || chosen.has(g.key) }))),
  )

  const promotedKeys = [...state.promotedKeys]
  if (candidates.length > 0) {
    const profile = (await readMemoryFile('profile.md')).content
    await writeMemoryFile('profile.md', await mergeIntoProfile(generate, model, profile, candidates))
    for (const key of chosen) if (!promotedKeys.includes(key)) promotedKeys.push(key)
    await rebuildMemoryDigest()
  }

  const next: PromotionState = {
    version: 1,
    lastRunDate: today,
    factsFingerprint: print,
    updatedAt: now.toISOString(),
    scores: Object.fromEntries(groups.map(({ members: _members, ...r }) => [r.key, { ...r, promoted: r.promoted || chosen.has(r.key) }])),
    promotedKeys,
    runs: [
      { date: today, factsFingerprint: print, candidateCount: candidates.length, promotedCount: candidates.length, promotedKeys: [...chosen] },
      ...state.runs,
    ].slice(0, 30),
  }
  await writeMemoryFile('promotion-scores.json', JSON.stringify(next, null, 2))
}
