// The memory folder and facts database of the native core, one function per command. Memory
// never stops the agent: a failed command is logged and answered with a harmless value.

import { coreInvoke } from '../core'

export interface MemoryFilePayload {
  path: string
  content: string
  exists: boolean
}

export interface MemoryFact {
  id: number
  fact: string
  searchText?: string
  tags: string[]
  category: string
  time: string
  sessionId: string
  score: number
  promoted: boolean
}

export interface MemoryFactInput {
  fact: string
  category?: string
  tags?: string[]
  time?: string
  sessionId?: string
}

export interface MemoryBackupPayload {
  files: Record<string, string>
  daily?: Record<string, string>
  facts?: Array<Record<string, unknown>>
}

export interface MemoryImportSummary {
  fileCount: number
  dailyCount: number
  factCount: number
}

export const MEMORY_FILE_NAMES = ['memory.md', 'profile.md', 'today.md', 'week.md', 'facts.md', 'summaries.json', 'promotion-scores.json'] as const

async function quietly<T>(warning: string, fallback: T, call: () => Promise<T>): Promise<T> {
  try {
    return await call()
  } catch (error) {
    console.warn(warning, error)
    return fallback
  }
}

function toFilePayload(r: Partial<MemoryFilePayload> | null | undefined): MemoryFilePayload {
  return { path: String(r?.path ?? ''), content: String(r?.content ?? ''), exists: Boolean(r?.exists) }
}

const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : [])

export const getMemoryRootDir = () =>
  quietly<string | null>('[Memory] 获取记忆目录失败:', null, async () => String(await coreInvoke('memory_root_dir', {})))

export const readMemoryFile = (name: string) =>
  quietly(`[Memory] 读取 ${name} 失败:`, { path: '', content: '', exists: false }, async () =>
    toFilePayload((await coreInvoke('memory_read_file', { name })) as Partial<MemoryFilePayload>),
  )

export const writeMemoryFile = (name: string, content: string) =>
  quietly<MemoryFilePayload | null>(`[Memory] 写入 ${name} 失败:`, null, async () =>
    toFilePayload((await coreInvoke('memory_write_file', { name, content })) as Partial<MemoryFilePayload>),
  )

export const appendDailyMemory = (date: string, content: string) =>
  quietly<MemoryFilePayload | null>(`[Memory] 追加 daily/${date}.md 失败:`, null, async () =>
    toFilePayload((await coreInvoke('memory_append_daily', { date, content })) as Partial<MemoryFilePayload>),
  )

export const addMemoryFact = (input: MemoryFactInput) =>
  quietly<MemoryFact | null>('[Memory] 写入 facts.db 失败:', null, async () => (await coreInvoke('memory_add_fact', { input: { ...input } })) as MemoryFact)

export const searchMemoryFacts = (input: { query?: string; categories?: string[]; tags?: string[]; limit?: number }) =>
  quietly<MemoryFact[]>('[Memory] 搜索 facts.db 失败:', [], async () => list<MemoryFact>(await coreInvoke('memory_search', { input: { ...input } })))

export const listMemoryFacts = (input: { limit?: number; includePromoted?: boolean } = {}) =>
  quietly<MemoryFact[]>('[Memory] 列出 facts.db 失败:', [], async () => list<MemoryFact>(await coreInvoke('memory_list_facts', { input: { ...input } })))

export async function updateMemoryFactStatuses(updates: Array<{ id: number; score: number; promoted: boolean }>): Promise<number> {
  if (updates.length === 0) return 0
  return quietly('[Memory] 更新 facts.db 评分状态失败:', 0, async () => Number(await coreInvoke('memory_update_fact_statuses', { input: { updates } })) || 0)
}

export const deleteMemoryFact = (id: number) =>
  quietly('[Memory] 删除 facts.db 事实失败:', false, async () => Boolean(await coreInvoke('memory_delete_fact', { id })))

export const clearAllMemory = () => quietly('[Memory] 清空本地记忆失败:', false, async () => Boolean(await coreInvoke('memory_clear_all', {})))

export const readDailyMemoryFiles = (limit = 120) =>
  quietly<MemoryFilePayload[]>('[Memory] 读取 daily 记忆失败:', [], async () =>
    list<Partial<MemoryFilePayload>>(await coreInvoke('memory_read_daily_files', { limit })).map(toFilePayload),
  )

export const importMemoryBackup = (payload: MemoryBackupPayload) =>
  quietly<MemoryImportSummary | null>('[Memory] 导入本地记忆备份失败:', null, async () =>
    (await coreInvoke('memory_import_backup', { payload: { ...payload } })) as MemoryImportSummary,
  )

export const cleanupDailyMemory = (retentionDays = 30) =>
  quietly('[Memory] 清理过期 daily 记忆失败:', 0, async () => Number(await coreInvoke('memory_cleanup_daily', { input: { retentionDays } })) || 0)
