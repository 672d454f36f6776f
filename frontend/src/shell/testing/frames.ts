// Frames drawn on request, for tests of work that waits for the page's next frame: the page is
// visible, its timers are fake, and each requestAnimationFrame callback waits for drawFrame.

import { vi } from 'vitest'

export function fakeFrames() {
  vi.useFakeTimers({ toFake: ['setTimeout'] })
  vi.spyOn(document, 'hidden', 'get').mockReturnValue(false)
  const frames: Array<() => void> = []
  vi.stubGlobal('requestAnimationFrame', (cb: () => void) => frames.push(cb))
  return {
    frames,
    /** Draws the frames asked for so far, then runs the task after them. */
    async drawFrame() {
      frames.splice(0).forEach((frame) => frame())
      await vi.advanceTimersByTimeAsync(0)
    },
  }
}
