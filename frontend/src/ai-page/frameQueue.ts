// Work that may wait a frame or two, done a slice per frame so that no frame is held long: a
// conversation that opens renders its messages' texts here, the newest (the last queued, at the
// end the view opens on) first.

/** How long the jobs of one frame may take together; one job always runs. */
export const FRAME_SLICE_MS = 8

const pending: Array<() => void> = []
let scheduled = false

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now())

// The jobs run in a task once the next frame is drawn, not in the frame itself, so that they do
// not lengthen the layout and painting of what changed just before.
function schedule(): void {
  if (scheduled || !pending.length) return
  scheduled = true
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(run, 0))
  else setTimeout(run, 16)
}

function run(): void {
  scheduled = false
  // Every job may have been taken back meanwhile.
  if (!pending.length) return
  const start = now()
  do {
    try {
      pending.pop()!()
    } catch (error) {
      // One broken job leaves the others to run.
      console.error('[frame queue]', error)
    }
  } while (pending.length && now() - start < FRAME_SLICE_MS)
  schedule()
}

/** Queues `job` for a coming frame; the answer takes it back out (a view gone before it ran). */
export function inLaterFrame(job: () => void): () => void {
  pending.push(job)
  schedule()
  return () => {
    const at = pending.indexOf(job)
    if (at >= 0) pending.splice(at, 1)
  }
}

/** Jobs waiting (for tests). */
export const pendingFrameJobs = () => pending.length
