import { afterEach, describe, expect, it } from 'vitest'
import {
  badgeTone,
  countItemsByDate,
  dayRange,
  formatCost,
  formatCount,
  itemDates,
  itemSourceLabel,
  itemTimeLabel,
  monthCells,
  monthRange,
  monthTitle,
  parseLocalDate,
  shiftMonth,
  type CalendarItem,
} from './calendar'

const zone = process.env.TZ
afterEach(() => {
  if (zone === undefined) delete process.env.TZ
  else process.env.TZ = zone
})

const HOUR = 3600_000
const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime()
function item(over: Partial<CalendarItem>): CalendarItem {
  return { id: 'x', kind: 'event', title: 't', startTs: 0, endTs: 0, allDay: false, completed: false, ...over }
}

describe('month grid', () => {
  it.each([
    // year, month (0-based), blank cells before the 1st, last date
    [2026, 1, 6, '2026-02-28'], // 1 Feb 2026 is a Sunday
    [2026, 5, 0, '2026-06-30'], // 1 June 2026 is a Monday
    [2024, 1, 3, '2024-02-29'], // leap year
    [2026, 11, 1, '2026-12-31'],
  ])('%i-%i starts after %i blanks, ends on %s, and always has 42 cells', (year, month, lead, last) => {
    const cells = monthCells(year, month)
    expect(cells).toHaveLength(42)
    expect(cells.slice(0, lead).every((c) => c === null)).toBe(true)
    expect(cells[lead]).toBe(`${year}-${String(month + 1).padStart(2, '0')}-01`)
    expect(cells.filter(Boolean).at(-1)).toBe(last)
  })

  it.each([
    [2026, 0, -1, 2025, 11, '2025年12月'],
    [2026, 11, 1, 2027, 0, '2027年01月'],
    [2026, 5, 1, 2026, 6, '2026年07月'],
  ])('moves from %i-%i by %i to %i-%i (%s)', (y, m, by, ey, em, title) => {
    const next = shiftMonth(y, m, by)
    expect(next).toEqual({ year: ey, month: em })
    expect(monthTitle(next.year, next.month)).toBe(title)
  })

  it('reads only real local dates', () => {
    expect(parseLocalDate('2026-02-30')).toBeNull()
    expect(parseLocalDate('2026-1-5')).toBeNull()
    expect(parseLocalDate('2026-12-31')?.getDate()).toBe(31)
  })
})

describe('day bounds in time zones', () => {
  it.each([
    ['America/New_York', '2026-03-08', 23], // clocks go forward
    ['America/New_York', '2026-11-01', 25], // clocks go back
    ['Asia/Shanghai', '2026-03-08', 24],
    ['Pacific/Auckland', '2026-04-05', 25],
    ['UTC', '2026-12-31', 24],
  ])('in %s the day %s lasts %i hours from local midnight', (tz, date, hours) => {
    process.env.TZ = tz
    const { startTs, endTs } = dayRange(date)
    expect(new Date(startTs).getHours()).toBe(0)
    expect(new Date(startTs).getDate()).toBe(Number(date.slice(8)))
    expect((endTs - startTs) / HOUR).toBe(hours)
  })

  it('the month of December ends at the first of January', () => {
    process.env.TZ = 'Asia/Shanghai'
    const { startTs, endTs } = monthRange(2026, 11)
    expect(startTs).toBe(at(2026, 12, 1))
    expect(endTs).toBe(at(2027, 1, 1))
  })
})

describe('days an item covers', () => {
  it.each([
    ['an all-day event Monday 00:00 to Tuesday 00:00 only on Monday', item({ allDay: true, startTs: at(2026, 12, 14), endTs: at(2026, 12, 15) }), ['2026-12-14']],
    ['a timed event across midnight on both days', item({ startTs: at(2026, 12, 14, 23), endTs: at(2026, 12, 15, 1) }), ['2026-12-14', '2026-12-15']],
    ['an event ending at its start on its start day', item({ startTs: at(2026, 12, 14, 9), endTs: at(2026, 12, 14, 9) }), ['2026-12-14']],
    ['an event ending before its start on its start day', item({ startTs: at(2026, 12, 14, 9), endTs: at(2026, 12, 13, 9) }), ['2026-12-14']],
    ['a reminder only on its start day', item({ kind: 'reminder', startTs: at(2026, 12, 14, 9), endTs: at(2026, 12, 20) }), ['2026-12-14']],
    ['an all-day event over the new year on each day', item({ allDay: true, startTs: at(2026, 12, 31), endTs: at(2027, 1, 2) }), ['2026-12-31', '2027-01-01']],
  ])('counts %s', (_, it_, dates) => {
    expect(itemDates(it_)).toEqual(dates)
  })

  it('counts all-day events by local days across a daylight-saving change', () => {
    process.env.TZ = 'America/New_York'
    const e = item({ allDay: true, startTs: at(2026, 3, 7), endTs: at(2026, 3, 9) })
    expect(itemDates(e)).toEqual(['2026-03-07', '2026-03-08'])
    expect(countItemsByDate([e, item({ kind: 'reminder', startTs: at(2026, 3, 8, 10) })])).toEqual({ '2026-03-07': 1, '2026-03-08': 2 })
  })
})

describe('labels', () => {
  it.each([
    [0, 'none'],
    [1, 'plain'],
    [4, 'plain'],
    [5, 'amber'],
    [9, 'amber'],
    [10, 'red'],
    [37, 'red'],
  ])('a badge of %i unfinished to-dos is %s', (n, tone) => {
    expect(badgeTone(n)).toBe(tone)
  })

  it.each([
    [item({ kind: 'reminder', completed: true }), '完成'],
    [item({ kind: 'reminder' }), '待办'],
    [item({ allDay: true }), '全天'],
    [item({ startTs: at(2026, 12, 17, 9, 5), endTs: at(2026, 12, 17, 14, 30) }), '09:05-14:30'],
  ])('item time %#', (i, label) => {
    expect(itemTimeLabel(i)).toBe(label)
  })

  it.each([
    [{ calendarTitle: '工作', sourceTitle: 'iCloud', location: '会议室' }, '工作 · 会议室'],
    [{ calendarTitle: ' ', sourceTitle: 'iCloud' }, 'iCloud'],
    [{}, '系统日历'],
  ])('item source %#', (over, label) => {
    expect(itemSourceLabel(item(over))).toBe(label)
  })

  it.each([
    [0, '¥0.00'],
    [0.01234, '¥0.0123'],
    [1.5, '¥1.50'],
  ])('cost %f reads %s', (cost, text) => {
    expect(formatCost(cost)).toBe(text)
  })

  it.each([
    [9999, '9,999'],
    [12345, '1.2万'],
    [3_000_000, '300万'],
  ])('count %i reads %s', (n, text) => {
    expect(formatCount(n)).toBe(text)
  })
})
