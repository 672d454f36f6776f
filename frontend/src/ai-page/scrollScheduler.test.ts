import { describe, expect, it } from 'vitest'
import { SCROLL_REQUESTS, createScrollScheduler, type ScrollRequest } from './scrollScheduler'

// A list 400 px high whose content the test grows, and animation frames the test runs one by one.
function rig(options: { following?: boolean; scrollHeight?: number } = {}) {
  const smooth: number[] = []
  const box = {
    scrollTop: 0,
    scrollHeight: options.scrollHeight ?? 1000,
    clientHeight: 400,
    scrollTo: ({ top }: { top: number }) => void smooth.push(top),
  }
  let queued: Array<() => void> = []
  const state = { following: options.following ?? true }
  const scheduler = createScrollScheduler({ box: () => box, following: () => state.following, frame: (cb) => void queued.push(cb) })
  const frame = () => {
    const now = queued
    queued = []
    for (const cb of now) cb()
  }
  /** Runs frames until none is asked for; how many ran. */
  const settle = () => {
    let n = 0
    while (queued.length && n < 100) {
      frame()
      n += 1
    }
    return n
  }
  return { box, smooth, state, scheduler, frame, settle, queued: () => queued.length }
}

describe('scroll scheduler', () => {
  it('merges requests made before a frame into one and repeats it on its settle frames', () => {
    const r = rig()
    r.scheduler.request({ settleFrames: 1 })
    r.scheduler.request({ settleFrames: 3 })
    r.scheduler.request({ settleFrames: 2 })
    expect(r.queued()).toBe(1)
    r.frame()
    expect(r.box.scrollTop).toBe(600)
    // The content goes on growing while it is laid out: each settle frame catches up.
    r.box.scrollHeight = 1300
    r.frame()
    expect(r.box.scrollTop).toBe(900)
    r.box.scrollHeight = 1500
    r.frame()
    expect(r.box.scrollTop).toBe(1100)
    expect(r.queued()).toBe(0)
    // Growth after the last settle frame waits for the next request.
    r.box.scrollHeight = 2000
    expect(r.settle()).toBe(0)
    expect(r.box.scrollTop).toBe(1100)
  })

  it('keeps the larger number of settle frames, whichever comes first', () => {
    const cases: Array<[ScrollRequest[], number]> = [
      [[SCROLL_REQUESTS.composerResize, SCROLL_REQUESTS.userMessage], 8],
      [[SCROLL_REQUESTS.userMessage, SCROLL_REQUESTS.streamedText], 8],
      [[SCROLL_REQUESTS.streamedText, SCROLL_REQUESTS.sessionSwitch, SCROLL_REQUESTS.composerResize], 6],
      [[SCROLL_REQUESTS.streamedText], 1],
      [[{ settleFrames: 0 }], 1],
    ]
    for (const [requests, frames] of cases) {
      const r = rig()
      for (const request of requests) r.scheduler.request(request)
      expect(r.settle(), JSON.stringify(requests)).toBe(frames)
    }
  })

  it('a request made during the settle frames of another extends them', () => {
    const r = rig()
    r.scheduler.request(SCROLL_REQUESTS.composerResize)
    r.frame()
    r.scheduler.request(SCROLL_REQUESTS.sessionSwitch)
    expect(r.settle()).toBe(6)
  })

  it('leaves a list the user scrolled away from unless the request is forced', () => {
    const r = rig({ following: false })
    r.box.scrollTop = 100
    r.scheduler.request(SCROLL_REQUESTS.streamedText)
    r.scheduler.request(SCROLL_REQUESTS.composerResize)
    r.settle()
    expect(r.box.scrollTop).toBe(100)
    // A forced request merged into a plain one forces the merged request.
    r.scheduler.request(SCROLL_REQUESTS.streamedText)
    r.scheduler.request({ force: true, instant: true })
    r.settle()
    expect(r.box.scrollTop).toBe(600)
  })

  it('stops following within the settle frames once the user scrolls away', () => {
    const r = rig()
    r.scheduler.request(SCROLL_REQUESTS.composerResize)
    r.frame()
    expect(r.box.scrollTop).toBe(600)
    r.state.following = false
    r.box.scrollTop = 200
    r.box.scrollHeight = 1200
    r.settle()
    expect(r.box.scrollTop).toBe(200)
  })

  it('gives the list back to the user who scrolls up during the settle frames of a forced request', () => {
    const r = rig({ following: false })
    r.scheduler.request(SCROLL_REQUESTS.sessionSwitch)
    r.frame()
    expect(r.box.scrollTop).toBe(600)
    r.box.scrollTop = 200
    r.box.scrollHeight = 1200
    r.frame()
    r.frame()
    expect(r.box.scrollTop).toBe(200)
    // A new forced request made within the same settle frames forces again.
    r.scheduler.request(SCROLL_REQUESTS.backToBottom)
    r.frame()
    expect(r.box.scrollTop).toBe(800)
  })

  it('animates only a jump longer than the list is high, and never an instant one', () => {
    // [content height, request, smooth]: the list starts at the top and is 400 px high.
    const cases: Array<[number, ScrollRequest, boolean]> = [
      [1000, { animateLargeJump: true }, true],
      [700, { animateLargeJump: true }, false],
      [1000, {}, false],
      [1000, { animateLargeJump: true, instant: true }, false],
      [1000, SCROLL_REQUESTS.userMessage, true],
      [1000, SCROLL_REQUESTS.sessionSwitch, false],
    ]
    for (const [height, request, smooth] of cases) {
      const r = rig({ scrollHeight: height })
      r.scheduler.request(request)
      r.frame()
      const label = `${height} ${JSON.stringify(request)}`
      expect(r.smooth, label).toEqual(smooth ? [height - 400] : [])
      expect(r.box.scrollTop, label).toBe(smooth ? 0 : height - 400)
    }
    // An instant request merged into an animated one makes it jump.
    const r = rig()
    r.scheduler.request(SCROLL_REQUESTS.userMessage)
    r.scheduler.request({ instant: true })
    r.frame()
    expect([r.smooth, r.box.scrollTop]).toEqual([[], 600])
  })

  it('lets a smooth scroll run its course, aiming it again when the content grew', () => {
    const r = rig()
    r.scheduler.request(SCROLL_REQUESTS.userMessage)
    r.frame()
    expect(r.smooth).toEqual([600])
    r.box.scrollTop = 150 // on its way
    r.frame()
    expect(r.smooth).toEqual([600])
    r.box.scrollTop = 300
    r.box.scrollHeight = 1400
    r.frame()
    expect(r.smooth).toEqual([600, 1000])
    while (r.queued()) {
      r.box.scrollTop += 50
      r.frame()
    }
    expect(r.smooth).toEqual([600, 1000])
    // Close to its end, streamed text neither cuts the animation short with a jump nor restarts it.
    r.box.scrollTop = 900
    r.scheduler.request(SCROLL_REQUESTS.streamedText)
    r.frame()
    expect([r.smooth, r.box.scrollTop]).toEqual([[600, 1000], 900])
    // Once it stopped, streamed text jumps again.
    r.box.scrollHeight = 1450
    r.scheduler.request(SCROLL_REQUESTS.streamedText)
    r.frame()
    expect([r.smooth, r.box.scrollTop]).toEqual([[600, 1000], 1050])
  })

  it('starts a smooth scroll the user broke off again on the next request to the bottom', () => {
    const r = rig()
    r.scheduler.request(SCROLL_REQUESTS.backToBottom)
    r.frame()
    r.box.scrollTop = 300
    r.frame()
    expect([r.smooth, r.queued()]).toEqual([[600], 0])
    r.box.scrollTop = 100
    r.scheduler.request(SCROLL_REQUESTS.backToBottom)
    r.frame()
    expect(r.smooth).toEqual([600, 600])
  })

  it('does nothing after it was cancelled', () => {
    const r = rig()
    r.scheduler.request(SCROLL_REQUESTS.sessionSwitch)
    r.frame()
    r.box.scrollHeight = 1400
    r.scheduler.cancel()
    r.settle()
    expect(r.box.scrollTop).toBe(600)
  })
})
