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
