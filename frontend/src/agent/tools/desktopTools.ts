// The desktop's calendar, reminders and notes for the agent. The tool names keep the "mac_"
// words the model knows; the core's calendar and notes commands serve them from the local
// calendar, reminders and notes stores on this platform.

import { coreInvoke } from '../core'
import { builtinConfirmation } from '../catalog'
import type { JsonSchemaObject, ToolDefinition, ToolResult } from '../toolTypes'
import { clampInt, desktopOnly, trimmed } from './toolKit'

const OUTSIDE = '当前环境不是桌面运行时，无法使用系统日历、提醒事项和备忘录。'
const DAY_MS = 86_400_000

interface Authorization {
  status?: string
  canReadEvents?: boolean
  reminderStatus?: string
  canReadReminders?: boolean
}

interface CalendarItem {
  title?: string
  startTs?: number
  allDay?: boolean
}

const authorizationText = (a: Authorization) =>
  `日历：${a.canReadEvents ? '已授权' : a.status ?? ''}；提醒事项：${a.canReadReminders ? '已授权' : a.reminderStatus ?? ''}。`

type Parsed = { ms: number } | { error: string }

function parseTime(text: unknown, field: string): Parsed {
  const ms = typeof text === 'string' && text.trim() ? Date.parse(text.trim()) : NaN
  return Number.isNaN(ms) ? { error: `${field} 必须是有效的 ISO 8601 时间，例如 2026-05-22T09:00:00+08:00。` } : { ms }
}

const given = (v: unknown) => typeof v === 'string' && v.trim() !== ''

/** The listing range in epoch milliseconds, or the message of a bad input. */
export function listingRange(args: { startAt?: string; endAt?: string; daysAhead?: number }, now = Date.now()): { startTs: number; endTs: number } | { error: string } {
  let startTs = now
  if (given(args.startAt)) {
    const p = parseTime(args.startAt, 'startAt')
    if ('error' in p) return p
    startTs = p.ms
  }
  let endTs = startTs + clampInt(args.daysAhead, 1, 30, 7) * DAY_MS
  if (given(args.endAt)) {
    const p = parseTime(args.endAt, 'endAt')
    if ('error' in p) return p
    endTs = p.ms
  }
  if (endTs <= startTs) return { error: 'endAt 必须晚于 startAt。' }
  return { startTs, endTs }
}

const pad = (n: number) => String(n).padStart(2, '0')
const localDate = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
const localDateTime = (d: Date) => `${localDate(d)} ${pad(d.getHours())}:${pad(d.getMinutes())}`

/** A reminder's due date as YYYY-MM-DD: given as such, else the local date of the instant. */
export function reminderDate(text: string): { date: string } | { error: string } {
  const t = text.trim()
  if (/^\d{4}-\d{2}-\d{2}$/.test(t)) return { date: t }
  const ms = Date.parse(t)
  if (!t || Number.isNaN(ms)) return { error: 'dueDate 必须是 YYYY-MM-DD 或有效日期时间。' }
  return { date: localDate(new Date(ms)) }
}

export function eventsText(events: CalendarItem[]): string {
  if (!events.length) return '这个时间段没有读取到系统日历或提醒事项。'
  const shown = events.slice(0, 5).map((e) => {
    const start = new Date(Number(e.startTs))
    return `${e.title ?? ''}（${e.allDay ? localDate(start) : localDateTime(start)}）`
  })
  return `已读取 ${events.length} 条系统日历/提醒事项：${shown.join('；')}`
}

const NO_INPUT: JsonSchemaObject = { type: 'object', properties: {}, additionalProperties: false }

function desktopTool(name: string, description: string, inputSchema: JsonSchemaObject, body: (args: any) => Promise<ToolResult>): ToolDefinition {
  return { name, description, scopes: ['agent'], inputSchema, ...builtinConfirmation(name), execute: (args: any) => desktopOnly(OUTSIDE, () => body(args)) }
}

