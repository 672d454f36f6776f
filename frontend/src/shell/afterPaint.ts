// Work that should wait until what was just rendered is on screen.

// Beyond this a frame is taken as not coming (a window hidden meanwhile draws none).
const FRAME_WAIT_MS = 250

/**
 * Runs `run` once the next frame has been drawn, so what was rendered before shows first. A
 * hidden window draws no frames: there it runs at once.
 */
export function afterNextPaint(run: () => void): void {
  if (typeof requestAnimationFrame !== 'function' || document.hidden) {
    setTimeout(run, 0)
    return
  }
  let done = false
  const once = () => {
    if (done) return
    done = true
    run()
  }
  // A frame's callbacks run before it is drawn; a task queued from one runs after.
  requestAnimationFrame(() => setTimeout(once, 0))
  setTimeout(once, FRAME_WAIT_MS)
}

/**
 * Loads modules in steps, each after the frame that follows the one before (or after `between`),
 * then `last`. A module graph runs in one task once all of it has loaded; a large one would hold
 * the page longer than a key may wait. Its larger libraries load first, each in a task of its own
 * (what they already loaded does not run again), so no single step holds the page that long.
 */
export async function loadInSteps<T>(
  steps: ReadonlyArray<() => Promise<unknown>>,
  last: () => Promise<T>,
  between: () => Promise<void> = nextPaint,
): Promise<T> {
  for (const step of steps) {
    await step()
    await between()
  }
  return last()
}

const nextPaint = () => new Promise<void>((resolve) => afterNextPaint(resolve))

/** Comes back in a task of its own, after what is queued before it, without a timer's delay. */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof MessageChannel === 'undefined') {
      setTimeout(resolve, 0)
      return
    }
    const { port1, port2 } = new MessageChannel()
    port1.onmessage = () => {
      port1.close()
      resolve()
    }
    port2.postMessage(null)
  })
}
