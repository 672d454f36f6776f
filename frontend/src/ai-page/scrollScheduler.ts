// Scrolls a conversation to its bottom at most once per animation frame. Requests made before the
// frame runs are merged into one, and a request is repeated on a number of following frames
// ("settle frames"), so that content that is still being laid out (a new message, a switched
// session, a card that appears a frame later) ends up in view instead of just below it.

export interface ScrollRequest {
  /** Scroll even when the user scrolled away from the bottom. */
  force?: boolean
  /** Jump, never animate. */
  instant?: boolean
  /** A jump longer than the visible height scrolls smoothly, so the user sees where it went. */
  animateLargeJump?: boolean
  /** On how many animation frames the request is carried out; at least one. */
  settleFrames?: number
}

/** The requests of the conversation views. */
export const SCROLL_REQUESTS = {
  userMessage: { force: true, animateLargeJump: true, settleFrames: 8 },
  sessionSwitch: { force: true, instant: true, settleFrames: 6 },
  composerResize: { settleFrames: 2 },
  streamedText: { settleFrames: 1 },
  backToBottom: { force: true, animateLargeJump: true, settleFrames: 2 },
} as const satisfies Record<string, ScrollRequest>

/** What the scheduler reads and moves: a scrolling element. */
export interface ScrollBox {
  scrollTop: number
  readonly scrollHeight: number
  readonly clientHeight: number
  scrollTo(options: { top: number; behavior: 'smooth' }): void
}

export interface ScrollSchedulerOptions {
  box: () => ScrollBox | null
  /** Whether the view follows the bottom (the user has not scrolled away). */
  following: () => boolean
  /** Runs a callback on the next animation frame. */
  frame?: (callback: () => void) => void
}

export interface ScrollScheduler {
  request(request?: ScrollRequest): void
  /** Drops what is pending, e.g. when the view goes away. */
  cancel(): void
}

interface Pending {
  force: boolean
  /** Whether a frame ran since the request was last forced. */
  forcedOnce: boolean
  instant: boolean
  animateLargeJump: boolean
  framesLeft: number
}

const nextFrame = (callback: () => void) => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => callback())
  else setTimeout(callback, 16)
}

export function createScrollScheduler(options: ScrollSchedulerOptions): ScrollScheduler {
  const frame = options.frame ?? nextFrame
  let pending: Pending | null = null
  // Bumped by cancel so that a frame already asked for does nothing.
  let generation = 0
  // Where our last smooth scroll was going, and where the list stood after the last frame: a list
  // still moving towards that place is an animation in flight, which is aimed again instead of being
  // cut short by a jump (or restarted by asking for the same place).
  let smoothTo: number | null = null
  let lastTop = 0

  const scroll = (req: Pending, box: ScrollBox) => {
    // A list moved up since the last frame was moved by the user: the rest of the settle frames of a
    // forced request leave it to them.
    if (req.force && req.forcedOnce && box.scrollTop < lastTop - 1) req.force = false
    req.forcedOnce = true
    if (!(req.force || options.following())) return
    const top = Math.max(0, box.scrollHeight - box.clientHeight)
    const distance = top - box.scrollTop
    const inFlight = smoothTo !== null && box.scrollTop > lastTop + 0.5 && box.scrollTop < smoothTo - 0.5
    if (Math.abs(distance) < 1) {
      smoothTo = null
      return
    }
    if (!req.instant && (inFlight || (req.animateLargeJump && distance > box.clientHeight))) {
      if (!inFlight || smoothTo !== top) box.scrollTo({ top, behavior: 'smooth' })
      smoothTo = top
      return
    }
    smoothTo = null
    box.scrollTop = top
  }

  const run = (gen: number) => {
    if (gen !== generation || !pending) return
    const req = pending
    req.framesLeft -= 1
    if (req.framesLeft <= 0) pending = null
    else frame(() => run(gen))
    const box = options.box()
    if (!box) return
    scroll(req, box)
    lastTop = box.scrollTop
  }

  return {
    request(request = {}) {
      const frames = Math.max(1, Math.floor(request.settleFrames ?? 1))
      if (pending) {
        if (request.force) Object.assign(pending, { force: true, forcedOnce: false })
        pending.instant ||= Boolean(request.instant)
        pending.animateLargeJump ||= Boolean(request.animateLargeJump)
        pending.framesLeft = Math.max(pending.framesLeft, frames)
        return
      }
      pending = { force: Boolean(request.force), forcedOnce: false, instant: Boolean(request.instant), animateLargeJump: Boolean(request.animateLargeJump), framesLeft: frames }
      const gen = generation
      frame(() => run(gen))
    },
    cancel() {
      pending = null
      generation += 1
    },
  }
}
