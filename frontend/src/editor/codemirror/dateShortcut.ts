// "@明天 " and the like become a date as the writer types.

const DELIMITERS = new Set([' ', '\n', '\t', '\r', '，', '。', '、', '：', ':', ';', '；', '！', '!', '？', '?', ')', '）', ']', '】', '}', '」'])
const OPENERS = new Set(['(', '（', '[', '【', '{', '「', '"', "'", '‘', '’', '“', '”'])
const MAX_WORD = 16

const isBoundary = (ch: string) => DELIMITERS.has(ch) || OPENERS.has(ch)

const RELATIVE_DAYS: Record<string, number> = {
  今天: 0, 今日: 0, 明天: 1, 明日: 1, 后天: 2, 昨天: -1, 昨日: -1, 前天: -2,
}
// Sunday is 0, as Date.getDay counts.
const WEEKDAYS: Record<string, number> = { 一: 1, 二: 2, 三: 3, 四: 4, 五: 5, 六: 6, 日: 0, 天: 0 }
const NEXT_WEEKDAY = /^(?:周|星期|礼拜)([一二三四五六日天])$/
const WEEK_OF = /^(本周|这周|下周|下星期|上周|上星期)(?:周|星期|礼拜)?([一二三四五六日天])$/
const WEEK_SHIFT: Record<string, number> = { 本周: 0, 这周: 0, 下周: 7, 下星期: 7, 上周: -7, 上星期: -7 }

function addDays(date: Date, days: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days)
}

/** The date a word stands for, counted from `today`, or null. */
export function resolveDateWord(rawWord: string, today: Date): Date | null {
  const word = rawWord.replace(/\s+/g, '')
  if (word in RELATIVE_DAYS) return addDays(today, RELATIVE_DAYS[word])
  const next = NEXT_WEEKDAY.exec(word)
  if (next) return addDays(today, (WEEKDAYS[next[1]] - today.getDay() + 7) % 7)
  const week = WEEK_OF.exec(word)
  if (week) {
    const monday = addDays(today, -((today.getDay() + 6) % 7))
    return addDays(monday, (WEEKDAYS[week[2]] + 6) % 7 + WEEK_SHIFT[week[1]])
  }
  return null
}

export function formatDate(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}

export interface DateReplacement {
  from: number
  to: number
  insert: string
}

/**
 * When the character before `cursor` is a delimiter and an "@word" stands right before it,
 * the range of "@word" and the date that replaces it.
 */
export function findDateShortcut(text: string, cursor: number, today: Date): DateReplacement | null {
  if (cursor < 2 || !DELIMITERS.has(text[cursor - 1])) return null
  const end = cursor - 1
  for (let i = end - 1; i >= 0 && end - i <= MAX_WORD + 1; i--) {
    const ch = text[i]
    if (ch === '@') {
      if (i > 0 && !isBoundary(text[i - 1])) return null
      const date = resolveDateWord(text.slice(i + 1, end), today)
      return date ? { from: i, to: end, insert: formatDate(date) } : null
    }
    if (isBoundary(ch)) return null
  }
  return null
}
