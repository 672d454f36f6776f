// What the page does before its entry module loads: dark mode before the first paint,
// error reporting to the native log, module-failure recovery and the start-up watchdog.
// It is bundled into a small classic script that index.html loads first, so it must not
// import anything heavier than the helpers beside it.

import type { CoreArgs } from '../coreCommands'
import { ONBOARDING_COMPLETED_KEY } from '../onboarding/gate'
import { openedDocumentPath } from '../openedDocuments'
import { LOG_MASK_SLOT, maskSecretText } from '../secretText'
import { EARLY_CALLS_SLOT, EARLY_DOCUMENT_READS_SLOT, EARLY_LISTENERS_SLOT, type EarlyListener, type ShellEvent, type UnlistenFn } from '../ipc'
import { isModuleFailure, isPreparedDependency, logText, preloadFailures, recordText, shouldForward } from './log-text'
import {
  BOOTSTRAP_RELOAD_KEY,
  MODULE_IMPORT_RELOAD_KEY,
  markReload,
  reloadAllowed,
  type SessionLike,
} from './recovery'

export const COLOR_SCHEME_KEY = 'caldora-color-scheme'
export const WATCHDOG_MS = 45000
export const RECOVERY_FLAG = '__CALDORA_MODULE_IMPORT_RECOVERY_INSTALLED'
export const MAIN_STARTED_FLAG = '__CALDORA_MAIN_STARTED'
export const STALE_CALLBACK_FILTER_FLAG = '__CALDORA_STALE_CALLBACK_FILTER_INSTALLED'
/** How long a page that began to leave may still be here before its load failures count. */
export const LEAVE_GRACE_MS = 10000
/** Window slot of the deferral below, for the page's own load-failure handlers. */
export const UNLESS_LEAVING_HOOK = '__CALDORA_UNLESS_LEAVING'

