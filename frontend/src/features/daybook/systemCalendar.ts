// The system calendar beside the day book: reading the day's and the month's events and
// reminders, and mirroring to-dos into the system's Reminders. Settings live under the window's
// prefixed keys; failures of the background refresh are only logged.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { core } from '../../shell/coreCommands'
import { errorMessage, isInShell } from '../../shell/ipc'
import { addPrefix, storage } from '../../shell/storage'
import { toast } from '../../shell/toast'
import { countItemsByDate, dayRange, monthRange, type CalendarItem } from './calendar'
import type { TodoItem } from './dayBook'
import { useDailyProgressStore } from './store'

export const SYNC_TOAST_ID = 'mac-calendar-sync'
const OK_MS = 3200
const WARN_MS = 5000
/** At most this many dates are refreshed in the background. */
export const REFRESH_DATE_LIMIT = 12

export interface Authorization {
  status: string
  canReadEvents: boolean
  reminderStatus?: string
  canReadReminders: boolean
}

const AUTHORIZATION_MESSAGES: Record<string, string> = {
  denied: '未获得系统日历权限，可在 macOS 系统设置中允许 Caldora 访问日历。',
  restricted: '当前系统限制了日历访问。',
  writeOnly: '当前只有写入权限，需要完整访问权限才能读取日程。',
  unsupported: 'Mac 日历同步仅支持 macOS 桌面端。',
  notDetermined: 'macOS 尚未返回日历授权结果，请重启桌面端后重新同步。',
}

/** Why nothing can be read, or null when events or reminders may be read. */
export function authorizationProblem(a: Authorization): string | null {
  if (a.canReadEvents || a.canReadReminders) return null
  const status = a.status === 'fullAccess' && a.reminderStatus ? a.reminderStatus : a.status
  return AUTHORIZATION_MESSAGES[status] ?? `无法读取 Mac 日历，授权状态：${status}`
}

export function partialAccessNote(a: Authorization): string | null {
  if (a.canReadEvents && !a.canReadReminders) return '已获得系统日历权限，但未获得提醒事项权限。'
  if (!a.canReadEvents && a.canReadReminders) return '已获得提醒事项权限，但未获得系统日历权限。'
  return null
}

export function readErrorMessage(message: string): string {
  if (message.startsWith('calendar_not_authorized')) return '未获得系统日历或提醒事项权限，可在 macOS 系统设置中允许 Caldora 访问。'
  return `读取系统日历失败：${message}`
}

export function reminderErrorMessage(message: string): string {
  if (message.startsWith('reminder_not_authorized')) return '未获得系统提醒事项权限，可在 macOS 系统设置中允许 Caldora 访问提醒事项。'
  return message || '系统提醒事项操作失败'
}

export const mappingKey = (date: string, todoId: string): string => `${date}::${todoId}`

/** The to-dos of a date whose mapped reminder has another completed state. */
export function reminderStateChanges(
  date: string,
  todos: readonly TodoItem[],
  mappings: Readonly<Record<string, string>>,
  items: readonly CalendarItem[],
): { id: string; completed: boolean }[] {
  const reminders = new Map(items.filter((i) => i.kind === 'reminder').map((i) => [i.id, i]))
  const changes: { id: string; completed: boolean }[] = []
  for (const todo of todos) {
    const reminder = reminders.get(mappings[mappingKey(date, todo.id)] ?? '')
    if (reminder && reminder.completed !== todo.completed) changes.push({ id: todo.id, completed: reminder.completed })
  }
  return changes
}

/** The dates of the background refresh: sorted, editable, at most twelve. */
export function refreshDates(candidates: Iterable<string>, mappings: Readonly<Record<string, string>>, isEditable: (d: string) => boolean): string[] {
  const dates = new Set<string>()
  for (const d of candidates) if (d) dates.add(d)
  for (const key of Object.keys(mappings)) dates.add(key.split('::')[0] ?? '')
  return [...dates].filter((d) => d && isEditable(d)).sort().slice(0, REFRESH_DATE_LIMIT)
}

