import { describe, expect, it } from 'vitest'
import { followsAfterScroll } from './followBottom'

describe('following the bottom', () => {
  it('stops when the user moves up and starts again near the bottom', () => {
    // [following before, previous top, top, content height]; the list is 400 px high.
    const cases: Array<[boolean, number, number, number, boolean]> = [
      [true, 600, 600, 1300, true], // the content grew: still following
      [true, 300, 450, 1000, true], // a scroll on its way down
      [true, 600, 560, 1000, false], // the user moved up, even by a little
      [true, 900, 600, 1000, true], // the content shrank and the list was pulled up to its end
      [false, 100, 570, 1000, true], // the user came back within reach of the bottom
      [false, 100, 300, 1000, false], // down, but not near the bottom yet
      [false, 300, 600, 1000, true],
    ]
    for (const [following, previousTop, scrollTop, scrollHeight, expected] of cases) {
      expect(followsAfterScroll(following, previousTop, { scrollTop, scrollHeight, clientHeight: 400 }), JSON.stringify({ following, previousTop, scrollTop, scrollHeight })).toBe(expected)
    }
  })

  it('keeps following when the page, not the user, moves the list up', () => {
    // Content above the view shrank while the user did not touch the list.
    expect(followsAfterScroll(true, 600, { scrollTop: 560, scrollHeight: 1000, clientHeight: 400 }, false)).toBe(true)
    expect(followsAfterScroll(false, 600, { scrollTop: 300, scrollHeight: 1000, clientHeight: 400 }, false)).toBe(false)
  })
})
