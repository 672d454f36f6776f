// The daily progress record of the day book: per local date, how often the user typeset with AI,
// saved and uploaded a draft. All windows share the one stored map, so every change re-reads it
// right before writing instead of trusting a copy held in memory.

import { addPrefix, storage } from '../../shell/storage'

export interface DailyProgressRecord {
  date: string
  layoutCount: number
  saveCount: number
  draftUploadCount: number
  /** A day counts as done once a draft went up. */
  completed: boolean
}

export type DailyProgressMap = Record<string, DailyProgressRecord>

export type ProgressCounter = 'layoutCount' | 'saveCount' | 'draftUploadCount'

/** The shared key (never window-scoped): "MD__dailyProgress". */
export const dailyProgressKey = (): string => addPrefix('dailyProgress')

/** A local calendar date as YYYY-MM-DD. */
export function localDateString(at: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0
}

export function zeroRecord(date: string): DailyProgressRecord {
  return { date, layoutCount: 0, saveCount: 0, draftUploadCount: 0, completed: false }
}

/** A stored map made whole: missing or broken counts become 0, `completed` follows the uploads. */
export function normalizeProgress(raw: unknown): DailyProgressMap {
  const map: DailyProgressMap = {}
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return map
  for (const [key, value] of Object.entries(raw as Record<string, unknown>)) {
    const record = value && typeof value === 'object' ? (value as Record<string, unknown>) : {}
    const draftUploadCount = count(record.draftUploadCount)
    map[key] = {
      date: typeof record.date === 'string' && record.date ? record.date : key,
      layoutCount: count(record.layoutCount),
      saveCount: count(record.saveCount),
      draftUploadCount,
      completed: draftUploadCount >= 1,
    }
  }
  return map
}

/** The map with one more of the counter on the date; the input is left as it is. */
export function withIncrement(map: DailyProgressMap, date: string, counter: ProgressCounter): DailyProgressMap {
  const record = { ...(map[date] ?? zeroRecord(date)) }
  record[counter] += 1
  record.completed = record.draftUploadCount >= 1
  return { ...map, [date]: record }
}

export async function readDailyProgress(): Promise<DailyProgressMap> {
  return normalizeProgress(await storage.getJSON(dailyProgressKey(), {}))
}

// Counts of one window are written one after another, so two quick saves both count.
let queue: Promise<unknown> = Promise.resolve()

async function record(counter: ProgressCounter, now: Date): Promise<DailyProgressRecord | null> {
  const run = queue.then(async () => {
    const date = localDateString(now)
    const next = withIncrement(await readDailyProgress(), date, counter)
    await storage.setJSON(dailyProgressKey(), next)
    return next[date]!
  })
  queue = run.catch(() => {})
  try {
    return await run
  } catch (error) {
    // A statistic must never break the save or upload it counts.
    console.warn('[DailyProgress] Failed to record usage:', error instanceof Error ? error.message : String(error))
    return null
  }
}

export const recordLayoutUsage = (now = new Date()) => record('layoutCount', now)
export const recordSaveUsage = (now = new Date()) => record('saveCount', now)
export const recordDraftUploadUsage = (now = new Date()) => record('draftUploadCount', now)

export const getTodayDateString = (now = new Date()): string => localDateString(now)

export async function getTodayProgress(now = new Date()): Promise<DailyProgressRecord> {
  const date = localDateString(now)
  return (await readDailyProgress())[date] ?? zeroRecord(date)
}

export async function isDateCompleted(date: string): Promise<boolean> {
  return (await readDailyProgress())[date]?.completed ?? false
}