export const desktopTools: ToolDefinition[] = [
  desktopTool(
    'mac_apps_authorization_status',
    '检查 Caldora 当前对 macOS 日历和提醒事项的授权状态。需要判断能否读取/写入系统日历或提醒事项时调用。',
    NO_INPUT,
    async () => {
      const a = (await coreInvoke('mac_calendar_authorization_status', {})) as Authorization
      return { ok: true, data: a, displayText: authorizationText(a) }
    },
  ),
  desktopTool('mac_apps_request_access', '向 macOS 请求日历和提醒事项权限。用户要求授予、开启、修复日历/提醒事项权限时调用。', NO_INPUT, async () => {
    const a = (await coreInvoke('mac_calendar_request_access', {})) as Authorization
    return { ok: true, data: a, displayText: `权限请求完成。${authorizationText(a)}` }
  }),
  desktopTool(
    'mac_calendar_list_events',
    '读取 macOS 日历和提醒事项中的日程/提醒。用户询问今天、明天、本周、某时间段的安排或提醒事项时调用。',
    {
      type: 'object',
      properties: {
        startAt: { type: 'string', description: '开始时间（ISO 8601），默认现在' },
        endAt: { type: 'string', description: '结束时间（ISO 8601）' },
        daysAhead: { type: 'number', minimum: 1, maximum: 30, description: '未传 endAt 时向后读取的天数，默认 7' },
      },
      additionalProperties: false,
    },
    async (args) => {
      const range = listingRange(args)
      if ('error' in range) return { ok: false, error: range.error }
      const answer = await coreInvoke('mac_calendar_events', range)
      const events = (Array.isArray(answer) ? answer : []) as CalendarItem[]
      return { ok: true, data: { events }, displayText: eventsText(events) }
    },
  ),
  desktopTool(
    'mac_calendar_create_event',
    '在 macOS 日历中创建日程。用户要求“加到日历”“创建日程”“安排会议/事项”时调用。',
    {
      type: 'object',
      properties: {
        title: { type: 'string', description: '日程标题' },
        startAt: { type: 'string', description: '开始时间（ISO 8601）' },
        endAt: { type: 'string', description: '结束时间（ISO 8601），默认开始后 60 分钟' },
        allDay: { type: 'boolean', description: '是否全天，默认 false' },
        location: { type: 'string', description: '地点' },
        notes: { type: 'string', description: '备注' },
      },
      required: ['title', 'startAt'],
      additionalProperties: false,
    },
    async (args) => {
      const start = parseTime(args.startAt, 'startAt')
      if ('error' in start) return { ok: false, error: start.error }
      let endTs = start.ms + 3_600_000
      if (given(args.endAt)) {
        const end = parseTime(args.endAt, 'endAt')
        if ('error' in end) return { ok: false, error: end.error }
        endTs = end.ms
      }
      const data = await coreInvoke('mac_calendar_save_event', {
        title: args.title, startTs: start.ms, endTs, allDay: args.allDay ?? false, location: trimmed(args.location) || null, notes: trimmed(args.notes) || null,
      })
      return { ok: true, data, displayText: `已创建系统日程：${args.title}。` }
    },
  ),
  desktopTool(
    'mac_reminders_save',
    '在 macOS 提醒事项中创建或更新提醒。用户要求“写进提醒事项”“系统提醒事项提醒我”时调用；普通 Caldora Hub 定时提醒仍可用 schedule_hub_task。',
    {
      type: 'object',
      properties: {
        title: { type: 'string', description: '提醒标题' },
        dueDate: { type: 'string', description: '日期 YYYY-MM-DD 或日期时间；按日期保存' },
        reminderId: { type: 'string', description: '已有提醒 ID；传入时更新' },
        completed: { type: 'boolean', description: '是否已完成，默认 false' },
      },
      required: ['title', 'dueDate'],
      additionalProperties: false,
    },
    async (args) => {
      const due = reminderDate(String(args.dueDate ?? ''))
      if ('error' in due) return { ok: false, error: due.error }
      const data = await coreInvoke('mac_calendar_save_reminder', {
        reminderId: trimmed(args.reminderId) || null, title: args.title, dueDate: due.date, completed: args.completed ?? false,
      })
      return { ok: true, data, displayText: `已保存系统提醒事项：${args.title}（${due.date}）。` }
    },
  ),
  desktopTool(
    'mac_reminders_delete',
    '删除 macOS 提醒事项。需要先通过 mac_calendar_list_events 找到 reminder 类型条目的 ID。',
    { type: 'object', properties: { reminderId: { type: 'string', description: '提醒事项 ID' } }, required: ['reminderId'], additionalProperties: false },
    async ({ reminderId }) => {
      await coreInvoke('mac_calendar_delete_reminder', { reminderId })
      return { ok: true, data: { id: reminderId }, displayText: '已删除系统提醒事项。' }
    },
  ),
  desktopTool(
    'mac_notes_create',
    '在 macOS 备忘录中创建新笔记。用户要求“写进备忘录”“新建备忘录/笔记”时调用。',
    {
      type: 'object',
      properties: { title: { type: 'string', description: '笔记标题' }, body: { type: 'string', description: '笔记正文' } },
      required: ['title', 'body'],
      additionalProperties: false,
    },
    async ({ title, body }) => {
      const data = (await coreInvoke('mac_notes_create', { title, body })) as { title?: string }
      return { ok: true, data, displayText: `已创建系统备忘录：${data?.title || title}。` }
    },
  ),
  desktopTool(
    'mac_notes_search',
    '搜索 macOS 备忘录标题或正文并返回匹配笔记标题。用户询问“查一下备忘录里有没有...”时调用。',
    {
      type: 'object',
      properties: {
        query: { type: 'string', description: '关键词；留空列出最近的笔记' },
        limit: { type: 'integer', minimum: 1, maximum: 30, description: '最多返回条数，默认 10' },
      },
      additionalProperties: false,
    },
    async (args) => {
      const answer = await coreInvoke('mac_notes_search', { query: trimmed(args.query), limit: args.limit ?? 10 })
      const notes = (Array.isArray(answer) ? answer : []) as Array<{ title?: string }>
      const text = notes.length
        ? `找到 ${notes.length} 条系统备忘录：${notes.slice(0, 8).map((n) => n.title || '无标题').join('、')}`
        : '没有找到匹配的系统备忘录。'
      return { ok: true, data: { notes }, displayText: text }
    },
  ),
]
