import { afterEach, describe, expect, it, vi } from 'vitest'
import { afterNextPaint } from './afterPaint'

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

function hidden(value: boolean) {
  vi.spyOn(document, 'hidden', 'get').mockReturnValue(value)
}

describe('afterNextPaint', () => {
  it('runs in the task after the next frame, once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    hidden(false)
    const frames: Array<() => void> = []
    vi.stubGlobal('requestAnimationFrame', (cb: () => void) => frames.push(cb))
    const run = vi.fn()
    afterNextPaint(run)
    await vi.advanceTimersByTimeAsync(0)
    expect(run).not.toHaveBeenCalled()
    frames.forEach((frame) => frame())
    expect(run).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(0)
    expect(run).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1000)
    expect(run).toHaveBeenCalledTimes(1)
    vi.unstubAllGlobals()
  })

  it.each([
    ['a hidden window', true],
    ['a window whose frames stopped', false],
  ])('still runs in %s', async (_name, isHidden) => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    hidden(isHidden)
    const frame = vi.fn()
    vi.stubGlobal('requestAnimationFrame', frame)
    const run = vi.fn()
    afterNextPaint(run)
    await vi.advanceTimersByTimeAsync(1000)
    expect(run).toHaveBeenCalledTimes(1)
    expect(frame).toHaveBeenCalledTimes(isHidden ? 0 : 1)
    vi.unstubAllGlobals()
  })
})
