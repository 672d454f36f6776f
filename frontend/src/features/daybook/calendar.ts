// Dates of the month calendar and the system calendar items shown in it. All dates are local
// "YYYY-MM-DD" strings; day bounds come from the local calendar, so a day across a daylight-saving
// change is 23 or 25 hours long.

import { localDateString } from '../../editor/stats/dailyProgress'

export interface CalendarItem {
  id: string
  kind: 'event' | 'reminder'
  title: string
  calendarId?: string
  calendarTitle?: string
  sourceTitle?: string
  startTs: number
  endTs: number
  allDay: boolean
  completed: boolean
  location?: string
}

export const WEEKDAY_LABELS = ['一', '二', '三', '四', '五', '六', '日'] as const

export function parseLocalDate(date: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date.trim())
  if (!m) return null
  const at = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
  return localDateString(at) === date.trim() ? at : null
}

export function monthTitle(year: number, month: number): string {
  return `${year}年${String(month + 1).padStart(2, '0')}月`
}

/** The month grid: 42 cells from Monday, blank (null) before the first and after the last day. */
export function monthCells(year: number, month: number): (string | null)[] {
  const first = new Date(year, month, 1)
  const lead = (first.getDay() + 6) % 7
  const days = new Date(year, month + 1, 0).getDate()
  const cells: (string | null)[] = Array.from({ length: lead }, () => null)
  for (let d = 1; d <= days; d++) cells.push(localDateString(new Date(year, month, d)))
  while (cells.length < 42) cells.push(null)
  return cells
}

/** The month before or after, as year and 0-based month. */
export function shiftMonth(year: number, month: number, by: number): { year: number; month: number } {
  const at = new Date(year, month + by, 1)
  return { year: at.getFullYear(), month: at.getMonth() }
}

/** Local midnight of the date to the next local midnight, in epoch ms. */
export function dayRange(date: string): { startTs: number; endTs: number } {
  const at = parseLocalDate(date)
  if (!at) throw new Error(`无效日期：${date}`)
  return { startTs: at.getTime(), endTs: new Date(at.getFullYear(), at.getMonth(), at.getDate() + 1).getTime() }
}

export function monthRange(year: number, month: number): { startTs: number; endTs: number } {
  return { startTs: new Date(year, month, 1).getTime(), endTs: new Date(year, month + 1, 1).getTime() }
}

/** The dates an item covers: a reminder its start day; an event its start day to its end day. */
export function itemDates(item: CalendarItem): string[] {
  const start = new Date(item.startTs)
  if (item.kind === 'reminder') return [localDateString(start)]
  let endTs = item.endTs > item.startTs ? item.endTs : item.startTs
  // An all-day event ends at the next midnight, which belongs to the day after.
  if (item.allDay && endTs > item.startTs) endTs -= 1
  const last = localDateString(new Date(endTs))
  const dates: string[] = []
  for (let day = new Date(start.getFullYear(), start.getMonth(), start.getDate()); ; day.setDate(day.getDate() + 1)) {
    const d = localDateString(day)
    dates.push(d)
    if (d >= last || dates.length > 366) break
  }
  return dates
}

export function countItemsByDate(items: readonly CalendarItem[]): Record<string, number> {
  const counts: Record<string, number> = {}
  for (const item of items) for (const d of itemDates(item)) counts[d] = (counts[d] ?? 0) + 1
  return counts
}

const hhmm = (ts: number) => new Date(ts).toLocaleTimeString('zh-CN', { hour: '2-digit', minute: '2-digit', hour12: false })

export function itemTimeLabel(item: CalendarItem): string {
  if (item.kind === 'reminder') return item.completed ? '完成' : '待办'
  if (item.allDay) return '全天'
  return [hhmm(item.startTs), hhmm(item.endTs)].join('-')
}

export function itemSourceLabel(item: CalendarItem): string {
  const source = item.calendarTitle?.trim() || item.sourceTitle?.trim() || '系统日历'
  return item.location?.trim() ? `${source} · ${item.location.trim()}` : source
}

export type BadgeTone = 'none' | 'plain' | 'amber' | 'red'

/** The calendar button's badge: hidden at 0, amber from 5, red from 10. */
export function badgeTone(incomplete: number): BadgeTone {
  if (incomplete >= 10) return 'red'
  if (incomplete >= 5) return 'amber'
  return incomplete > 0 ? 'plain' : 'none'
}

// ---- AI usage of a day ----

export function formatCost(cost: number): string {
  return `¥${cost.toFixed(cost > 0 && cost < 1 ? 4 : 2)}`
}

export function formatCount(n: number): string {
  if (n >= 10000) return new Intl.NumberFormat('zh-CN', { notation: 'compact', maximumFractionDigits: 1 }).format(n)
  return n.toLocaleString('zh-CN')
}
