// What is remembered when: a finished turn waits five quiet minutes (a newer turn of the same
// session replaces it), then goes into the daily note, the session's rolling summary, the
// facts pool, the compiled notes and the promotion. One job chain per window keeps two turns
// from compiling at the same time.

import { appendDailyMemory, addMemoryFact, cleanupDailyMemory } from './commands'
import { createMemoryModel, type MemoryModelCall } from './model'
import { runPromotion } from './promotion'
import { isMemoryEnabled } from './settings'
import { buildRollingSummary, compileMemoryNotes, extractFacts, keepNewestSessions, readSummaries, writeSummaries, type ChatLine } from './summaries'
import { localDate, memoryCut } from './text'

export const MEMORY_QUIET_MS = 300_000
export const RECOVERY_WINDOW_MS = 86_400_000
export const MAX_RECOVERED_SESSIONS = 5

export interface MemoryTurnInput {
  sessionId: string
  model: string
  userText: string
  assistantText: string
  history: ChatLine[]
}

export interface RecoverableSession {
  id: string
  model?: string
  updatedAt: number
  messages: ChatLine[]
}

export interface MemoryTurnServiceOptions {
  generate?: MemoryModelCall
  enabled?: () => Promise<boolean>
  setTimer?: (run: () => void, ms: number) => unknown
  clearTimer?: (timer: unknown) => void
  now?: () => Date
}

export async function processMemoryTurn(input: MemoryTurnInput, generate: MemoryModelCall, now = new Date()): Promise<void> {
  const date = localDate(now)
  const note = [
    `## ${now.toLocaleString()} / ${input.sessionId}`,
    '',
    `**用户**：${memoryCut(input.userText, 1200)}`,
    '',
    `**Agent**：${memoryCut(input.assistantText, 1200)}`,
    '',
  ].join('\n')
  await appendDailyMemory(date, note)
  void cleanupDailyMemory(30)

  const summaries = await readSummaries()
  const entry = summaries.sessions[input.sessionId]
  const turnCount = (entry?.turnCount ?? input.history.filter((m) => m.role === 'user').length) + 1
  const stamp = { date, updatedAt: now.toISOString(), turnCount }

  if (entry && turnCount % 10 !== 0) {
    summaries.sessions[input.sessionId] = { ...entry, ...stamp }
    await writeSummaries(summaries)
    await runPromotion(generate, input.model, now)
    return
  }

  const summary = await buildRollingSummary(generate, input, entry?.summary ?? '')
  const facts = await extractFacts(generate, input.model, summary)
  await Promise.all(facts.map((f) => addMemoryFact({ fact: f.fact, category: f.category, tags: f.tags, sessionId: input.sessionId })))
  summaries.sessions = keepNewestSessions({ ...summaries.sessions, [input.sessionId]: { sessionId: input.sessionId, ...stamp, summary } })
  const compiled = await compileMemoryNotes(generate, input.model, summaries, !entry, now)
  await writeSummaries(compiled)
  await runPromotion(generate, input.model, now)
}

function lastIndex<T>(list: T[], before: number, test: (item: T) => boolean): number {
  for (let i = before - 1; i >= 0; i--) if (test(list[i]!)) return i
  return -1
}

export function createMemoryTurnService(options: MemoryTurnServiceOptions = {}) {
  const generate = options.generate ?? createMemoryModel()
  const enabled = options.enabled ?? isMemoryEnabled
  const setTimer = options.setTimer ?? ((run, ms) => setTimeout(run, ms))
  const clearTimer = options.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>))
  const now = options.now ?? (() => new Date())
  const pending = new Map<string, { input: MemoryTurnInput; timer: unknown }>()
  let chain: Promise<void> = Promise.resolve()

  const enqueue = (job: () => Promise<void>): Promise<void> => {
    chain = chain.then(job).catch((error) => console.warn('[Memory] 记忆更新失败:', error))
    return chain
  }
  const processLater = (input: MemoryTurnInput) => enqueue(() => processMemoryTurn(input, generate, now()))

  async function recover(model: string, sessions: RecoverableSession[]): Promise<number> {
    const since = now().getTime() - RECOVERY_WINDOW_MS
    const recent = sessions.filter((s) => s.updatedAt >= since).sort((a, b) => a.updatedAt - b.updatedAt)
    let processed = 0
    for (const s of recent) {
      if (processed >= MAX_RECOVERED_SESSIONS) break
      const userCount = s.messages.filter((m) => m.role === 'user').length
      if (userCount === 0) continue
      const known = (await readSummaries()).sessions[s.id]
      if (known && known.turnCount >= userCount) continue
      const a = lastIndex(s.messages, s.messages.length, (m) => m.role === 'assistant' && Boolean(m.content.trim()))
      const u = a < 0 ? -1 : lastIndex(s.messages, a, (m) => m.role === 'user' && Boolean(m.content.trim()))
      if (a < 0 || u < 0) continue
      const history = s.messages.filter((m) => m.role === 'user' || m.role === 'assistant').map((m) => ({ role: m.role, content: m.content }))
      await processMemoryTurn(
        { sessionId: s.id, model: s.model || model, userText: s.messages[u]!.content, assistantText: s.messages[a]!.content, history },
        generate,
        now(),
      )
      processed++
    }
    return processed
  }

  return {
    async notifyTurn(input: MemoryTurnInput, opts: { immediate?: boolean } = {}): Promise<void> {
      if (!(await enabled())) return chain
      const old = pending.get(input.sessionId)
      if (old) {
        clearTimer(old.timer)
        pending.delete(input.sessionId)
      }
      if (opts.immediate) return processLater(input)
      const timer = setTimer(() => {
        pending.delete(input.sessionId)
        void processLater(input)
      }, MEMORY_QUIET_MS)
      pending.set(input.sessionId, { input, timer })
      return chain
    },

    async flushSession(sessionId: string): Promise<void> {
      if (!(await enabled())) return chain
      const entry = pending.get(sessionId)
      if (!entry) return chain
      clearTimer(entry.timer)
      pending.delete(sessionId)
      return processLater(entry.input)
    },

    async recoverSessions({ model, sessions }: { model: string; sessions: RecoverableSession[] }): Promise<void> {
      if (!(await enabled())) return chain
      return enqueue(async () => {
        try {
          const n = await recover(model, sessions)
          if (n > 0) console.info(`[Memory] 已补偿 ${n} 个最近会话的记忆摘要`)
        } catch (error) {
          console.warn('[Memory] 启动补偿失败:', error)
        }
      })
    },

    /** Session ids whose turn is waiting for its quiet time. */
    pendingSessions(): string[] {
      return [...pending.keys()]
    },
  }
}

export type MemoryTurnService = ReturnType<typeof createMemoryTurnService>

/** The window's service. */
export const memoryTurnService: MemoryTurnService = createMemoryTurnService()
