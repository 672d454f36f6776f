// Guards for asynchronous work that must not overlap.

/** Runs `task` unless a run is in progress, in which case the caller gets that run's result. */
export function singleFlight<A extends unknown[], T>(task: (...args: A) => Promise<T>): (...args: A) => Promise<T> {
  let running: Promise<T> | null = null
  return (...args: A) => {
    running ??= task(...args).finally(() => {
      running = null
    })
    return running
  }
}

/**
 * Runs `task` at most once per `intervalMs`. A call inside the interval is not dropped: one
 * trailing run is scheduled for the end of it, so the last of a burst always lands.
 */
export function throttleTrailing(task: () => Promise<void>, intervalMs: number, now: () => number = Date.now) {
  let last = -Infinity
  let timer: ReturnType<typeof setTimeout> | null = null
  let running: Promise<void> | null = null
  let again = false

  const start = (): void => {
    if (running) {
      again = true
      return
    }
    last = now()
    running = task()
      .catch(() => {})
      .finally(() => {
        running = null
        if (again) {
          again = false
          schedule()
        }
      })
  }
  const schedule = (): void => {
    if (timer) return
    const wait = Math.max(0, last + intervalMs - now())
    if (wait === 0 && !running) return start()
    timer = setTimeout(() => {
      timer = null
      start()
    }, Math.max(wait, 0))
  }
  return {
    call: schedule,
    cancel(): void {
      if (timer) clearTimeout(timer)
      timer = null
      again = false
    },
  }
}
