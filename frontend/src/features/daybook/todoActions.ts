// To-do changes that the system's Reminders follow: a new to-do is sent at once when the user
// wants that, a mapped one is sent again when its text or state changes, and deleting a mapped
// to-do first deletes its reminder.

import { isInShell } from '../../shell/ipc'
import type { TodoItem } from './dayBook'
import { useDailyProgressStore } from './store'
import { useSystemCalendarStore } from './systemCalendar'

const find = (date: string, id: string): TodoItem | undefined => useDailyProgressStore().getTodosByDate(date).find((t) => t.id === id)

export async function addTodo(date: string, text: string): Promise<TodoItem | null> {
  const item = await useDailyProgressStore().addTodo(date, text)
  const calendar = useSystemCalendarStore()
  if (item && isInShell() && calendar.autoSyncTodo) void calendar.sendReminder(date, item)
  return item
}

async function followedBy(date: string, id: string, changed: boolean): Promise<boolean> {
  const calendar = useSystemCalendarStore()
  const item = find(date, id)
  if (changed && item && calendar.isMapped(date, id)) void calendar.sendReminder(date, item)
  return changed
}

export async function editTodo(date: string, id: string, text: string): Promise<boolean> {
  return followedBy(date, id, await useDailyProgressStore().updateTodoText(date, id, text))
}

export async function toggleTodo(date: string, id: string): Promise<boolean> {
  return followedBy(date, id, await useDailyProgressStore().toggleTodoCompleted(date, id))
}

/** A to-do whose reminder cannot be deleted stays. */
export async function removeTodo(date: string, id: string): Promise<boolean> {
  const store = useDailyProgressStore()
  if (!store.isTodoEditableDate(date)) return false
  const calendar = useSystemCalendarStore()
  if (calendar.isMapped(date, id) && !(await calendar.deleteReminder(date, id, { quiet: true }))) return false
  return store.deleteTodo(date, id)
}
