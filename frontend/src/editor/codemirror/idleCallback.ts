// An idle callback for CodeMirror's background parsing where the engine has none (WebKitGTK).
// Without one, CodeMirror parses a long document in turns of up to 100 ms, and a key pressed
// meanwhile waits that long. Told by a deadline that no idle time is left, it takes its shortest
// turn (25 ms) and pauses in between as it would anyway. The build hands these to CodeMirror's
// language module only (scripts/idle-parse.mjs); an engine with its own idle callback keeps it.

export interface IdleDeadlineLike {
  readonly didTimeout: boolean
  timeRemaining(): number
}

type Native = {
  requestIdleCallback?: (callback: (deadline: IdleDeadlineLike) => void, options?: { timeout?: number }) => number
  cancelIdleCallback?: (handle: number) => void
}

const NO_TIME_LEFT: IdleDeadlineLike = { didTimeout: false, timeRemaining: () => 0 }

export function requestIdleCallback(callback: (deadline: IdleDeadlineLike) => void, options?: { timeout?: number }): number {
  const native = globalThis as Native
  if (typeof native.requestIdleCallback === 'function') return native.requestIdleCallback(callback, options)
  return setTimeout(() => callback(NO_TIME_LEFT), 0) as unknown as number
}

export function cancelIdleCallback(handle: number): void {
  const native = globalThis as Native
  if (typeof native.requestIdleCallback === 'function' && typeof native.cancelIdleCallback === 'function') native.cancelIdleCallback(handle)
  else clearTimeout(handle)
}
