// The day book store: per-date progress, to-dos and journal, kept under keys that every window
// shares. Each change re-reads the stored map right before writing, so two windows never undo
// each other's changes; another window's writes arrive through the storage events.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { KEY_PREFIX } from '../../shell/storage/keys'
import { STORAGE_CHANGED_EVENT, addPrefix, storage, type StorageChangedDetail } from '../../shell/storage'
import {
  dailyProgressKey,
  getTodayDateString,
  normalizeProgress,
  recordDraftUploadUsage,
  recordLayoutUsage,
  recordSaveUsage,
  zeroRecord,
  type DailyProgressMap,
  type DailyProgressRecord,
} from '../../editor/stats/dailyProgress'
import {
  exportDay,
  incompleteCount,
  isTodoEditableDate as editableOn,
  lacksIds,
  mergeJournals,
  mergeProgress,
  mergeTodos,
  newId,
  normalizeJournals,
  normalizeTodos,
  parseDayImport,
  withJournalAppended,
  withJournalDeleted,
  withJournalEdited,
  withTodoAdded,
  withTodoChanged,
  withTodoDeleted,
  type JournalMap,
  type JournalMessage,
  type TodoItem,
  type TodoMap,
} from './dayBook'

export const todosKey = (): string => addPrefix('dailyTodos')
export const journalsKey = (): string => addPrefix('dailyJournals')

export interface ImportResult {
  date: string
  todoCount: number
  journalCount: number
}

