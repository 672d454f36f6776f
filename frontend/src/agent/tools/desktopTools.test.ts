// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest'
import { setCoreDoor } from '../core'
import { RecordingCore, type CommandRow } from '../testing/recordingCore'
import type { ToolDefinition } from '../toolTypes'
import { desktopTools, listingRange, reminderDate } from './desktopTools'

// Local dates are those of Tokyo here, so a late evening in Beijing is already the next day.
process.env.TZ = 'Asia/Tokyo'

afterEach(() => setCoreDoor(null))

const tool = (name: string): ToolDefinition => desktopTools.find((t) => t.name === name)!
const ctx = { source: 'ai-creation-agent' as const, model: 'm' }
const at = (iso: string) => Date.parse(iso)

function coreWith(rows: Record<string, CommandRow>) {
  const core = new RecordingCore(rows)
  setCoreDoor(core)
  return core
}

describe('dates', () => {
  const now = at('2026-05-21T09:00:00+09:00')
  it.each<[object, object]>([
    [{}, { startTs: now, endTs: now + 7 * 86_400_000 }],
    [{ daysAhead: 2.4 }, { startTs: now, endTs: now + 2 * 86_400_000 }],
    [{ daysAhead: 90 }, { startTs: now, endTs: now + 30 * 86_400_000 }],
    [{ startAt: '2026-06-01T00:00:00+09:00', endAt: '2026-06-02T00:00:00+09:00' }, { startTs: at('2026-06-01T00:00:00+09:00'), endTs: at('2026-06-02T00:00:00+09:00') }],
    [{ endAt: '2026-05-20T00:00:00+09:00' }, { error: 'endAt 必须晚于 startAt。' }],
    [{ startAt: '下周' }, { error: 'startAt 必须是有效的 ISO 8601 时间，例如 2026-05-22T09:00:00+08:00。' }],
    [{ endAt: 'x' }, { error: 'endAt 必须是有效的 ISO 8601 时间，例如 2026-05-22T09:00:00+08:00。' }],
  ])('listing range of %j', (args, expected) => expect(listingRange(args, now)).toEqual(expected))

  it.each<[string, object]>([
    [' 2026-05-22 ', { date: '2026-05-22' }],
    ['2026-05-22T23:30:00+08:00', { date: '2026-05-23' }],
    ['2026-05-22T10:00:00Z', { date: '2026-05-22' }],
    ['明天', { error: 'dueDate 必须是 YYYY-MM-DD 或有效日期时间。' }],
  ])('reminder date of %s', (text, expected) => expect(reminderDate(text)).toEqual(expected))
})

