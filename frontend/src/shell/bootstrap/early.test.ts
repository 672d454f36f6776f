import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { JSDOM } from 'jsdom'
import { AGENT_MODULES_META, applyEarlyColorScheme, COLOR_SCHEME_KEY, EDITOR_MODULES_META, installEarlyBootstrap, LAST_VIEW_KEY, LEAVE_GRACE_MS, MAIN_STARTED_FLAG, UNLESS_LEAVING_HOOK, type EarlyWindow } from './early'
import { BOOTSTRAP_RELOAD_KEY, MODULE_IMPORT_RELOAD_KEY } from './recovery'

interface Harness {
  win: EarlyWindow & Window
  logs: Array<{ level: string; message: string }>
  reload: ReturnType<typeof vi.fn>
  warn: ReturnType<typeof vi.fn>
}

const T0 = 1_800_000_000_000
let clock = T0

function boot(url = 'http://app/index.html', withBridge = true, head = ''): Harness {
  const dom = new JSDOM(`<!doctype html><html><head>${head}</head><body></body></html>`, { url })
  const win = dom.window as unknown as EarlyWindow & Window
  const logs: Harness['logs'] = []
  const warn = vi.fn()
  Object.assign(win, {
    setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
    console: { ...console, warn },
  })
  if (withBridge) {
    ;(win as EarlyWindow).__CALDORA_IPC__ = {
      invoke: async (cmd: string, args?: object) => {
        if (cmd === 'frontend_log') logs.push(args as { level: string; message: string })
        return null
      },
    }
  }
  const reload = vi.fn()
  installEarlyBootstrap(win, { now: () => clock, reload })
  return { win, logs, reload, warn }
}

function rejectWith(win: Window, reason: unknown): Event {
  const e = new (win as unknown as typeof globalThis).Event('unhandledrejection', { cancelable: true })
  Object.defineProperty(e, 'reason', { value: reason })
  win.dispatchEvent(e)
  return e
}

const settle = () => new Promise((r) => setImmediate(r))

beforeEach(() => {
  clock = T0
})

afterEach(() => {
  vi.useRealTimers()
})

describe('module failure recovery', () => {
  it('reloads at most once a minute and says so in the log', async () => {
    const { win, logs, reload } = boot()
    const e1 = rejectWith(win, new TypeError('Failed to fetch dynamically imported module: caldora://app/static/js/md-a.js'))
    expect(e1.defaultPrevented).toBe(true)
    expect(reload).toHaveBeenCalledTimes(1)
    expect(win.sessionStorage.getItem(MODULE_IMPORT_RELOAD_KEY)).toBe(String(T0))

    clock = T0 + 30_000
    rejectWith(win, 'Importing a module script failed.')
    expect(reload).toHaveBeenCalledTimes(1)

    clock = T0 + 90_001
    rejectWith(win, 'error loading dynamically imported module')
    expect(reload).toHaveBeenCalledTimes(2)

    await settle()
    const records = logs.slice(1).map((l) => [l.level, JSON.parse(l.message).type, JSON.parse(l.message).action])
    expect(logs[0]).toEqual({ level: 'info', message: '[bootstrap] installed early error handlers' })
    expect(records).toEqual([
      ['error', 'module_import_failed', 'reload'],
      ['error', 'module_import_failed', 'reload_skipped'],
      ['error', 'module_import_failed', 'reload'],
    ])
  })

  it.each([['not a number'], [''], ['NaN'], ['Infinity']])('a stored %j counts as no earlier reload', (stored) => {
    const { win, reload } = boot()
    win.sessionStorage.setItem(MODULE_IMPORT_RELOAD_KEY, stored)
    rejectWith(win, 'Outdated Optimize Dep')
    expect(reload).toHaveBeenCalledTimes(1)
  })

  it('treats a failed preload and a failed prepared dependency as module failures', () => {
    const { win, reload } = boot()
    const preload = new (win as unknown as typeof globalThis).Event('vite:preloadError', { cancelable: true })
    Object.assign(preload, { payload: new Error('Unable to preload CSS for /static/css/md-a.css') })
    win.dispatchEvent(preload)
    // A style sheet's failure is taken over: its module still loads.
    expect(preload.defaultPrevented).toBe(true)
    expect(reload).toHaveBeenCalledTimes(1)

    clock += 60_001
    const script = win.document.createElement('script')
    script.setAttribute('src', '/node_modules/.vite/deps/vue.js?v=1')
    win.document.head.appendChild(script)
    script.dispatchEvent(new (win as unknown as typeof globalThis).Event('error'))
    expect(reload).toHaveBeenCalledTimes(2)
  })

  it("leaves a module's own failed load to its importer, and judges it once", () => {
    const { win, logs, reload } = boot()
    const failure = new TypeError('Importing a module script failed.')
    const preload = new (win as unknown as typeof globalThis).Event('vite:preloadError', { cancelable: true })
    Object.assign(preload, { payload: failure })
    win.dispatchEvent(preload)
    // Taken over, the import would hand its importer no module ("undefined") instead of failing.
    expect(preload.defaultPrevented).toBe(false)
    expect(reload).toHaveBeenCalledTimes(1)
    // Nobody handled the import's rejection: it is the same failure, not a second one.
    clock += 60_001
    expect(rejectWith(win, failure).defaultPrevented).toBe(true)
    expect(reload).toHaveBeenCalledTimes(1)
    expect(logs.slice(1).map((l) => JSON.parse(l.message).action)).toEqual(['reload'])
    // Another failed module still counts.
    rejectWith(win, new TypeError('Importing a module script failed.'))
    expect(reload).toHaveBeenCalledTimes(2)
  })
})

