import { describe, expect, it } from 'vitest'
import { activeHeadingIndex, markLayout, markedHeadingIndexes } from './headingMarks'

describe('heading marks', () => {
  it('marks every heading up to 30', () => {
    expect(markedHeadingIndexes(5)).toEqual([0, 1, 2, 3, 4])
  })

  it('spreads 30 marks over more headings', () => {
    const marks = markedHeadingIndexes(31)
    expect(marks).toHaveLength(30)
    expect(marks).not.toContain(15)
    expect(new Set(marks).size).toBe(30)
    const many = markedHeadingIndexes(1000)
    expect(many[0]).toBe(0)
    expect(many[29]).toBe(999)
  })

  it.each([
    [1, { height: 2, gap: 0 }],
    [2, { height: 2, gap: 12 }],
    [30, { height: 2, gap: 4 }],
    [100, { height: 2, gap: 0 }],
    [150, { height: 1, gap: 0 }],
  ])('%i marks are laid out as %j', (count, layout) => {
    expect(markLayout(count)).toEqual(layout)
  })

  it('picks the heading nearest 8 px below the top', () => {
    expect(activeHeadingIndex([-300, 5, 400], 0)).toBe(1)
    expect(activeHeadingIndex([], 0)).toBe(-1)
  })
})