// The shell warns this way when an answer arrives for a call made by a page that has
// since been reloaded; it is harmless and would otherwise show up after every recovery.
const STALE_CALLBACK_WARNING = /callback\b.*\b(no longer exists|not found|couldn't find|could not find|unknown)/i

type Level = 'info' | 'error'

interface BridgeLike {
  invoke(cmd: string, args?: object): Promise<unknown>
  listen?(event: string, handler: (e: ShellEvent) => void): Promise<UnlistenFn>
}

export interface EarlyWindow {
  document: Document
  location: { protocol: string; hostname: string; search?: string; reload(): void }
  localStorage?: Storage
  sessionStorage?: Storage
  console: Console
  matchMedia?: (query: string) => { matches: boolean }
  addEventListener: Window['addEventListener']
  setTimeout: (fn: () => void, ms: number) => unknown
  __CALDORA_IPC__?: BridgeLike
  [flag: string]: unknown
}

export interface EarlyDeps {
  now?: () => number
  reload?: () => void
}

/** Adds "dark" to the html element when the stored scheme, or else the system, asks for it. */
export function applyEarlyColorScheme(win: Pick<EarlyWindow, 'document' | 'localStorage' | 'matchMedia'>): void {
  try {
    const stored = win.localStorage?.getItem(COLOR_SCHEME_KEY)
    const dark =
      stored === null || stored === undefined || stored === 'auto'
        ? Boolean(win.matchMedia?.('(prefers-color-scheme: dark)').matches)
        : stored === 'dark'
    if (dark) win.document.documentElement.classList.add('dark')
  } catch {
    // an unreadable preference leaves the light default
  }
}

/** Names the editor view's modules in index.html (the build writes it). */
export const EDITOR_MODULES_META = 'caldora-editor-modules'
/** Names the AI page's modules in index.html (the build writes it). */
export const AGENT_MODULES_META = 'caldora-agent-modules'

/**
 * A window handed documents opens on the editor: its modules are fetched beside the entry
 * module instead of after it, and its style sheets are linked at once. Returns how many were
 * asked for.
 */
export function preloadEditorForDocuments(win: Pick<EarlyWindow, 'document' | 'location'>): number {
  if (new URLSearchParams(win.location.search ?? '').get('documents') !== 'pending') return 0
  return preloadViewModules(win.document, EDITOR_MODULES_META, true)
}

/**
 * A start that lands on the AI page (no documents handed, not an editor window, the onboarding
 * done) fetches its modules and links its style sheets beside the entry module, instead of once
 * the entry module has run. Returns how many were asked for.
 */
export function preloadAgentView(win: Pick<EarlyWindow, 'document' | 'location' | 'localStorage'>): number {
  const query = new URLSearchParams(win.location.search ?? '')
  if (query.get('documents') === 'pending' || query.get('newFile') === 'true') return 0
  try {
    if (win.localStorage?.getItem(ONBOARDING_COMPLETED_KEY) !== 'true') return 0
  } catch {
    return 0
  }
  return preloadViewModules(win.document, AGENT_MODULES_META, true)
}

/** Where the page keeps the root view ("agent" or "editor") the writer used last. */
export const LAST_VIEW_KEY = 'caldora-last-view'

/** The root view the writer used last, or null. */
function lastRootView(win: Pick<EarlyWindow, 'localStorage'>): string | null {
  try {
    return win.localStorage?.getItem(LAST_VIEW_KEY) ?? null
  } catch {
    return null
  }
}

/**
 * A start without documents lands on the AI page; a writer who last used the editor is likely to
 * go back to it at once, so its modules are fetched while the AI page starts. Its style sheets are
 * only fetched: linked, they would hold up the AI page's first frame. Returns how many were asked for.
 */
export function preloadEditorForReturning(win: Pick<EarlyWindow, 'document' | 'location' | 'localStorage'>): number {
  const query = new URLSearchParams(win.location.search ?? '')
  if (query.get('documents') === 'pending' || query.get('newFile') === 'true') return 0
  if (lastRootView(win) !== 'editor') return 0
  return preloadViewModules(win.document, EDITOR_MODULES_META, false)
}

function preloadViewModules(doc: Document, meta: string, linkSheets: boolean): number {
  const listed = doc.querySelector(`meta[name="${meta}"]`)?.getAttribute('content') ?? ''
  const hrefs = listed.split(/\s+/).filter(Boolean)
  const present = new Set([...doc.head.querySelectorAll('link')].map((l) => l.getAttribute('href')))
  let asked = 0
  for (const href of hrefs) {
    // Both views share chunks; each is asked for once.
    if (present.has(href)) continue
    asked += 1
    const link = doc.createElement('link')
    const sheet = href.endsWith('.css')
    link.rel = sheet ? (linkSheets ? 'stylesheet' : 'preload') : 'modulepreload'
    if (sheet && !linkSheets) link.setAttribute('as', 'style')
    link.href = href
    doc.head.appendChild(link)
  }
  return asked
}

/** Calls every start makes before its first render, started while the modules load. */
export const EARLY_COMMANDS = ['plugin:credentials|get_all'] as const

/**
 * Starts the calls every start needs before its first render (the credentials), so the shell
 * answers while the entry module is still loading. The page takes each answer once.
 */
export function startEarlyCalls(win: Pick<EarlyWindow, '__CALDORA_IPC__'> & Record<string, unknown>): void {
  const bridge = win.__CALDORA_IPC__
  if (!bridge || typeof bridge.invoke !== 'function') return
  const calls = new Map<string, Promise<unknown>>()
  for (const cmd of EARLY_COMMANDS) {
    try {
      const call = bridge.invoke(cmd, {})
      // Taken later; a failure is reported to the one who takes it.
      call.catch(() => {})
      calls.set(cmd, call)
    } catch {
      // the page makes the call itself then
    }
  }
  Object.defineProperty(win, EARLY_CALLS_SLOT, { value: calls, configurable: true })
}

/**
 * A window handed documents hears them ("file-opened") from its first script on and starts
 * reading each Markdown document heard, while the modules load; the page takes what was heard
 * with its own listener, and each read with the document.
 */
export function listenForDocumentsEarly(win: Pick<EarlyWindow, '__CALDORA_IPC__' | 'location'> & Record<string, unknown>): void {
  if (new URLSearchParams(win.location.search ?? '').get('documents') !== 'pending') return
  const bridge = win.__CALDORA_IPC__
  if (!bridge || typeof bridge.listen !== 'function') return
  const heard: ShellEvent[] = []
  let handler: ((e: ShellEvent) => void) | null = null
  const reads = new Map<string, Promise<string>>()
  const read = (e: ShellEvent) => {
    const path = openedDocumentPath(e.payload)
    if (!path || reads.has(path)) return
    try {
      const text = bridge.invoke('plugin:fs|read_text_file', { path }) as Promise<string>
      // Taken with the document; a failure is reported to the one who takes it.
      text.catch(() => {})
      reads.set(path, text)
    } catch {
      // the page reads it itself then
    }
  }
  Object.defineProperty(win, EARLY_DOCUMENT_READS_SLOT, { value: reads, configurable: true })
  let listening: Promise<UnlistenFn>
  try {
    listening = bridge.listen('file-opened', (e) => {
      read(e)
      if (handler) handler(e)
      else heard.push(e)
    })
  } catch {
    return // the page listens itself then
  }
  // Taken later; a failure makes the page listen itself.
  listening.catch(() => {})
  const listener: EarlyListener = {
    listening,
    take(next) {
      handler = next
      for (const e of heard.splice(0)) next(e)
    },
  }
  Object.defineProperty(win, EARLY_LISTENERS_SLOT, { value: new Map([['file-opened', listener]]), configurable: true })
}

export function inShell(win: Pick<EarlyWindow, 'location' | '__CALDORA_IPC__'>): boolean {
  return (
    Boolean(win.__CALDORA_IPC__ && typeof win.__CALDORA_IPC__.invoke === 'function') ||
    win.location.protocol === 'caldora:' ||
    win.location.hostname === 'app'
  )
}

/** Sends one line to the native log; failures to send are dropped, there is nowhere else to report them. */
export function sendLog(win: Pick<EarlyWindow, '__CALDORA_IPC__'> & { [slot: string]: unknown }, level: Level | 'warn', text: string): void {
  if (!shouldForward(text)) return
  // The page's own mask knows the configured secrets; until it is there, key shapes are masked.
  const pageMask = win[LOG_MASK_SLOT]
  const message = typeof pageMask === 'function' ? String(pageMask(text)) : maskSecretText(text)
  try {
    const call = win.__CALDORA_IPC__?.invoke('frontend_log', { level, message } satisfies CoreArgs['frontend_log'])
    call?.catch(() => {})
  } catch {
    // as above
  }
}

function installStaleCallbackFilter(win: EarlyWindow): void {
  if (win[STALE_CALLBACK_FILTER_FLAG]) return
  win[STALE_CALLBACK_FILTER_FLAG] = true
  const warn = win.console.warn.bind(win.console)
  win.console.warn = (...args: unknown[]) => {
    const first = args[0]
    if (typeof first === 'string' && STALE_CALLBACK_WARNING.test(first)) return
    warn(...args)
  }
}

function resourceUrl(el: Element): string {
  return el.getAttribute('src') ?? el.getAttribute('href') ?? (el as HTMLImageElement).currentSrc ?? ''
}

/** Installs everything that runs before the entry module; inside the shell only, apart from dark mode. */
export function installEarlyBootstrap(win: EarlyWindow, deps: EarlyDeps = {}): void {
  const now = deps.now ?? (() => Date.now())
  const reload = deps.reload ?? (() => win.location.reload())
  const session: SessionLike | undefined = (() => {
    try {
      return win.sessionStorage
    } catch {
      return undefined
    }
  })()

  applyEarlyColorScheme(win)
  preloadEditorForDocuments(win)
  preloadAgentView(win)
  preloadEditorForReturning(win)
  if (!inShell(win)) return

  startEarlyCalls(win)
  listenForDocumentsEarly(win)
  installStaleCallbackFilter(win)
  const log = (level: Level, text: string) => sendLog(win, level, text)

  const recover = (source: string) => {
    const t = now()
    if (!reloadAllowed(session, MODULE_IMPORT_RELOAD_KEY, t)) {
      log('error', recordText({ type: 'module_import_failed', source, action: 'reload_skipped' }))
      return
    }
    if (!markReload(session, MODULE_IMPORT_RELOAD_KEY, t)) {
      log('error', recordText({ type: 'module_import_failed', source, action: 'reload_skipped' }))
      return
    }
    log('error', recordText({ type: 'module_import_failed', source, action: 'reload' }))
    reload()
  }

  if (!win[RECOVERY_FLAG]) {
    win[RECOVERY_FLAG] = true

    // A reload or a navigation cancels the loads still running, and they fail as a broken file
    // would (a lazily imported chunk, its style sheet). Failures seen while the page is leaving
    // are judged only if it is still here after the grace period, that is, if the navigation was
    // given up; otherwise they would be logged as faults and arm the reload limit for the next page.
    let leaving: Event | null = null
    win.addEventListener('beforeunload', (event: Event) => {
      leaving = event
      win.setTimeout(() => {
        if (leaving === event) leaving = null
      }, LEAVE_GRACE_MS)
    })
    const isLeaving = () => {
      if (!leaving) return false
      const kept = (leaving as BeforeUnloadEvent).returnValue
      return !leaving.defaultPrevented && !(typeof kept === 'string' && kept !== '')
    }
    const unlessLeaving = (handle: () => void) => {
      if (isLeaving()) win.setTimeout(handle, LEAVE_GRACE_MS)
      else handle()
    }
    win[UNLESS_LEAVING_HOOK] = unlessLeaving

    const preloads = preloadFailures()
    win.addEventListener('vite:preloadError', (event: Event) => {
      const source = logText(preloads.take(event) ?? 'preload error')
      unlessLeaving(() => recover(source))
    })

    win.addEventListener(
      'error',
      (event: Event) => {
        const target = event.target as unknown
        if (target && typeof (target as Element).tagName === 'string' && target !== (win as unknown)) {
          const el = target as Element
          const url = resourceUrl(el)
          unlessLeaving(() => {
            if (isPreparedDependency(url)) recover(url)
            else log('error', recordText({ type: 'resource_error', tagName: el.tagName, url }))
          })
          return
        }
        const e = event as ErrorEvent
        log(
          'error',
          recordText({
            type: 'error',
            message: e.message,
            filename: e.filename,
            lineno: e.lineno,
            colno: e.colno,
            error: e.error === undefined || e.error === null ? undefined : logText(e.error),
          }),
        )
      },
      true,
    )

    win.addEventListener('unhandledrejection', (event: Event) => {
      if (preloads.judged((event as PromiseRejectionEvent).reason)) {
        event.preventDefault()
        return
      }
      const reason = logText((event as PromiseRejectionEvent).reason)
      if (isModuleFailure(reason)) {
        event.preventDefault()
        unlessLeaving(() => recover(reason))
        return
      }
      log('error', recordText({ type: 'unhandledrejection', reason }))
    })
  }

  log('info', '[bootstrap] installed early error handlers')

  win.setTimeout(() => {
    if (win[MAIN_STARTED_FLAG]) return
    log('error', `[bootstrap] main not started within ${WATCHDOG_MS}ms`)
    const t = now()
    if (!reloadAllowed(session, BOOTSTRAP_RELOAD_KEY, t)) return
    if (!markReload(session, BOOTSTRAP_RELOAD_KEY, t)) return
    log('info', '[bootstrap] reloading webview for recovery')
    reload()
  }, WATCHDOG_MS)
}
