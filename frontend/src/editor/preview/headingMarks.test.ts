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

  it.each([
    [[-300, 5, 400], 0, 1],
    [[], 0, -1],
    [[50, 90], 0, 0],
    [[-900, -500], 0, 1],
    [[0, 16], 0, 0],
    [[-100, 8, 8, 30], 0, 1],
    [[100, 200, 300], 240, 1],
    [[100, 200, 300], 250, 2],
  ])('of the tops %j, with the preview at %i, picks heading %i (nearest 8 px below its top)', (tops, previewTop, index) => {
    expect(activeHeadingIndex(tops.length, (i) => tops[i]!, previewTop)).toBe(index)
  })

  it('reads only a few tops of a long article', () => {
    const read = new Set<number>()
    const top = (i: number) => {
      read.add(i)
      return i * 40 - 50_000
    }
    expect(activeHeadingIndex(2000, top, 0)).toBe(1250)
    expect(read.size).toBeLessThanOrEqual(14)
  })
})
