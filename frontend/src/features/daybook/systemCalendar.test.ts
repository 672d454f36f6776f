import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { toasts } from '../../shell/toast'
import type { CalendarItem } from './calendar'
import { useDailyProgressStore } from './store'
import {
  authorizationProblem,
  partialAccessNote,
  readErrorMessage,
  refreshDates,
  reminderErrorMessage,
  useSystemCalendarStore,
} from './systemCalendar'
import { addTodo, removeTodo, toggleTodo } from './todoActions'

const TODAY = '2026-12-17'
const NOW = new Date(2026, 11, 17, 9, 30)
const full = { status: 'fullAccess', canReadEvents: true, reminderStatus: 'fullAccess', canReadReminders: true }

describe('messages', () => {
  it.each([
    [{ status: 'denied', canReadEvents: false, canReadReminders: false }, '未获得系统日历权限，可在 macOS 系统设置中允许 Caldora 访问日历。'],
    [{ status: 'restricted', canReadEvents: false, canReadReminders: false }, '当前系统限制了日历访问。'],
    [{ status: 'writeOnly', canReadEvents: false, canReadReminders: false }, '当前只有写入权限，需要完整访问权限才能读取日程。'],
    [{ status: 'unsupported', canReadEvents: false, canReadReminders: false }, 'Mac 日历同步仅支持 macOS 桌面端。'],
    [{ status: 'notDetermined', canReadEvents: false, canReadReminders: false }, 'macOS 尚未返回日历授权结果，请重启桌面端后重新同步。'],
    [{ status: 'unknown', canReadEvents: false, canReadReminders: false }, '无法读取 Mac 日历，授权状态：unknown'],
    [{ status: 'denied', canReadEvents: false, canReadReminders: true }, null],
    [full, null],
  ])('access %j: %s', (access, message) => {
    expect(authorizationProblem(access)).toBe(message)
  })

  it.each([
    [{ status: 'fullAccess', canReadEvents: true, canReadReminders: false }, '已获得系统日历权限，但未获得提醒事项权限。'],
    [{ status: 'denied', canReadEvents: false, canReadReminders: true }, '已获得提醒事项权限，但未获得系统日历权限。'],
    [full, null],
  ])('partial access %j: %s', (access, note) => {
    expect(partialAccessNote(access)).toBe(note)
  })

  it.each([
    ['read', readErrorMessage, 'calendar_not_authorized:denied:denied', '未获得系统日历或提醒事项权限，可在 macOS 系统设置中允许 Caldora 访问。'],
    ['read', readErrorMessage, '读取系统提醒事项超时', '读取系统日历失败：读取系统提醒事项超时'],
    ['reminder', reminderErrorMessage, 'reminder_not_authorized:denied', '未获得系统提醒事项权限，可在 macOS 系统设置中允许 Caldora 访问提醒事项。'],
    ['reminder', reminderErrorMessage, '提醒事项标题不能为空', '提醒事项标题不能为空'],
    ['reminder', reminderErrorMessage, '', '系统提醒事项操作失败'],
  ])('%s error %j reads %j', (_, fn, input, text) => {
    expect(fn(input)).toBe(text)
  })

  it('refreshes at most twelve editable dates, sorted', () => {
    const mappings = Object.fromEntries(Array.from({ length: 15 }, (_, i) => [`2027-01-${String(i + 1).padStart(2, '0')}::t`, 'r']))
    const dates = refreshDates(['2026-12-17', '2026-12-01', ''], { ...mappings, '2026-11-30::x': 'r' }, (d) => d >= TODAY)
    expect(dates).toEqual(['2026-12-17', ...Array.from({ length: 11 }, (_, i) => `2027-01-${String(i + 1).padStart(2, '0')}`)])
  })
})

