// The day book as stored: one map each of progress, to-dos and journal under keys every window
// shares, read afresh before each write, and written by this window one change after another.

import type { Ref } from 'vue'
import { KEY_PREFIX } from '../../shell/storage/keys'
import { STORAGE_CHANGED_EVENT, addPrefix, storage, type StorageChangedDetail } from '../../shell/storage'
import { dailyProgressKey, normalizeProgress, type DailyProgressMap } from '../../editor/stats/dailyProgress'
import {
  lacksIds,
  mergeJournals,
  mergeProgress,
  mergeTodos,
  normalizeJournals,
  normalizeTodos,
  type JournalMap,
  type TodoMap,
} from './dayBook'

export const todosKey = (): string => addPrefix('dailyTodos')
export const journalsKey = (): string => addPrefix('dailyJournals')

export const readTodos = async () => normalizeTodos(await storage.getJSON(todosKey(), {}))
export const readJournals = async () => normalizeJournals(await storage.getJSON(journalsKey(), {}))
export const readProgress = async () => normalizeProgress(await storage.getJSON(dailyProgressKey(), {}))

/** What the window shows of the stored maps. */
export interface DayBookMaps {
  progress: Ref<DailyProgressMap>
  todos: Ref<TodoMap>
  journals: Ref<JournalMap>
}

export type Serial = <T>(step: () => Promise<T>) => Promise<T>

/** The shown maps and the queue this window's changes are written through. */
export interface DayBook extends DayBookMaps {
  serial: Serial
}

/** Runs the steps handed to it one after another; a failed step does not stop the next. */
export function serialQueue(): Serial {
  let queue: Promise<unknown> = Promise.resolve()
  return <T>(step: () => Promise<T>): Promise<T> => {
    const run = queue.then(step)
    queue = run.catch(() => {})
    return run
  }
}

/** What older builds stored is brought up to date before the maps are read. */
export async function upgradeStoredMaps(): Promise<void> {
  try {
    await mergeWindowCopies()
  } catch (error) {
    console.warn('[DailyProgress] Failed to merge window copies:', error instanceof Error ? error.message : String(error))
  }
  await storeMissingIds()
}

/** Older builds kept a copy per window: those are folded into the shared maps once. */
async function mergeWindowCopies(): Promise<void> {
  if (storage.prefix === KEY_PREFIX) return
  const old = async (name: string) => storage.getJSON(storage.prefix + name, null)
  const [p, t, j] = await Promise.all([old('dailyProgress'), old('dailyTodos'), old('dailyJournals')])
  if (p) await storage.setJSON(dailyProgressKey(), mergeProgress(await readProgress(), normalizeProgress(p)))
  if (t) await storage.setJSON(todosKey(), mergeTodos(await readTodos(), normalizeTodos(t)))
  if (j) await storage.setJSON(journalsKey(), mergeJournals(await readJournals(), normalizeJournals(j)))
}

/** Records stored without an id get one for good, or each read would name them anew. */
async function storeMissingIds(): Promise<void> {
  const [t, j] = await Promise.all([storage.getJSON(todosKey(), {}), storage.getJSON(journalsKey(), {})])
  if (lacksIds(t)) await storage.setJSON(todosKey(), normalizeTodos(t))
  if (lacksIds(j)) await storage.setJSON(journalsKey(), normalizeJournals(j))
}

/** A stored value written under one of the keys replaces the shown map; other keys are ignored. */
function follow(maps: DayBookMaps, key: string, value: string | null): void {
  let parsed: unknown = {}
  try {
    parsed = value ? JSON.parse(value) : {}
  } catch {
    return
  }
  if (key === dailyProgressKey()) maps.progress.value = normalizeProgress(parsed)
  else if (key === todosKey()) maps.todos.value = normalizeTodos(parsed)
  else if (key === journalsKey()) maps.journals.value = normalizeJournals(parsed)
}

/** The shown maps follow the writes of this window's storage and of other windows. */
export function followStoredChanges(maps: DayBookMaps): void {
  window.addEventListener(STORAGE_CHANGED_EVENT, (event) => {
    const detail = (event as CustomEvent<StorageChangedDetail>).detail
    if (detail) follow(maps, detail.key, detail.value)
  })
  // Writes of other windows.
  window.addEventListener('storage', (event) => {
    if (event.key) follow(maps, event.key, event.newValue)
  })
}
