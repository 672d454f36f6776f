// Work the writer does not wait for (background services) starts once the page has been quiet for
// a moment. This engine has no idle callback: a short timer that keeps running on time shows that
// nothing else holds the page's thread.

const TURN_MS = 50
// A turn later than this by more means something else ran meanwhile.
const LATE_MS = 15
const QUIET_TURNS = 6
// A page that is never quiet (a long reply streaming) still starts its services.
const LONGEST_WAIT_MS = 3000

let queue: Promise<void> = Promise.resolve()

function quietSpell(): Promise<void> {
  return new Promise((resolve) => {
    const began = performance.now()
    let last = began
    let quiet = 0
    const turn = () => {
      const now = performance.now()
      quiet = now - last <= TURN_MS + LATE_MS ? quiet + 1 : 0
      last = now
      if (quiet >= QUIET_TURNS || now - began >= LONGEST_WAIT_MS) resolve()
      else setTimeout(turn, TURN_MS)
    }
    setTimeout(turn, TURN_MS)
  })
}

/**
 * Settles once the page has been quiet for a moment. Callers take turns: each waits for a quiet
 * spell after the one before it started, so their loads do not pile up in one long task.
 */
export function whenPageIdle(): Promise<void> {
  const mine = queue.then(quietSpell)
  queue = mine
  return mine
}
