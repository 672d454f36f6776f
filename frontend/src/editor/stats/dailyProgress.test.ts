import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  getTodayProgress,
  isDateCompleted,
  localDateString,
  normalizeProgress,
  recordDraftUploadUsage,
  recordLayoutUsage,
  recordSaveUsage,
} from './dailyProgress'

const KEY = 'MD__dailyProgress'
const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null')
// Late in the evening, local time: the date must not slip to the next (UTC) day.
const evening = new Date(2026, 0, 5, 23, 59, 30)

beforeEach(() => localStorage.clear())
afterEach(() => vi.restoreAllMocks())

describe('daily progress', () => {
  it('names local dates as YYYY-MM-DD', () => {
    expect(localDateString(evening)).toBe('2026-01-05')
    expect(localDateString(new Date(2026, 10, 30, 0, 0, 1))).toBe('2026-11-30')
  })

  it.each([
    ['layout', recordLayoutUsage, { layoutCount: 1, saveCount: 0, draftUploadCount: 0, completed: false }],
    ['save', recordSaveUsage, { layoutCount: 0, saveCount: 1, draftUploadCount: 0, completed: false }],
    ['draft upload', recordDraftUploadUsage, { layoutCount: 0, saveCount: 0, draftUploadCount: 1, completed: true }],
  ])('a %s creates the day with zeros and counts one; only an upload completes the day', async (_, recordUsage, counts) => {
    const record = await recordUsage(evening)
    expect(record).toEqual({ date: '2026-01-05', ...counts })
    expect(stored()).toEqual({ '2026-01-05': { date: '2026-01-05', ...counts } })
    expect(await isDateCompleted('2026-01-05')).toBe(counts.completed)
  })

  it('counts saves made at once, one by one, and keeps what other windows stored', async () => {
    localStorage.setItem(
      KEY,
      JSON.stringify({
        '2026-01-04': { date: '2026-01-04', layoutCount: 2, saveCount: 7, draftUploadCount: 1, completed: true },
        '2026-01-05': { date: '2026-01-05', layoutCount: 1, saveCount: 4, draftUploadCount: 0, completed: false },
      }),
    )
    await Promise.all([recordSaveUsage(evening), recordSaveUsage(evening), recordSaveUsage(evening)])
    expect(stored()['2026-01-05']).toEqual({ date: '2026-01-05', layoutCount: 1, saveCount: 7, draftUploadCount: 0, completed: false })
    expect(stored()['2026-01-04'].saveCount).toBe(7)
    // A count written by another window between two saves of this one is kept.
    const other = stored()
    other['2026-01-05'].layoutCount = 9
    localStorage.setItem(KEY, JSON.stringify(other))
    await recordSaveUsage(evening)
    expect(stored()['2026-01-05']).toMatchObject({ layoutCount: 9, saveCount: 8 })
  })

  it('reads damaged records as whole ones', () => {
    expect(
      normalizeProgress({
        '2026-02-01': { saveCount: 3 },
        '2026-02-02': { date: '', layoutCount: -4, saveCount: '5', draftUploadCount: 2.7, completed: false },
        '2026-02-03': { draftUploadCount: 0, completed: true },
        '2026-02-04': null,
      }),
    ).toEqual({
      '2026-02-01': { date: '2026-02-01', layoutCount: 0, saveCount: 3, draftUploadCount: 0, completed: false },
      '2026-02-02': { date: '2026-02-02', layoutCount: 0, saveCount: 0, draftUploadCount: 2, completed: true },
      '2026-02-03': { date: '2026-02-03', layoutCount: 0, saveCount: 0, draftUploadCount: 0, completed: false },
      '2026-02-04': { date: '2026-02-04', layoutCount: 0, saveCount: 0, draftUploadCount: 0, completed: false },
    })
    for (const broken of [null, 'text', 3, ['2026-02-01']]) expect(normalizeProgress(broken)).toEqual({})
  })

  it('starts over from unreadable stored text and gives a zero record for a day without one', async () => {
    localStorage.setItem(KEY, '{not json')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await getTodayProgress(evening)).toEqual({ date: '2026-01-05', layoutCount: 0, saveCount: 0, draftUploadCount: 0, completed: false })
    await recordLayoutUsage(evening)
    expect(stored()['2026-01-05'].layoutCount).toBe(1)
  })

  it('never fails the caller when storage refuses the write', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota exceeded', 'QuotaExceededError')
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(await recordSaveUsage(evening)).toBeNull()
    expect(warn).toHaveBeenCalled()
    vi.mocked(Storage.prototype.setItem).mockRestore()
    expect((await recordSaveUsage(evening))?.saveCount).toBe(1)
  })
})
