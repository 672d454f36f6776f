// Loading of the root view's two page views: retries, recovery reloads and background preload.

import { isModuleFailure, logText } from './log-text'
import { markReload, reloadAllowed, type SessionLike } from './recovery'

export interface ViewLoadDeps {
  now?: () => number
  reload?: () => void
  session?: SessionLike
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
  return (error: Error, retry: () => void, fail: () => void, attempts: number): void => {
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
  }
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