export const useDailyProgressStore = defineStore('dailyProgress', () => {
  const progress = ref<DailyProgressMap>({})
  const todos = ref<TodoMap>({})
  const journals = ref<JournalMap>({})
  const loaded = ref(false)

  const readTodos = async () => normalizeTodos(await storage.getJSON(todosKey(), {}))
  const readJournals = async () => normalizeJournals(await storage.getJSON(journalsKey(), {}))
  const readProgress = async () => normalizeProgress(await storage.getJSON(dailyProgressKey(), {}))

  // Changes of this window are written one after another.
  let queue: Promise<unknown> = Promise.resolve()
  function serial<T>(step: () => Promise<T>): Promise<T> {
    const run = queue.then(step)
    queue = run.catch(() => {})
    return run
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

  async function reload(): Promise<void> {
    ;[progress.value, todos.value, journals.value] = await Promise.all([readProgress(), readTodos(), readJournals()])
    loaded.value = true
  }

  let listening = false
  function follow(key: string, value: string | null): void {
    let parsed: unknown = {}
    try {
      parsed = value ? JSON.parse(value) : {}
    } catch {
      return
    }
    if (key === dailyProgressKey()) progress.value = normalizeProgress(parsed)
    else if (key === todosKey()) todos.value = normalizeTodos(parsed)
    else if (key === journalsKey()) journals.value = normalizeJournals(parsed)
  }

  async function load(): Promise<void> {
    await serial(async () => {
      try {
        await mergeWindowCopies()
      } catch (error) {
        console.warn('[DailyProgress] Failed to merge window copies:', error instanceof Error ? error.message : String(error))
      }
      await storeMissingIds()
      await reload()
    })
    if (listening || typeof window === 'undefined') return
    listening = true
    window.addEventListener(STORAGE_CHANGED_EVENT, (event) => {
      const detail = (event as CustomEvent<StorageChangedDetail>).detail
      if (detail) follow(detail.key, detail.value)
    })
    // Writes of other windows.
    window.addEventListener('storage', (event) => {
      if (event.key) follow(event.key, event.newValue)
    })
  }

  // ---- progress ----

  async function count(record: (now?: Date) => Promise<DailyProgressRecord | null>): Promise<DailyProgressRecord | null> {
    const r = await record()
    progress.value = await readProgress()
    return r
  }
  const getTodayProgress = (): DailyProgressRecord => {
    const date = getTodayDateString()
    return progress.value[date] ?? zeroRecord(date)
  }
  const isDateCompleted = (date: string): boolean => progress.value[date]?.completed ?? false

  // ---- to-dos ----

  const isTodoEditableDate = (date: string): boolean => editableOn(date, getTodayDateString())
  const getTodosByDate = (date: string): TodoItem[] => todos.value[date] ?? []
  const getTodoIncompleteCountByDate = (date: string): number => incompleteCount(todos.value[date])

  /** Applies a change to the freshly read to-dos; false when it changed nothing. */
  function changeTodos(date: string, apply: (map: TodoMap) => TodoMap | null): Promise<boolean> {
    if (!isTodoEditableDate(date)) return Promise.resolve(false)
    return serial(async () => {
      const next = apply(await readTodos())
      if (!next) return false
      await storage.setJSON(todosKey(), next)
      todos.value = next
      return true
    })
  }

  async function addTodo(date: string, text: string): Promise<TodoItem | null> {
    const body = text.trim()
    if (!body) return null
    const now = Date.now()
    const item: TodoItem = { id: newId(), text: body, completed: false, createdAt: now, updatedAt: now }
    return (await changeTodos(date, (map) => withTodoAdded(map, date, item))) ? item : null
  }
  function updateTodoText(date: string, id: string, text: string): Promise<boolean> {
    const body = text.trim()
    if (!body) return Promise.resolve(false)
    return changeTodos(date, (map) => withTodoChanged(map, date, id, { text: body }, Date.now()))
  }
  function setTodoCompleted(date: string, id: string, completed: boolean): Promise<boolean> {
    return changeTodos(date, (map) => withTodoChanged(map, date, id, { completed }, Date.now()))
  }
  function toggleTodoCompleted(date: string, id: string): Promise<boolean> {
    return changeTodos(date, (map) => {
      const item = (map[date] ?? []).find((t) => t.id === id)
      return item ? withTodoChanged(map, date, id, { completed: !item.completed }, Date.now()) : null
    })
  }
  function deleteTodo(date: string, id: string): Promise<boolean> {
    return changeTodos(date, (map) => withTodoDeleted(map, date, id))
  }

  // ---- journal ----

  const getJournalByDate = (date: string): JournalMessage[] => journals.value[date] ?? []

  function changeJournal(apply: (map: JournalMap) => JournalMap | null): Promise<boolean> {
    return serial(async () => {
      const next = apply(await readJournals())
      if (!next) return false
      await storage.setJSON(journalsKey(), next)
      journals.value = next
      return true
    })
  }

  async function append(date: string, role: 'user' | 'assistant', text: string, replyToId?: string): Promise<JournalMessage | null> {
    const content = text.trim()
    if (!date.trim() || !content) return null
    const now = Date.now()
    const message: JournalMessage = { id: newId(), role, content, createdAt: now, updatedAt: now }
    if (replyToId) message.replyToId = replyToId
    return (await changeJournal((map) => withJournalAppended(map, date, message))) ? message : null
  }
  const addJournalEntry = (date: string, text: string) => append(date, 'user', text)
  const addJournalAssistantReply = (date: string, text: string, entryId: string) => append(date, 'assistant', text, entryId)
  function updateJournalMessage(date: string, id: string, text: string): Promise<boolean> {
    const content = text.trim()
    if (!content) return Promise.resolve(false)
    return changeJournal((map) => withJournalEdited(map, date, id, content, Date.now()))
  }
  const deleteJournalMessage = (date: string, id: string) => changeJournal((map) => withJournalDeleted(map, date, id))

  // ---- transfer ----

  async function exportTodoAndJournalByDate(date: string): Promise<string> {
    const day = date.trim()
    if (!day) throw new Error('日期不能为空')
    const [t, j] = await Promise.all([readTodos(), readJournals()])
    return exportDay(t, j, day, Date.now())
  }

  /** Replaces the day's to-dos and journal with the imported ones. */
  async function importTodoAndJournalFromJSON(text: string): Promise<ImportResult> {
    const day = parseDayImport(text, Date.now())
    return serial(async () => {
      const t = { ...(await readTodos()) }
      const j = { ...(await readJournals()) }
      if (day.todos.length) t[day.date] = day.todos
      else delete t[day.date]
      if (day.journals.length) j[day.date] = day.journals
      else delete j[day.date]
      await storage.setJSON(todosKey(), t)
      await storage.setJSON(journalsKey(), j)
      todos.value = t
      journals.value = j
      return { date: day.date, todoCount: day.todos.length, journalCount: day.journals.length }
    })
  }

  return {
    progress,
    todos,
    journals,
    loaded,
    load,
    reload: () => serial(reload),
    recordLayoutUsage: () => count(recordLayoutUsage),
    recordSaveUsage: () => count(recordSaveUsage),
    recordDraftUploadUsage: () => count(recordDraftUploadUsage),
    getTodayDateString: () => getTodayDateString(),
    getTodayProgress,
    isDateCompleted,
    isTodoEditableDate,
    getTodosByDate,
    getJournalByDate,
    getTodoIncompleteCountByDate,
    addTodo,
    updateTodoText,
    toggleTodoCompleted,
    setTodoCompleted,
    deleteTodo,
    addJournalEntry,
    addJournalAssistantReply,
    updateJournalMessage,
    deleteJournalMessage,
    exportTodoAndJournalByDate,
    importTodoAndJournalFromJSON,
  }
})