describe('loads cancelled by leaving the page', () => {
  type Fail = (win: Window) => Event | undefined
  const failures: Array<[string, Fail]> = [
    ['a failed style-sheet preload', (win) => {
      const e = new (win as unknown as typeof globalThis).Event('vite:preloadError', { cancelable: true })
      Object.assign(e, { payload: new Error('Unable to preload CSS for /static/css/md-install-x.css') })
      win.dispatchEvent(e)
      return e
    }],
    ['a failed module import', (win) => rejectWith(win, 'TypeError: Importing a module script failed.')],
    ['a failed resource', (win) => {
      const link = win.document.createElement('link')
      link.setAttribute('href', '/static/js/md-install-x.js')
      win.document.head.appendChild(link)
      link.dispatchEvent(new (win as unknown as typeof globalThis).Event('error'))
      return undefined
    }],
  ]
  const leave = (win: Window, keep = false) => {
    const e = new (win as unknown as typeof globalThis).Event('beforeunload', { cancelable: true })
    if (keep) win.addEventListener('beforeunload', (ev) => ev.preventDefault(), { once: true })
    win.dispatchEvent(e)
  }

  it.each(failures)('%s while the page leaves is neither logged nor recovered from', async (_, fail) => {
    vi.useFakeTimers()
    const { win, logs, reload } = boot()
    leave(win)
    const e = fail(win)
    if (e) expect(e.defaultPrevented).toBe(true)
    await vi.advanceTimersByTimeAsync(LEAVE_GRACE_MS - 1)
    expect(logs.slice(1)).toEqual([])
    expect(reload).not.toHaveBeenCalled()
    expect(win.sessionStorage.getItem(MODULE_IMPORT_RELOAD_KEY)).toBeNull()
  })

  it.each(failures)('%s counts once the page stayed after all', async (_, fail) => {
    vi.useFakeTimers()
    const { win, logs } = boot()
    leave(win)
    fail(win)
    await vi.advanceTimersByTimeAsync(LEAVE_GRACE_MS)
    expect(logs.slice(1).map((l) => l.level)).toEqual(['error'])
    // The page is no longer leaving: the next failure counts at once.
    clock += 60_001
    fail(win)
    expect(logs.slice(1).map((l) => l.level)).toEqual(['error', 'error'])
  })

  it("hands the same deferral to the page's own load handlers", async () => {
    vi.useFakeTimers()
    const { win } = boot()
    const handle = vi.fn()
    const defer = win[UNLESS_LEAVING_HOOK] as (h: () => void) => void
    defer(handle)
    expect(handle).toHaveBeenCalledTimes(1)
    leave(win)
    defer(handle)
    await vi.advanceTimersByTimeAsync(LEAVE_GRACE_MS - 1)
    expect(handle).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(handle).toHaveBeenCalledTimes(2)
  })

  it('a leave that the page refused does not hide failures', () => {
    const { win, logs, reload } = boot()
    leave(win, true)
    rejectWith(win, 'TypeError: Importing a module script failed.')
    expect(reload).toHaveBeenCalledTimes(1)
    expect(JSON.parse(logs[1]!.message)).toMatchObject({ type: 'module_import_failed', action: 'reload' })
  })
})

