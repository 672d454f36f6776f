// Loading of the root view's two page views: retries, recovery reloads and background preload.

import { isModuleFailure, logText } from './log-text'
import { markReload, reloadAllowed, type SessionLike } from './recovery'
import { UNLESS_LEAVING_HOOK } from './early'

export interface ViewLoadDeps {
  now?: () => number
  reload?: () => void
  session?: SessionLike
  /** Runs the handling now, or later if the page is being left (see the early bootstrap). */
  unlessLeaving?: (handle: () => void) => void
}

function pageDeferral(): (handle: () => void) => void {
  const hook = typeof window === 'undefined' ? undefined : (window as unknown as Record<string, unknown>)[UNLESS_LEAVING_HOOK]
  return typeof hook === 'function' ? (hook as (handle: () => void) => void) : (handle) => handle()
}

export const MAX_VIEW_RETRIES = 2

/**
 * The error handler of an asynchronously loaded view: a module failure reloads the page
 * once a minute per view; any other failure is retried twice, then the load fails.
 */
export function viewLoadErrorHandler(name: string, reloadKey: string, deps: ViewLoadDeps = {}) {
  const now = deps.now ?? (() => Date.now())
  const reload = deps.reload ?? (() => window.location.reload())
  const session = (): SessionLike | undefined => {
    if (deps.session) return deps.session
    try {
      return window.sessionStorage
    } catch {
      return undefined
    }
  }
  // A load cancelled because the page is being left is no failure of the view.
  const unlessLeaving = deps.unlessLeaving ?? pageDeferral()
  return (error: Error, retry: () => void, fail: () => void, attempts: number): void =>
    unlessLeaving(() => {
      console.error(`[app] failed to load ${name} view`, error)
      if (isModuleFailure(logText(error))) {
        const t = now()
        const s = session()
        if (reloadAllowed(s, reloadKey, t) && markReload(s, reloadKey, t)) {
          reload()
          return
        }
      }
      if (attempts <= MAX_VIEW_RETRIES) retry()
      else fail()
    })
}

type IdleWindow = Window & {
  requestIdleCallback?: (cb: () => void, options?: { timeout: number }) => number
}

/** Loads a view's module when the page is idle, at the latest after 1200 ms. */
export function preloadWhenIdle(load: () => Promise<unknown>, win: IdleWindow = window): void {
  const run = () => {
    load().catch(() => {
      // reported when the view is actually shown
    })
  }
  if (typeof win.requestIdleCallback === 'function') win.requestIdleCallback(run, { timeout: 1200 })
  else run()
}