function asItems(value: unknown): CalendarItem[] {
  return Array.isArray(value) ? (value as CalendarItem[]).filter((i) => i && typeof i.id === 'string') : []
}

async function readItems(range: { startTs: number; endTs: number }): Promise<CalendarItem[]> {
  return asItems(await core.macCalendarEvents(range))
}

export const useSystemCalendarStore = defineStore('systemCalendar', () => {
  const syncEnabled = storage.reactive(addPrefix('mac_calendar_sync_enabled'), false)
  const autoSyncTodo = storage.reactive(addPrefix('auto_sync_todo_to_mac_reminders'), true)
  const mappings = storage.reactive<Record<string, string>>(addPrefix('mac_reminder_mappings'), {})
  /** Item counts per date of the month on show. */
  const monthCounts = ref<Record<string, number>>({})
  /** The items of the day last synced, with its date. */
  const dayItems = ref<{ date: string; items: CalendarItem[] }>({ date: '', items: [] })
  const syncing = ref(false)
  /** To-dos whose reminder is being saved or deleted. */
  const busyTodos = ref<Record<string, boolean>>({})
  let accessRequested = false
  let shownMonth: { year: number; month: number } | null = null

  const daybook = () => useDailyProgressStore()

  /** Sets the mapped to-dos of the date from their reminders; the number changed. */
  async function applyReminderStates(date: string, items: readonly CalendarItem[]): Promise<number> {
    let changed = 0
    for (const change of reminderStateChanges(date, daybook().getTodosByDate(date), mappings.value, items)) {
      if (await daybook().setTodoCompleted(date, change.id, change.completed)) changed++
    }
    return changed
  }

  async function loadMonth(year: number, month: number): Promise<void> {
    shownMonth = { year, month }
    if (!isInShell() || !syncEnabled.value) {
      monthCounts.value = {}
      return
    }
    try {
      const counts = countItemsByDate(await readItems(monthRange(year, month)))
      if (shownMonth.year === year && shownMonth.month === month) monthCounts.value = counts
    } catch (error) {
      console.warn('[mac_calendar] month read failed:', errorMessage(error))
    }
  }

  const reloadMonth = () => (shownMonth ? loadMonth(shownMonth.year, shownMonth.month) : Promise.resolve())

  /** Reads the day's items, checking access first; `explicit` asks the system the first time. */
  async function syncDay(date: string, options: { explicit?: boolean; silent?: boolean } = {}): Promise<void> {
    const say = (type: 'info' | 'success' | 'warning' | 'error' | 'loading', text: string, duration?: number) => {
      if (!options.silent) toast[type](text, { id: SYNC_TOAST_ID, duration })
    }
    if (!isInShell()) {
      say('warning', '系统日历同步仅支持桌面端。', WARN_MS)
      return
    }
    if (syncing.value) return
    syncing.value = true
    try {
      let access: Authorization
      if (options.explicit && !accessRequested) {
        accessRequested = true
        say('loading', '正在向 macOS 请求日历和提醒事项权限…\n如果系统弹出权限窗口，请选择允许。')
        access = (await core.macCalendarRequestAccess()) as Authorization
      } else {
        say('loading', '正在检查系统日历权限…')
        access = (await core.macCalendarAuthorizationStatus()) as Authorization
      }
      const problem = authorizationProblem(access)
      if (problem) {
        syncEnabled.value = false
        say('warning', problem, WARN_MS)
        return
      }
      syncEnabled.value = true
      say('loading', '正在读取系统日历和提醒事项…')
      const items = await readItems(dayRange(date))
      dayItems.value = { date, items }
      const changed = await applyReminderStates(date, items)
      const events = items.filter((i) => i.kind === 'event').length
      const reminders = items.length - events
      const note = partialAccessNote(access)
      let text = items.length ? `已同步 ${events} 条日程、${reminders} 条提醒事项` : '当天没有系统日程或提醒事项'
      if (changed) text += `，并更新 ${changed} 条 Caldora 待办状态`
      if (note) say('warning', `${text}。${note}`, WARN_MS)
      else say('success', text, OK_MS)
      await reloadMonth()
    } catch (error) {
      say('error', readErrorMessage(errorMessage(error)), WARN_MS)
    } finally {
      syncing.value = false
    }
  }

  /** The background refresh of reminder states; true when a to-do changed. */
  async function refreshReminderStates(candidates: Iterable<string>): Promise<boolean> {
    if (!isInShell() || !syncEnabled.value) return false
    let changed = 0
    for (const date of refreshDates(candidates, mappings.value, daybook().isTodoEditableDate)) {
      try {
        const items = await readItems(dayRange(date))
        if (dayItems.value.date === date) dayItems.value = { date, items }
        changed += await applyReminderStates(date, items)
      } catch (error) {
        console.warn('[mac_calendar] reminder refresh failed:', date, errorMessage(error))
      }
    }
    if (changed) await reloadMonth()
    return changed > 0
  }

  const isMapped = (date: string, todoId: string): boolean => Boolean(mappings.value[mappingKey(date, todoId)])

  function setMapping(key: string, reminderId: string | null): void {
    const next = { ...mappings.value }
    if (reminderId) next[key] = reminderId
    else delete next[key]
    mappings.value = next
  }

  /** Creates or updates the to-do's reminder; false when it failed (the user was told). */
  async function sendReminder(date: string, todo: TodoItem): Promise<boolean> {
    if (!isInShell()) {
      toast.warning('系统提醒事项同步仅支持桌面端', { duration: WARN_MS })
      return false
    }
    if (busyTodos.value[todo.id]) return false
    busyTodos.value = { ...busyTodos.value, [todo.id]: true }
    const key = mappingKey(date, todo.id)
    const existing = mappings.value[key] ?? null
    try {
      const saved = (await core.macCalendarSaveReminder({ reminderId: existing, title: todo.text, dueDate: date, completed: todo.completed })) as { id?: unknown }
      if (typeof saved?.id !== 'string' || !saved.id) throw new Error('系统提醒事项操作失败')
      setMapping(key, saved.id)
      syncEnabled.value = true
      toast.success(existing ? '已更新系统提醒事项' : '已同步到系统提醒事项', { duration: OK_MS })
      void syncDay(date, { silent: true })
      return true
    } catch (error) {
      toast.error(`同步系统提醒事项失败：${reminderErrorMessage(errorMessage(error))}`, { duration: WARN_MS })
      return false
    } finally {
      const { [todo.id]: _done, ...rest } = busyTodos.value
      busyTodos.value = rest
    }
  }

  /** Deletes the to-do's reminder and its mapping; false when that failed. */
  async function deleteReminder(date: string, todoId: string, options: { quiet?: boolean } = {}): Promise<boolean> {
    const key = mappingKey(date, todoId)
    const reminderId = mappings.value[key]
    if (!reminderId) return true
    if (!isInShell()) {
      toast.warning('系统提醒事项同步仅支持桌面端', { duration: WARN_MS })
      return false
    }
    try {
      await core.macCalendarDeleteReminder({ reminderId })
      setMapping(key, null)
      if (!options.quiet) toast.success('已删除系统提醒事项', { duration: OK_MS })
      if (syncEnabled.value) void syncDay(date, { silent: true })
      return true
    } catch (error) {
      toast.error(`删除系统提醒事项失败：${reminderErrorMessage(errorMessage(error))}`, { duration: WARN_MS })
      return false
    }
  }

  return {
    syncEnabled,
    autoSyncTodo,
    mappings,
    monthCounts,
    dayItems,
    syncing,
    busyTodos,
    loadMonth,
    reloadMonth,
    syncDay,
    refreshReminderStates,
    isMapped,
    sendReminder,
    deleteReminder,
  }
})