describe('early error records', () => {
  it('reports failed resources, uncaught errors and other rejections', async () => {
    const { win, logs, reload } = boot()
    const img = win.document.createElement('img')
    img.setAttribute('src', '/missing.png')
    win.document.body.appendChild(img)
    img.dispatchEvent(new (win as unknown as typeof globalThis).Event('error'))

    const err = new Error('boom')
    win.dispatchEvent(new (win as unknown as typeof globalThis).ErrorEvent('error', { message: 'Uncaught Error: boom', filename: 'caldora://app/x.js', lineno: 3, colno: 7, error: err }))
    rejectWith(win, 'plain failure')
    await settle()

    const recs = logs.slice(1).map((l) => JSON.parse(l.message))
    expect(recs[0]).toEqual({ type: 'resource_error', tagName: 'IMG', url: '/missing.png' })
    expect(recs[1]).toMatchObject({ type: 'error', message: 'Uncaught Error: boom', filename: 'caldora://app/x.js', lineno: 3, colno: 7 })
    expect(recs[1].error).toMatch(/^Error: boom\n/)
    expect(recs[2]).toEqual({ type: 'unhandledrejection', reason: 'plain failure' })
    expect(reload).not.toHaveBeenCalled()
  })

  it('masks keys in what it forwards: by the page\'s mask once it is there, by key shapes before', async () => {
    const { win, logs } = boot()
    rejectWith(win, 'refused sk-abcdefghij0123456789 and custom-secret-value')
    ;(win as unknown as Record<string, unknown>)['__CALDORA_LOG_MASK'] = (t: string) => t.split('custom-secret-value').join('…****')
    rejectWith(win, 'refused custom-secret-value again')
    await settle()
    const reasons = logs.slice(1).map((l) => JSON.parse(l.message).reason)
    expect(reasons).toEqual(['refused sk-…**** and custom-secret-value', 'refused …**** again'])
  })

  it('drops the stale-callback warning of a reloaded page and passes the others', () => {
    const { win, warn } = boot()
    win.console.warn('[caldora-ipc] callback 12 no longer exists (page reloaded?)')
    win.console.warn('[Workspace] something else')
    expect(warn.mock.calls).toEqual([['[Workspace] something else']])
  })

  it('does nothing of this outside the shell', async () => {
    const { win, logs, reload } = boot('http://localhost:5173/index.html', false)
    rejectWith(win, 'Importing a module script failed')
    await settle()
    expect(reload).not.toHaveBeenCalled()
    expect(logs).toEqual([])
    expect(win['__CALDORA_MODULE_IMPORT_RECOVERY_INSTALLED']).toBeUndefined()
  })
})

describe('watchdog', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })

  it('reloads a page whose entry never started, once a minute', async () => {
    const first = boot()
    vi.advanceTimersByTime(44_999)
    expect(first.reload).not.toHaveBeenCalled()
    clock = T0 + 45_000
    vi.advanceTimersByTime(1)
    expect(first.reload).toHaveBeenCalledTimes(1)
    expect(first.win.sessionStorage.getItem(BOOTSTRAP_RELOAD_KEY)).toBe(String(T0 + 45_000))
    await vi.runAllTimersAsync()
    expect(first.logs.slice(1)).toEqual([
      { level: 'error', message: '[bootstrap] main not started within 45000ms' },
      { level: 'info', message: '[bootstrap] reloading webview for recovery' },
    ])

    const again = boot()
    again.win.sessionStorage.setItem(BOOTSTRAP_RELOAD_KEY, String(T0 + 45_000))
    clock = T0 + 90_000
    vi.advanceTimersByTime(45_000)
    await vi.runAllTimersAsync()
    expect(again.reload).not.toHaveBeenCalled()
    expect(again.logs.slice(1)).toEqual([{ level: 'error', message: '[bootstrap] main not started within 45000ms' }])
  })

  it('stays quiet when the entry module started', async () => {
    const h = boot()
    h.win[MAIN_STARTED_FLAG] = T0 + 100
    vi.advanceTimersByTime(60_000)
    await vi.runAllTimersAsync()
    expect(h.reload).not.toHaveBeenCalled()
    expect(h.logs.length).toBe(1)
  })
})

describe('dark mode before the first paint', () => {
  it.each([
    [null, false, false],
    [null, true, true],
    ['dark', false, true],
    ['light', true, false],
    ['auto', true, true],
    ['auto', false, false],
  ])('stored %j with a dark system %j gives dark %j', (stored, systemDark, dark) => {
    const dom = new JSDOM('<!doctype html><html></html>', { url: 'http://localhost/' })
    if (stored !== null) dom.window.localStorage.setItem(COLOR_SCHEME_KEY, stored)
    applyEarlyColorScheme({
      document: dom.window.document,
      localStorage: dom.window.localStorage,
      matchMedia: () => ({ matches: systemDark }),
    })
    expect(dom.window.document.documentElement.classList.contains('dark')).toBe(dark)
  })
})

