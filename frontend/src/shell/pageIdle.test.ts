import { describe, expect, it } from 'vitest'
import { whenPageIdle } from './pageIdle'

/** Holds the page's thread for `ms` in every turn of a timer, until `untilMs` has passed. */
function keepBusy(ms: number, untilMs: number): void {
  const end = performance.now() + untilMs
  const hold = () => {
    const stop = performance.now() + ms
    while (performance.now() < stop) {
      // busy
    }
    if (performance.now() < end) setTimeout(hold, 0)
  }
  setTimeout(hold, 0)
}

describe('whenPageIdle', () => {
  it('settles only after a quiet spell following the last long task', async () => {
    const began = performance.now()
    keepBusy(80, 600)
    await whenPageIdle()
    // Busy until 600 ms, then a quiet spell of 300 ms.
    expect(performance.now() - began).toBeGreaterThanOrEqual(850)
  })

  it('settles soon on a quiet page, callers one after another', async () => {
    const began = performance.now()
    const order: number[] = []
    await Promise.all([whenPageIdle().then(() => order.push(1)), whenPageIdle().then(() => order.push(2))])
    expect(order).toEqual([1, 2])
    // Two quiet spells of about 300 ms each.
    expect(performance.now() - began).toBeGreaterThanOrEqual(550)
    expect(performance.now() - began).toBeLessThan(3000)
  })

  it('does not wait for ever on a page that stays busy', async () => {
    const began = performance.now()
    keepBusy(80, 3500)
    await whenPageIdle()
    expect(performance.now() - began).toBeLessThan(3400)
  })
})
