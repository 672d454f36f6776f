// The day book store: per-date progress, to-dos and journal, kept under keys that every window
// shares. Each change re-reads the stored map right before writing, so two windows never undo
// each other's changes; another window's writes arrive through the storage events.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import {
  getTodayDateString,
  recordDraftUploadUsage,
  recordLayoutUsage,
  recordSaveUsage,
  zeroRecord,
  type DailyProgressMap,
  type DailyProgressRecord,
} from '../../editor/stats/dailyProgress'
import { incompleteCount, type JournalMap, type JournalMessage, type TodoItem, type TodoMap } from './dayBook'
import * as changes from './dayBookChanges'
import { isTodoEditableDate } from './dayBookChanges'
import {
  followStoredChanges,
  readJournals,
  readProgress,
  readTodos,
  serialQueue,
  upgradeStoredMaps,
  type DayBook,
} from './storedDayBook'

export { journalsKey, todosKey } from './storedDayBook'
export type { ImportResult } from './dayBookChanges'

export const useDailyProgressStore = defineStore('dailyProgress', () => {
  const progress = ref<DailyProgressMap>({})
  const todos = ref<TodoMap>({})
  const journals = ref<JournalMap>({})
  const loaded = ref(false)
  // Changes of this window are written one after another.
  const book: DayBook = { progress, todos, journals, serial: serialQueue() }

  async function reload(): Promise<void> {
    ;[progress.value, todos.value, journals.value] = await Promise.all([readProgress(), readTodos(), readJournals()])
    loaded.value = true
  }

  let listening = false
  async function load(): Promise<void> {
    await book.serial(async () => {
      await upgradeStoredMaps()
      await reload()
    })
    if (listening || typeof window === 'undefined') return
    listening = true
    followStoredChanges(book)
  }

  async function count(record: (now?: Date) => Promise<DailyProgressRecord | null>): Promise<DailyProgressRecord | null> {
    const r = await record()
    progress.value = await readProgress()
    return r
  }

  return {
    progress,
    todos,
    journals,
    loaded,
    load,
    reload: () => book.serial(reload),
    recordLayoutUsage: () => count(recordLayoutUsage),
    recordSaveUsage: () => count(recordSaveUsage),
    recordDraftUploadUsage: () => count(recordDraftUploadUsage),
    getTodayDateString: () => getTodayDateString(),
    getTodayProgress: (): DailyProgressRecord => {
      const date = getTodayDateString()
      return progress.value[date] ?? zeroRecord(date)
    },
    isDateCompleted: (date: string): boolean => progress.value[date]?.completed ?? false,
    isTodoEditableDate,
    getTodosByDate: (date: string): TodoItem[] => todos.value[date] ?? [],
    getJournalByDate: (date: string): JournalMessage[] => journals.value[date] ?? [],
    getTodoIncompleteCountByDate: (date: string): number => incompleteCount(todos.value[date]),
    addTodo: (date: string, text: string) => changes.addTodo(book, date, text),
    updateTodoText: (date: string, id: string, text: string) => changes.updateTodoText(book, date, id, text),
    toggleTodoCompleted: (date: string, id: string) => changes.toggleTodoCompleted(book, date, id),
    setTodoCompleted: (date: string, id: string, completed: boolean) => changes.setTodoCompleted(book, date, id, completed),
    deleteTodo: (date: string, id: string) => changes.deleteTodo(book, date, id),
    addJournalEntry: (date: string, text: string) => changes.appendJournal(book, date, 'user', text),
    addJournalAssistantReply: (date: string, text: string, entryId: string) =>
      changes.appendJournal(book, date, 'assistant', text, entryId),
    updateJournalMessage: (date: string, id: string, text: string) => changes.updateJournalMessage(book, date, id, text),
    deleteJournalMessage: (date: string, id: string) => changes.deleteJournalMessage(book, date, id),
    exportTodoAndJournalByDate: changes.exportTodoAndJournalByDate,
    importTodoAndJournalFromJSON: (text: string) => changes.importTodoAndJournalFromJSON(book, text),
  }
})