describe('a start that lands on the AI page', () => {
  const listed =
    `<meta name="${AGENT_MODULES_META}" content="/static/js/md-CreationPage-a1.js /static/js/md-naive-b2.js /static/css/md-CreationPage-c3.css">` +
    `<meta name="${EDITOR_MODULES_META}" content="/static/js/md-EditorPage-d4.js /static/js/md-naive-b2.js /static/css/md-EditorPage-e5.css">`
  const agent = ['/static/js/md-CreationPage-a1.js', '/static/js/md-naive-b2.js']
  it.each<[string, Record<string, string>, string[], string[]]>([
    ['http://app/index.html', { cq_onboarding_completed: 'true' }, agent, ['/static/css/md-CreationPage-c3.css']],
    // The first start shows the onboarding instead.
    ['http://app/index.html', {}, [], []],
    ['http://app/index.html?newFile=true&sid=editor-1', { cq_onboarding_completed: 'true' }, [], []],
    // A chunk both views hold is asked for once.
    ['http://app/index.html', { cq_onboarding_completed: 'true', [LAST_VIEW_KEY]: 'editor' }, [...agent, '/static/js/md-EditorPage-d4.js'], ['/static/css/md-CreationPage-c3.css']],
  ])('%s with %j preloads %j and links %j', (url, stored, modules, sheets) => {
    const dom = new JSDOM(`<!doctype html><html><head>${listed}</head><body></body></html>`, { url })
    for (const [k, v] of Object.entries(stored)) dom.window.localStorage.setItem(k, v)
    const win = dom.window as unknown as EarlyWindow & Window
    Object.assign(win, { setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms) })
    installEarlyBootstrap(win, { now: () => clock, reload: vi.fn() })
    const hrefs = (selector: string) => [...win.document.querySelectorAll(selector)].map((l) => l.getAttribute('href'))
    expect(hrefs('link[rel=modulepreload]')).toEqual(modules)
    expect(hrefs('link[rel=stylesheet]')).toEqual(sheets)
  })
})

describe('a start of a writer who last used the editor', () => {
  const listed = `<meta name="${EDITOR_MODULES_META}" content="/static/js/md-EditorPage-a1.js /static/js/md-naive-b2.js /static/css/md-EditorPage-c3.css">`
  const modules = ['/static/js/md-EditorPage-a1.js', '/static/js/md-naive-b2.js']
  const sheets = ['/static/css/md-EditorPage-c3.css']
  it.each<[string, string | null, string[], string[], string[]]>([
    // Lands on the AI page: the editor's modules are fetched meanwhile, its sheets only fetched.
    ['http://app/index.html', 'editor', modules, sheets, []],
    ['http://app/index.html', 'agent', [], [], []],
    ['http://app/index.html', null, [], [], []],
    // Opens on the editor anyway: its sheets are linked as before, nothing twice.
    ['http://app/index.html?documents=pending', 'editor', modules, [], sheets],
    ['http://app/index.html?newFile=true&sid=editor-1', 'editor', [], [], []],
  ])('%s, last view %s: preloads %j, fetches the sheets %j and links %j', (url, last, expectedModules, fetched, linked) => {
    const dom = new JSDOM(`<!doctype html><html><head>${listed}</head><body></body></html>`, { url })
    if (last) dom.window.localStorage.setItem(LAST_VIEW_KEY, last)
    const win = dom.window as unknown as EarlyWindow & Window
    Object.assign(win, { setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms) })
    installEarlyBootstrap(win, { now: () => clock, reload: vi.fn() })
    const hrefs = (selector: string) => [...win.document.querySelectorAll(selector)].map((l) => l.getAttribute('href'))
    expect(hrefs('link[rel=modulepreload]')).toEqual(expectedModules)
    expect(hrefs('link[rel=preload][as=style]')).toEqual(fetched)
    expect(hrefs('link[rel=stylesheet]')).toEqual(linked)
  })
})

describe('a window handed documents', () => {
  const listed = `<meta name="${EDITOR_MODULES_META}" content="/static/js/md-EditorPage-a1.js /static/js/md-naive-b2.js /static/css/md-EditorPage-c3.css">`
  const modules = ['/static/js/md-EditorPage-a1.js', '/static/js/md-naive-b2.js']
  const sheets = ['/static/css/md-EditorPage-c3.css']
  it.each([
    ['http://app/index.html?documents=pending', listed, modules, sheets],
    ['http://app/index.html?newFile=true&sid=editor-1', listed, [], []],
    ['http://app/index.html', listed, [], []],
    // A page served without the list (the development server) starts as before.
    ['http://app/index.html?documents=pending', '', [], []],
  ])('%s preloads the listed editor modules %j and links its style sheets %j', (url, head, expectedModules, expectedSheets) => {
    const { win } = boot(url, true, head)
    const hrefs = (rel: string) => [...win.document.querySelectorAll(`link[rel=${rel}]`)].map((l) => l.getAttribute('href'))
    expect(hrefs('modulepreload')).toEqual(expectedModules)
    expect(hrefs('stylesheet')).toEqual(expectedSheets)
  })
})
