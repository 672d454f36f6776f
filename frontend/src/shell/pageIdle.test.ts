import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { whenPageIdle } from './pageIdle'

// The page's clock under test control: a turn of the idle timer looks late when other work held the
// thread, which here is time added to every reading of the clock while the page is busy.
let heldUntil = 0
let held = 0
const HOLD_MS = 80

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] })
  heldUntil = 0
  held = 0
  const now = performance.now.bind(performance)
  vi.spyOn(performance, 'now').mockImplementation(() => {
    const t = now()
    if (t < heldUntil) held += HOLD_MS
    return t + held
  })
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
})

function track(promise: Promise<void>): { settled: boolean } {
  const state = { settled: false }
  void promise.then(() => (state.settled = true))
  return state
}

describe('whenPageIdle', () => {
  it('settles only after a quiet spell following the last long task', async () => {
    heldUntil = 600
    const idle = track(whenPageIdle())
    // Busy until 600 ms, then six turns of 50 ms on time.
    await vi.advanceTimersByTimeAsync(849)
    expect(idle.settled).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(idle.settled).toBe(true)
  })

  it('settles soon on a quiet page, callers one after another', async () => {
    const order: number[] = []
    void whenPageIdle().then(() => order.push(1))
    void whenPageIdle().then(() => order.push(2))
    await vi.advanceTimersByTimeAsync(299)
    expect(order).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(order).toEqual([1])
    await vi.advanceTimersByTimeAsync(300)
    expect(order).toEqual([1, 2])
  })

  it('does not wait for ever on a page that stays busy', async () => {
    heldUntil = Infinity
    const idle = track(whenPageIdle())
    await vi.advanceTimersByTimeAsync(300)
    expect(idle.settled).toBe(false)
    await vi.advanceTimersByTimeAsync(3000)
    expect(idle.settled).toBe(true)
  })
})
