import { describe, expect, it } from 'vitest'
import { findDateShortcut } from './dateShortcut'

// Wednesday 2026-03-18.
const WEDNESDAY = new Date(2026, 2, 18)

function typed(text: string): string | null {
  const found = findDateShortcut(text, text.length, WEDNESDAY)
  return found ? text.slice(0, found.from) + found.insert + text.slice(found.to) : null
}

describe('date shortcut', () => {
  it.each([
    ['@明天 ', '2026-03-19 '],
    ['@今天，', '2026-03-18，'],
    ['@后天\n', '2026-03-20\n'],
    ['@昨日。', '2026-03-17。'],
    ['@前天)', '2026-03-16)'],
    ['@周三 ', '2026-03-18 '],
    ['@周一 ', '2026-03-23 '],
    ['@星期日 ', '2026-03-22 '],
    ['@下周一 ', '2026-03-23 '],
    ['@上周日 ', '2026-03-15 '],
    ['@本周五 ', '2026-03-20 '],
    ['@这周星期一 ', '2026-03-16 '],
    ['@下星期二 ', '2026-03-24 '],
    ['见面（@明天）', '见面（2026-03-19）'],
  ])('%j becomes %j', (input, expected) => {
    expect(typed(input)).toBe(expected)
  })

  it.each([['a@明天 '], ['@明年 '], ['@明天'], ['邮件 x@y '], ['']])('%j is left alone', (input) => {
    expect(typed(input)).toBeNull()
  })
})
