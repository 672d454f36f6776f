// Changes of the day book's to-dos and journal, and a day's export and import. Each change is
// applied to the freshly read map and written in this window's turn.

import { storage } from '../../shell/storage'
import { getTodayDateString } from '../../editor/stats/dailyProgress'
import {
  exportDay,
  isTodoEditableDate as editableOn,
  newId,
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
import { journalsKey, readJournals, readTodos, todosKey, type DayBook } from './storedDayBook'

export interface ImportResult {
  date: string
  todoCount: number
  journalCount: number
}

export const isTodoEditableDate = (date: string): boolean => editableOn(date, getTodayDateString())

// ---- to-dos ----

/** Applies a change to the freshly read to-dos; false when it changed nothing. */
function changeTodos(book: DayBook, date: string, apply: (map: TodoMap) => TodoMap | null): Promise<boolean> {
  if (!isTodoEditableDate(date)) return Promise.resolve(false)
  return book.serial(async () => {
    const next = apply(await readTodos())
    if (!next) return false
    await storage.setJSON(todosKey(), next)
    book.todos.value = next
    return true
  })
}

export async function addTodo(book: DayBook, date: string, text: string): Promise<TodoItem | null> {
  const body = text.trim()
  if (!body) return null
  const now = Date.now()
  const item: TodoItem = { id: newId(), text: body, completed: false, createdAt: now, updatedAt: now }
  return (await changeTodos(book, date, (map) => withTodoAdded(map, date, item))) ? item : null
}
export function updateTodoText(book: DayBook, date: string, id: string, text: string): Promise<boolean> {
  const body = text.trim()
  if (!body) return Promise.resolve(false)
  return changeTodos(book, date, (map) => withTodoChanged(map, date, id, { text: body }, Date.now()))
}
export function setTodoCompleted(book: DayBook, date: string, id: string, completed: boolean): Promise<boolean> {
  return changeTodos(book, date, (map) => withTodoChanged(map, date, id, { completed }, Date.now()))
}
export function toggleTodoCompleted(book: DayBook, date: string, id: string): Promise<boolean> {
  return changeTodos(book, date, (map) => {
    const item = (map[date] ?? []).find((t) => t.id === id)
    return item ? withTodoChanged(map, date, id, { completed: !item.completed }, Date.now()) : null
  })
}
export function deleteTodo(book: DayBook, date: string, id: string): Promise<boolean> {
  return changeTodos(book, date, (map) => withTodoDeleted(map, date, id))
}

// ---- journal ----

function changeJournal(book: DayBook, apply: (map: JournalMap) => JournalMap | null): Promise<boolean> {
  return book.serial(async () => {
    const next = apply(await readJournals())
    if (!next) return false
    await storage.setJSON(journalsKey(), next)
    book.journals.value = next
    return true
  })
}

export async function appendJournal(
  book: DayBook,
  date: string,
  role: 'user' | 'assistant',
  text: string,
  replyToId?: string,
): Promise<JournalMessage | null> {
  const content = text.trim()
  if (!date.trim() || !content) return null
  const now = Date.now()
  const message: JournalMessage = { id: newId(), role, content, createdAt: now, updatedAt: now }
  if (replyToId) message.replyToId = replyToId
  return (await changeJournal(book, (map) => withJournalAppended(map, date, message))) ? message : null
}
export function updateJournalMessage(book: DayBook, date: string, id: string, text: string): Promise<boolean> {
  const content = text.trim()
  if (!content) return Promise.resolve(false)
  return changeJournal(book, (map) => withJournalEdited(map, date, id, content, Date.now()))
}
export const deleteJournalMessage = (book: DayBook, date: string, id: string) =>
  changeJournal(book, (map) => withJournalDeleted(map, date, id))

// ---- transfer ----

export async function exportTodoAndJournalByDate(date: string): Promise<string> {
  const day = date.trim()
  if (!day) throw new Error('日期不能为空')
  const [t, j] = await Promise.all([readTodos(), readJournals()])
  return exportDay(t, j, day, Date.now())
}

/** Replaces the day's to-dos and journal with the imported ones. */
export async function importTodoAndJournalFromJSON(book: DayBook, text: string): Promise<ImportResult> {
  const day = parseDayImport(text, Date.now())
  return book.serial(async () => {
    const t = { ...(await readTodos()) }
    const j = { ...(await readJournals()) }
    if (day.todos.length) t[day.date] = day.todos
    else delete t[day.date]
    if (day.journals.length) j[day.date] = day.journals
    else delete j[day.date]
    await storage.setJSON(todosKey(), t)
    await storage.setJSON(journalsKey(), j)
    book.todos.value = t
    book.journals.value = j
    return { date: day.date, todoCount: day.todos.length, journalCount: day.journals.length }
  })
}
