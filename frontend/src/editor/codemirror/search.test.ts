import { describe, expect, it } from 'vitest'
import { findMatches, replaceAllChanges, wrapIndex } from './search'

describe('find and replace', () => {
  it('matches case-insensitively, line by line, overlapping', () => {
    expect(findMatches('aaa\nAa', 'aa')).toEqual([
      { from: 0, to: 2 },
      { from: 1, to: 3 },
      { from: 4, to: 6 },
    ])
    expect(findMatches('ab\ncd', 'b\nc')).toEqual([])
    expect(findMatches('text', '')).toEqual([])
    // Characters whose lower case is longer must not shift the positions after them.
    expect(findMatches('İİ ok\nİ OK', 'ok')).toEqual([
      { from: 3, to: 5 },
      { from: 8, to: 10 },
    ])
  })

  it('replaces from the last match to the first, never two that overlap', () => {
    const text = 'aaa x aa'
    const changes = replaceAllChanges(findMatches(text, 'aa'), 'b')
    expect(changes.map((c) => c.from)).toEqual([6, 0])
    let out = text
    for (const c of changes) out = out.slice(0, c.from) + c.insert + out.slice(c.to)
    expect(out).toBe('ba x b')
  })

  it('wraps around both ends', () => {
    expect(wrapIndex(3, 3)).toBe(0)
    expect(wrapIndex(-1, 3)).toBe(2)
    expect(wrapIndex(0, 0)).toBe(-1)
  })
})
