// Start-up work of the entry module: module-failure recovery outside the shell, console
// forwarding to the native log inside it, the staged start-up steps and remote scripts.

import { isModuleFailure, logText, preloadFailures, recordText } from './log-text'
import { MODULE_IMPORT_RELOAD_KEY, markReload, reloadAllowed, type SessionLike } from './recovery'
import { RECOVERY_FLAG } from './early'

export const CONSOLE_FORWARDING_FLAG = '__CALDORA_CONSOLE_FORWARDING_INSTALLED'
export const DUPLICATE_WINDOW_MS = 1500

type Flags = Record<string, unknown>

export interface EntryDeps {
  now?: () => number
  reload?: () => void
  session?: SessionLike
}

function sessionOf(win: Window): SessionLike | undefined {
  try {
    return win.sessionStorage
  } catch {
    return undefined
  }
}

/**
 * Reloads the page once a minute at most when a script module fails to load. Inside the
 * shell the early handlers of index.html have already done this (same flag), so this one
 * acts only in a plain browser.
 */
export function installModuleImportRecovery(win: Window, deps: EntryDeps = {}): boolean {
  const flags = win as unknown as Flags
  if (flags[RECOVERY_FLAG]) return false
  flags[RECOVERY_FLAG] = true
  const now = deps.now ?? (() => Date.now())
  const reload = deps.reload ?? (() => win.location.reload())
  const session = deps.session ?? sessionOf(win)

  const recover = (source: string, error: unknown) => {
    const t = now()
    const allowed = reloadAllowed(session, MODULE_IMPORT_RELOAD_KEY, t) && markReload(session, MODULE_IMPORT_RELOAD_KEY, t)
    console.error('[module-import]', { action: allowed ? 'reload' : 'reload_skipped', source, error: logText(error) })
    if (allowed) reload()
  }
  const preloads = preloadFailures()
  win.addEventListener('vite:preloadError', (event: Event) => recover('preload', preloads.take(event)))
  win.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    if (preloads.judged(event.reason)) {
      event.preventDefault()
      return
    }
    if (!isModuleFailure(logText(event.reason))) return
    event.preventDefault()
    recover('unhandledrejection', event.reason)
  })
  return true
}

export type LogSender = (level: 'warn' | 'error', text: string) => void

export interface ForwardingOptions {
  send: LogSender
  now?: () => number
  /** Also send window errors and unhandled rejections (when the early handlers are missing). */
  withErrorEvents?: boolean
}

/**
 * Console warnings and errors still print and also go to the native log; the same text
 * again within 1500 ms is not sent twice.
 */
export function installConsoleForwarding(win: Window, options: ForwardingOptions): boolean {
  const flags = win as unknown as Flags
  if (flags[CONSOLE_FORWARDING_FLAG]) return false
  flags[CONSOLE_FORWARDING_FLAG] = true
  const now = options.now ?? (() => Date.now())
  let lastText: string | null = null
  let lastAt = -Infinity

  const forward = (level: 'warn' | 'error', text: string) => {
    if (text === '' || text === '{}' || text === '{"type":"error"}') return
    const t = now()
    if (text === lastText && t - lastAt < DUPLICATE_WINDOW_MS) return
    lastText = text
    lastAt = t
    try {
      options.send(level, text)
    } catch {
      // the log is best effort
    }
  }

  const con = (win as Window & { console: Console }).console
  for (const level of ['warn', 'error'] as const) {
    const original = con[level].bind(con)
    con[level] = (...args: unknown[]) => {
      original(...args)
      forward(level, args.map((a) => logText(a)).join(' '))
    }
  }

  if (options.withErrorEvents) {
    win.addEventListener('error', (event: ErrorEvent) => {
      forward(
        'error',
        recordText({
          type: 'error',
          message: event.message,
          filename: event.filename,
          lineno: event.lineno,
          colno: event.colno,
          error: event.error === undefined || event.error === null ? undefined : logText(event.error),
        }),
      )
    })
    win.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
      forward('error', recordText({ type: 'unhandledrejection', reason: logText(event.reason) }))
    })
  }
  return true
}

export interface StagedStep {
  name: string
  delayMs: number
  run: () => unknown
}

export interface Scheduler {
  frame: (cb: () => void) => void
  after: (ms: number, cb: () => void) => void
}

// A window that starts hidden paints no frames; its steps must still run.
const browserScheduler: Scheduler = {
  frame: (cb) => {
    if (typeof requestAnimationFrame === 'function' && !document.hidden) requestAnimationFrame(() => cb())
    else setTimeout(cb, 16)
  },
  after: (ms, cb) => setTimeout(cb, ms),
}

/** Runs each step after two animation frames plus its delay; a failing step is only logged. */
export function runStagedSteps(steps: readonly StagedStep[], scheduler: Scheduler = browserScheduler): Promise<void[]> {
  return Promise.all(
    steps.map(
      (step) =>
        new Promise<void>((resolve) => {
          scheduler.frame(() =>
            scheduler.frame(() =>
              scheduler.after(step.delayMs, () => {
                Promise.resolve()
                  .then(step.run)
                  .catch((error) => console.error(`[bootstrap] ${step.name} failed:`, error))
                  .finally(resolve)
              }),
            ),
          )
        }),
    ),
  )
}

export interface RemoteScript {
  id: string
  url: string | undefined
  integrity: string | undefined
}

const INTEGRITY = /^(sha256|sha384|sha512)-[A-Za-z0-9+/]+={0,2}(\s+(sha256|sha384|sha512)-[A-Za-z0-9+/]+={0,2})*$/

/** Why a remote script is not loaded, or null when it may be. Fails closed. */
export function remoteScriptRefusal(script: RemoteScript): string | null {
  if (!script.url) return 'no script origin configured'
  let url: URL
  try {
    url = new URL(script.url)
  } catch {
    return 'script address is not a URL'
  }
  if (url.protocol !== 'https:') return 'script address is not https'
  if (!script.integrity || !INTEGRITY.test(script.integrity.trim())) return 'no integrity hash configured'
  return null
}

/** Adds each allowed remote script once, deferred and with its integrity hash, so altered content never runs. */
export function loadRemoteScripts(doc: Document, scripts: readonly RemoteScript[]): string[] {
  const added: string[] = []
  for (const s of scripts) {
    if (doc.getElementById(s.id)) continue
    if (remoteScriptRefusal(s) !== null) continue
    const el = doc.createElement('script')
    el.id = s.id
    el.defer = true
    el.src = s.url!
    el.integrity = s.integrity!.trim()
    el.crossOrigin = 'anonymous'
    el.referrerPolicy = 'no-referrer'
    doc.head.appendChild(el)
    added.push(s.id)
  }
  return added
}