/** The system's calendar store as the core answers for it: events and reminders in memory. */
function fakeCalendar(shell: FakeShell) {
  const state = { access: { ...full }, items: [] as CalendarItem[], nextId: 1, deleteFails: '' }
  shell.handlers.set('mac_calendar_authorization_status', () => state.access)
  shell.handlers.set('mac_calendar_request_access', () => state.access)
  shell.handlers.set('mac_calendar_events', ({ startTs, endTs }) =>
    state.items.filter((i) => i.startTs >= (startTs as number) && i.startTs < (endTs as number)),
  )
  shell.handlers.set('mac_calendar_save_reminder', ({ reminderId, title, dueDate, completed }) => {
    const [y, m, d] = String(dueDate).split('-').map(Number)
    const id = (reminderId as string | null) ?? `rem-${state.nextId++}`
    state.items = state.items.filter((i) => i.id !== id)
    const startTs = new Date(y!, m! - 1, d!, 9).getTime()
    state.items.push({ id, kind: 'reminder', title: String(title), startTs, endTs: startTs, allDay: false, completed: Boolean(completed) })
    return { id }
  })
  shell.handlers.set('mac_calendar_delete_reminder', ({ reminderId }) => {
    if (state.deleteFails) throw state.deleteFails
    state.items = state.items.filter((i) => i.id !== reminderId)
    return null
  })
  return state
}