describe('calendar, reminders and notes', () => {
  const auth = { status: 'authorized', canReadEvents: true, reminderStatus: 'denied', canReadReminders: false }
  const rows: Record<string, CommandRow> = {
    mac_calendar_authorization_status: () => auth,
    mac_calendar_request_access: () => auth,
    mac_calendar_events: () => [
      { id: 'e1', kind: 'event', title: '例会', startTs: at('2026-05-22T10:00:00+09:00'), allDay: false },
      { id: 'r1', kind: 'reminder', title: '交稿', startTs: at('2026-05-23T00:00:00+09:00'), allDay: true },
      ...['a', 'b', 'c', 'd'].map((t, i) => ({ id: t, title: t, startTs: at(`2026-05-2${4 + i}T08:05:00+09:00`), allDay: false })),
    ],
    mac_calendar_save_event: () => ({ id: 'ev9' }),
    mac_calendar_save_reminder: () => ({ id: 'rm9' }),
    mac_calendar_delete_reminder: () => null,
    mac_notes_create: () => ({ id: 'n1', title: '会议纪要' }),
    mac_notes_search: ({ query }) => (query === 'none' ? [] : Array.from({ length: 9 }, (_, i) => ({ id: `n${i}`, title: i === 1 ? '' : `笔记${i}` }))),
  }

  it.each<[string, object, Array<[string, object]>, object]>([
    ['mac_apps_authorization_status', {}, [['mac_calendar_authorization_status', {}]], { data: auth, displayText: '日历：已授权；提醒事项：denied。' }],
    ['mac_apps_request_access', {}, [['mac_calendar_request_access', {}]], { data: auth, displayText: '权限请求完成。日历：已授权；提醒事项：denied。' }],
    [
      'mac_calendar_list_events',
      { startAt: '2026-05-22T00:00:00+09:00', daysAhead: 7 },
      [['mac_calendar_events', { startTs: at('2026-05-22T00:00:00+09:00'), endTs: at('2026-05-29T00:00:00+09:00') }]],
      { displayText: '已读取 6 条系统日历/提醒事项：例会（2026-05-22 10:00）；交稿（2026-05-23）；a（2026-05-24 08:05）；b（2026-05-25 08:05）；c（2026-05-26 08:05）' },
    ],
    [
      'mac_calendar_create_event',
      { title: '评审', startAt: '2026-05-22T14:00:00+08:00', location: ' 三楼 ', notes: ' ' },
      [['mac_calendar_save_event', { title: '评审', startTs: at('2026-05-22T14:00:00+08:00'), endTs: at('2026-05-22T15:00:00+08:00'), allDay: false, location: '三楼', notes: null }]],
      { data: { id: 'ev9' }, displayText: '已创建系统日程：评审。' },
    ],
    [
      'mac_calendar_create_event',
      { title: '假期', startAt: '2026-05-22T00:00:00+09:00', endAt: '2026-05-21T00:00:00+09:00', allDay: true },
      [['mac_calendar_save_event', { title: '假期', startTs: at('2026-05-22T00:00:00+09:00'), endTs: at('2026-05-21T00:00:00+09:00'), allDay: true, location: null, notes: null }]],
      { displayText: '已创建系统日程：假期。' },
    ],
    [
      'mac_reminders_save',
      { title: '交稿', dueDate: '2026-05-22T23:30:00+08:00', reminderId: ' r1 ', completed: true },
      [['mac_calendar_save_reminder', { reminderId: 'r1', title: '交稿', dueDate: '2026-05-23', completed: true }]],
      { data: { id: 'rm9' }, displayText: '已保存系统提醒事项：交稿（2026-05-23）。' },
    ],
    ['mac_reminders_delete', { reminderId: 'r1' }, [['mac_calendar_delete_reminder', { reminderId: 'r1' }]], { data: { id: 'r1' }, displayText: '已删除系统提醒事项。' }],
    ['mac_notes_create', { title: '纪要', body: '正文' }, [['mac_notes_create', { title: '纪要', body: '正文' }]], { data: { id: 'n1', title: '会议纪要' }, displayText: '已创建系统备忘录：会议纪要。' }],
    ['mac_notes_search', { query: ' 笔记 ' }, [['mac_notes_search', { query: '笔记', limit: 10 }]], { displayText: '找到 9 条系统备忘录：笔记0、无标题、笔记2、笔记3、笔记4、笔记5、笔记6、笔记7' }],
    ['mac_notes_search', { query: 'none', limit: 3 }, [['mac_notes_search', { query: 'none', limit: 3 }]], { data: { notes: [] }, displayText: '没有找到匹配的系统备忘录。' }],
  ])('%s %j', async (name, args, calls, result) => {
    const core = coreWith(rows)
    expect(await tool(name).execute(args, ctx)).toMatchObject({ ok: true, ...result })
    expect(core.calls.map((c) => [c.cmd, c.args])).toEqual(calls)
  })

  it('an empty range, bad inputs calling nothing, and the calendar refusal as the result', async () => {
    const core = coreWith({ ...rows, mac_calendar_events: () => [], mac_calendar_save_event: () => { throw new Error('calendar_not_authorized:denied') } })
    expect(await tool('mac_calendar_list_events').execute({}, ctx)).toMatchObject({ ok: true, data: { events: [] }, displayText: '这个时间段没有读取到系统日历或提醒事项。' })
    core.calls.length = 0
    expect(await tool('mac_calendar_list_events').execute({ endAt: '2000-01-01T00:00:00Z' }, ctx)).toEqual({ ok: false, error: 'endAt 必须晚于 startAt。' })
    expect(await tool('mac_reminders_save').execute({ title: 'x', dueDate: '?' }, ctx)).toEqual({ ok: false, error: 'dueDate 必须是 YYYY-MM-DD 或有效日期时间。' })
    expect(await tool('mac_calendar_create_event').execute({ title: 'x', startAt: '2026-05-22', endAt: 'soon' }, ctx)).toEqual({
      ok: false, error: 'endAt 必须是有效的 ISO 8601 时间，例如 2026-05-22T09:00:00+08:00。',
    })
    expect(core.calls).toEqual([])
    expect(await tool('mac_calendar_create_event').execute({ title: 'x', startAt: '2026-05-22T09:00:00Z' }, ctx)).toEqual({ ok: false, error: 'calendar_not_authorized:denied' })
    const outside = new RecordingCore({}, false)
    setCoreDoor(outside)
    for (const t of desktopTools) expect((await t.execute({ title: 't', startAt: '2026-05-22', dueDate: '2026-05-22', reminderId: 'r', body: 'b' }, ctx)).error).toBe('当前环境不是桌面运行时，无法使用系统日历、提醒事项和备忘录。')
    expect(outside.calls).toEqual([])
  })
})
