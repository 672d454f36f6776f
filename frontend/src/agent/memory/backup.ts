// The whole memory as one JSON file and back. An import replaces everything, so a backup is
// checked completely before the core is asked to clear anything.

import {
  getMemoryRootDir,
  importMemoryBackup,
  listMemoryFacts,
  MEMORY_FILE_NAMES,
  readDailyMemoryFiles,
  readMemoryFile,
  type MemoryBackupPayload,
  type MemoryImportSummary,
} from './commands'
import { readMemorySettings, type MemorySettings } from './settings'
import { localDate } from './text'

export interface MemoryBackup {
  version: 1
  exportedAt: string
  rootDir: string | null
  settings: MemorySettings
  files: Record<string, string>
  daily: Record<string, string>
  facts: Array<Record<string, unknown>>
}

export const BACKUP_FORMAT_ERROR = '备份文件格式不正确'
export const BACKUP_DAILY_KEY_ERROR = '日期格式必须为 YYYY-MM-DD'
const DAILY_KEY = /^\d{4}-\d{2}-\d{2}$/

export const memoryBackupFileName = (now = new Date()) => `caldora-memory-${localDate(now)}.json`

function isCalendarDate(key: string): boolean {
  if (!DAILY_KEY.test(key)) return false
  const [y, m, d] = key.split('-').map(Number) as [number, number, number]
  const date = new Date(Date.UTC(y, m - 1, d))
  return date.getUTCFullYear() === y && date.getUTCMonth() === m - 1 && date.getUTCDate() === d
}

export async function exportMemoryBackup(now = new Date()): Promise<MemoryBackup> {
  const [rootDir, settings, files, daily, facts] = await Promise.all([
    getMemoryRootDir(),
    readMemorySettings(),
    Promise.all(MEMORY_FILE_NAMES.map(async (n) => [n, (await readMemoryFile(n)).content] as const)),
    readDailyMemoryFiles(1000),
    listMemoryFacts({ limit: 1000, includePromoted: true }),
  ])
  const dailyByDate: Record<string, string> = {}
  for (const note of daily) {
    const date = (note.path.split(/[\\/]/).pop() ?? '').replace(/\.md$/, '')
    if (isCalendarDate(date) && !(date in dailyByDate)) dailyByDate[date] = note.content
  }
  return {
    version: 1,
    exportedAt: now.toISOString(),
    rootDir,
    settings,
    files: Object.fromEntries(files),
    daily: dailyByDate,
    facts: facts.map((f) => ({ fact: f.fact, tags: f.tags, category: f.category, time: f.time, sessionId: f.sessionId, score: f.score, promoted: f.promoted })),
  }
}

const isRecord = (v: unknown): v is Record<string, unknown> => Boolean(v) && typeof v === 'object' && !Array.isArray(v)

/** The payload the core imports, or the message that refuses the file. */
export function readMemoryBackup(text: string): { payload: MemoryBackupPayload } | { error: string } {
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return { error: BACKUP_FORMAT_ERROR }
  }
  if (!isRecord(value) || !isRecord(value.files)) return { error: BACKUP_FORMAT_ERROR }
  const strings = (o: Record<string, unknown>) => Object.values(o).every((v) => typeof v === 'string')
  if (!strings(value.files)) return { error: BACKUP_FORMAT_ERROR }
  const daily = value.daily ?? {}
  if (!isRecord(daily) || !strings(daily)) return { error: BACKUP_FORMAT_ERROR }
  if (Object.keys(daily).some((k) => !isCalendarDate(k))) return { error: BACKUP_DAILY_KEY_ERROR }
  const facts = value.facts ?? []
  if (!Array.isArray(facts) || facts.some((f) => !isRecord(f) || typeof f.fact !== 'string')) return { error: BACKUP_FORMAT_ERROR }
  return {
    payload: {
      files: value.files as Record<string, string>,
      daily: daily as Record<string, string>,
      facts: facts as Array<Record<string, unknown>>,
    },
  }
}

/** Replaces the memory with the backup's; a refused file touches nothing. */
export async function restoreMemoryBackup(text: string): Promise<{ ok: true; summary: MemoryImportSummary } | { ok: false; error: string }> {
  const read = readMemoryBackup(text)
  if ('error' in read) return { ok: false, error: read.error }
  const summary = await importMemoryBackup(read.payload)
  return summary ? { ok: true, summary } : { ok: false, error: '导入记忆失败' }
}