describe('with the system calendar', () => {
  let shell: FakeShell
  let cal: ReturnType<typeof fakeCalendar>
  const lastToast = () => toasts.at(-1)?.text
  const called = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd)

  beforeEach(async () => {
    localStorage.clear()
    toasts.splice(0)
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(NOW)
    shell = installFakeShell()
    cal = fakeCalendar(shell)
    setActivePinia(createPinia())
    await useDailyProgressStore().load()
  })
  afterEach(() => {
    shell.uninstall()
    vi.useRealTimers()
  })

  it('asks for access on the first explicit sync only, and turns the sync off when nothing may be read', async () => {
    const calendar = useSystemCalendarStore()
    cal.items.push({ id: 'e1', kind: 'event', title: '会', startTs: new Date(2026, 11, 17, 14).getTime(), endTs: new Date(2026, 11, 17, 15).getTime(), allDay: false, completed: false })
    await calendar.syncDay(TODAY, { explicit: true })
    expect(called('mac_calendar_request_access')).toHaveLength(1)
    expect(calendar.syncEnabled).toBe(true)
    expect(lastToast()).toBe('已同步 1 条日程、0 条提醒事项')
    expect(calendar.dayItems).toMatchObject({ date: TODAY, items: [{ id: 'e1' }] })
    const range = called('mac_calendar_events')[0]!.args
    expect([range.startTs, range.endTs]).toEqual([new Date(2026, 11, 17).getTime(), new Date(2026, 11, 18).getTime()])

    cal.access = { status: 'denied', canReadEvents: false, reminderStatus: 'denied', canReadReminders: false }
    await calendar.syncDay(TODAY, { explicit: true })
    expect(called('mac_calendar_request_access')).toHaveLength(1)
    expect(calendar.syncEnabled).toBe(false)
    expect(localStorage.getItem('MD__mac_calendar_sync_enabled')).toBe('false')
    expect(lastToast()).toBe('未获得系统日历权限，可在 macOS 系统设置中允许 Caldora 访问日历。')
    expect(toasts.filter((t) => t.id === 'mac-calendar-sync')).toHaveLength(1)
  })

  it('mirrors a new to-do, updates it on a toggle, and takes the reminder state back', async () => {
    const calendar = useSystemCalendarStore()
    const store = useDailyProgressStore()
    const todo = await addTodo(TODAY, '交稿')
    await vi.waitFor(() => expect(calendar.isMapped(TODAY, todo!.id)).toBe(true))
    expect(called('mac_calendar_save_reminder')[0]!.args).toEqual({ reminderId: null, title: '交稿', dueDate: TODAY, completed: false })
    expect(JSON.parse(localStorage.getItem('MD__mac_reminder_mappings')!)).toEqual({ [`${TODAY}::${todo!.id}`]: 'rem-1' })
    expect(calendar.syncEnabled).toBe(true)

    await toggleTodo(TODAY, todo!.id)
    await vi.waitFor(() => expect(called('mac_calendar_save_reminder')).toHaveLength(2))
    expect(called('mac_calendar_save_reminder')[1]!.args).toEqual({ reminderId: 'rem-1', title: '交稿', dueDate: TODAY, completed: true })
    await vi.waitFor(() => expect(cal.items.find((i) => i.id === 'rem-1')?.completed).toBe(true))
    // The quiet re-sync after sending has read the day.
    await vi.waitFor(() => expect([calendar.syncing, called('mac_calendar_events').length]).toEqual([false, 2]))

    // The writer reopens it in the Reminders app; the background refresh follows.
    cal.items.find((i) => i.id === 'rem-1')!.completed = false
    expect(await calendar.refreshReminderStates([TODAY])).toBe(true)
    expect(store.getTodosByDate(TODAY)[0]!.completed).toBe(false)
    expect(await calendar.refreshReminderStates([TODAY])).toBe(false)
  })

  it('keeps a mapped to-do whose reminder cannot be deleted', async () => {
    const calendar = useSystemCalendarStore()
    const store = useDailyProgressStore()
    const todo = await addTodo(TODAY, '约稿')
    await vi.waitFor(() => expect(calendar.isMapped(TODAY, todo!.id)).toBe(true))
    cal.deleteFails = 'reminder_not_authorized:denied'
    expect(await removeTodo(TODAY, todo!.id)).toBe(false)
    expect(store.getTodosByDate(TODAY)).toHaveLength(1)
    expect(lastToast()).toBe('删除系统提醒事项失败：未获得系统提醒事项权限，可在 macOS 系统设置中允许 Caldora 访问提醒事项。')
    cal.deleteFails = ''
    expect(await removeTodo(TODAY, todo!.id)).toBe(true)
    expect(store.getTodosByDate(TODAY)).toHaveLength(0)
    expect(calendar.isMapped(TODAY, todo!.id)).toBe(false)
    expect(cal.items).toHaveLength(0)
  })

  it('sends nothing when the writer turned the mirroring off', async () => {
    localStorage.setItem('MD__auto_sync_todo_to_mac_reminders', 'false')
    setActivePinia(createPinia())
    await useDailyProgressStore().load()
    await addTodo(TODAY, '只在本地')
    expect(called('mac_calendar_save_reminder')).toHaveLength(0)
  })

  it('counts the items of the shown month per day', async () => {
    const calendar = useSystemCalendarStore()
    calendar.syncEnabled = true
    const day = (d: number, h = 0) => new Date(2026, 11, d, h).getTime()
    cal.items.push(
      { id: 'a', kind: 'event', title: '全天', startTs: day(14), endTs: day(15), allDay: true, completed: false },
      { id: 'b', kind: 'event', title: '跨夜', startTs: day(20, 22), endTs: day(21, 2), allDay: false, completed: false },
      { id: 'c', kind: 'reminder', title: '提醒', startTs: day(14, 9), endTs: day(14, 9), allDay: false, completed: false },
    )
    await calendar.loadMonth(2026, 11)
    expect(calendar.monthCounts).toEqual({ '2026-12-14': 2, '2026-12-20': 1, '2026-12-21': 1 })
  })
})

describe('outside the shell', () => {
  beforeEach(() => {
    localStorage.clear()
    toasts.splice(0)
    setActivePinia(createPinia())
  })

  it('says that the system calendar is for the desktop', async () => {
    const calendar = useSystemCalendarStore()
    await calendar.syncDay(TODAY, { explicit: true })
    expect(toasts.at(-1)?.text).toBe('系统日历同步仅支持桌面端。')
    expect(await calendar.sendReminder(TODAY, { id: 't', text: 'x', completed: false, createdAt: 1, updatedAt: 1 })).toBe(false)
    expect(toasts.at(-1)?.text).toBe('系统提醒事项同步仅支持桌面端')
  })
})
