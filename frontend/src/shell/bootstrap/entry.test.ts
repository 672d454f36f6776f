import { afterEach, describe, expect, it, vi } from 'vitest'
import { JSDOM } from 'jsdom'
import {
  installConsoleForwarding,
  installModuleImportRecovery,
  loadRemoteScripts,
  remoteScriptRefusal,
  runStagedSteps,
  type Scheduler,
} from './entry'
import { MODULE_IMPORT_RELOAD_KEY } from './recovery'
import { isModuleFailure, logText, shouldForward } from './log-text'

function freshWindow(): Window {
  return new JSDOM('<!doctype html><html><head></head><body></body></html>', { url: 'http://localhost:5173/' })
    .window as unknown as Window
}

afterEach(() => vi.restoreAllMocks())

describe('text form of logged values', () => {
  const err = new TypeError('bad')
  err.stack = 'TypeError: bad\n    at x.js:1:2'
  const cyclic: Record<string, unknown> = {}
  cyclic.self = cyclic
  it.each([
    ['a string', 'plain', 'plain'],
    ['an error', err, 'TypeError: bad\nTypeError: bad\n    at x.js:1:2'],
    ['an error-like object', { name: 'AbortError', message: 'stopped' }, 'AbortError: stopped'],
    ['a number', 42, '42'],
    ['an object', { a: 1 }, '{"a":1}'],
    ['undefined', undefined, 'undefined'],
    ['a cyclic object', cyclic, '[object Object]'],
  ])('%s', (_n, value, text) => {
    expect(logText(value)).toBe(text)
  })

  it.each([
    ['', false],
    ['{}', false],
    ['{"type":"error"}', false],
    ['{"type":"error","message":"x"}', true],
    ['x', true],
  ])('forwarding %j: %j', (text, ok) => expect(shouldForward(text)).toBe(ok))

  it.each([
    ['TypeError: Failed to fetch dynamically imported module: http://x/a.js', true],
    ['importing a module script failed.', true],
    ['Error loading dynamically imported module', true],
    ['504 (Outdated Optimize Dep)', true],
    ['Failed to fetch', false],
  ])('module failure %j: %j', (text, yes) => expect(isModuleFailure(text)).toBe(yes))
})

describe('console forwarding', () => {
  it('prints, forwards warnings and errors, and skips a repeat within 1500 ms', () => {
    const win = freshWindow()
    const printed: unknown[][] = []
    Object.assign(win, { console: { warn: (...a: unknown[]) => printed.push(a), error: (...a: unknown[]) => printed.push(a) } })
    const sent: Array<[string, string]> = []
    let t = 1000
    expect(installConsoleForwarding(win, { send: (l, m) => sent.push([l, m]), now: () => t })).toBe(true)
    expect(installConsoleForwarding(win, { send: () => {} })).toBe(false)
    const con = (win as unknown as { console: Console }).console

    con.warn('[Workspace] slow', { ms: 5 })
    t += 1499
    con.warn('[Workspace] slow', { ms: 5 })
    t += 1
    con.error(new Error('x'))
    con.warn('[Workspace] slow', { ms: 5 })
    t += 1500
    con.warn('[Workspace] slow', { ms: 5 })

    expect(printed.length).toBe(5)
    expect(sent.map(([l, m]) => [l, m.split('\n')[0]])).toEqual([
      ['warn', '[Workspace] slow {"ms":5}'],
      ['error', 'Error: x'],
      ['warn', '[Workspace] slow {"ms":5}'],
      ['warn', '[Workspace] slow {"ms":5}'],
    ])
  })

  it('sends window errors itself only when asked to', () => {
    const win = freshWindow()
    Object.assign(win, { console: { warn() {}, error() {} } })
    const sent: string[] = []
    installConsoleForwarding(win, { send: (_l, m) => sent.push(m), withErrorEvents: true })
    win.dispatchEvent(new (win as unknown as typeof globalThis).ErrorEvent('error', { message: 'm', filename: 'f', lineno: 1, colno: 2 }))
    expect(sent.map((m) => JSON.parse(m))).toEqual([{ type: 'error', message: 'm', filename: 'f', lineno: 1, colno: 2 }])
  })
})

describe('module recovery of the entry module', () => {
  it('reloads once a minute outside the shell and logs what it did', () => {
    const win = freshWindow()
    const reload = vi.fn()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    let t = 5_000_000
    expect(installModuleImportRecovery(win, { now: () => t, reload })).toBe(true)
    expect(installModuleImportRecovery(win, { now: () => t, reload })).toBe(false)

    const fire = (reason: unknown) => {
      const e = new (win as unknown as typeof globalThis).Event('unhandledrejection', { cancelable: true })
      Object.defineProperty(e, 'reason', { value: reason })
      win.dispatchEvent(e)
      return e
    }
    expect(fire(new Error('Failed to fetch dynamically imported module: a.js')).defaultPrevented).toBe(true)
    t += 60_000
    fire('Importing a module script failed')
    expect(fire('unrelated').defaultPrevented).toBe(false)
    t += 1
    fire('Importing a module script failed')

    expect(reload).toHaveBeenCalledTimes(2)
    expect(win.sessionStorage.getItem(MODULE_IMPORT_RELOAD_KEY)).toBe(String(t))
    expect(errors.mock.calls.map((c) => [c[0], (c[1] as { action: string }).action])).toEqual([
      ['[module-import]', 'reload'],
      ['[module-import]', 'reload_skipped'],
      ['[module-import]', 'reload'],
    ])
  })

  it("takes over a style sheet's failed preload but leaves a module's own to its importer, judged once", () => {
    const win = freshWindow()
    const reload = vi.fn()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    let t = 9_000_000
    installModuleImportRecovery(win, { now: () => t, reload })
    const preload = (payload: unknown) => {
      const e = new (win as unknown as typeof globalThis).Event('vite:preloadError', { cancelable: true })
      Object.assign(e, { payload })
      win.dispatchEvent(e)
      return e
    }
    expect(preload(new Error('Unable to preload CSS for /static/css/md-a.css')).defaultPrevented).toBe(true)
    t += 60_001
    const failure = new TypeError('Importing a module script failed.')
    expect(preload(failure).defaultPrevented).toBe(false)
    const rejection = new (win as unknown as typeof globalThis).Event('unhandledrejection', { cancelable: true })
    Object.defineProperty(rejection, 'reason', { value: failure })
    win.dispatchEvent(rejection)
    expect(rejection.defaultPrevented).toBe(true)
    expect(reload).toHaveBeenCalledTimes(2)
    expect(errors).toHaveBeenCalledTimes(2)
  })

  it('does not reload when the reload time cannot be kept (no endless reloads)', () => {
    const win = freshWindow()
    const reload = vi.fn()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const session = {
      getItem: () => null,
      setItem: () => {
        throw new Error('quota')
      },
    }
    installModuleImportRecovery(win, { reload, session })
    const e = new (win as unknown as typeof globalThis).Event('vite:preloadError', { cancelable: true })
    win.dispatchEvent(e)
    expect(reload).not.toHaveBeenCalled()
  })
})

describe('staged steps', () => {
  it('runs each after two frames plus its delay, and a failing step harms no other', async () => {
    const order: string[] = []
    const frames: Array<() => void> = []
    const timers: Array<[number, () => void]> = []
    const scheduler: Scheduler = { frame: (cb) => frames.push(cb), after: (ms, cb) => timers.push([ms, cb]) }
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const done = runStagedSteps(
      [
        { name: 'a', delayMs: 0, run: () => order.push('a') },
        { name: 'b', delayMs: 300, run: () => Promise.reject(new Error('no')) },
        { name: 'c', delayMs: 800, run: () => order.push('c') },
      ],
      scheduler,
    )
    expect(frames.length).toBe(3)
    frames.splice(0).forEach((f) => f())
    expect(timers.length).toBe(0)
    frames.splice(0).forEach((f) => f())
    expect(timers.map(([ms]) => ms)).toEqual([0, 300, 800])
    timers.forEach(([, cb]) => cb())
    await done
    expect(order).toEqual(['a', 'c'])
    expect(console.error).toHaveBeenCalledWith('[bootstrap] b failed:', expect.any(Error))
  })
})

describe('remote scripts', () => {
  const SRI = 'sha384-oqVuAfXRKap7fdgcCY5uykM6+R9GqQ8K/uxy9rx7HNQlGYl1kPzQho1wx4JwY8wC'
  it.each([
    [undefined, SRI, 'no script origin configured'],
    ['http://content.example.test/a.js', SRI, 'script address is not https'],
    ['not a url', SRI, 'script address is not a URL'],
    ['https://content.example.test/a.js', undefined, 'no integrity hash configured'],
    ['https://content.example.test/a.js', 'md5-abc', 'no integrity hash configured'],
    ['https://content.example.test/a.js', SRI, null],
  ])('%s with %s: %s', (url, integrity, refusal) => {
    expect(remoteScriptRefusal({ id: 's', url, integrity })).toBe(refusal)
  })

  it('adds an allowed script once, deferred, with its hash', () => {
    const win = freshWindow()
    const scripts = [
      { id: 'article-sync-main-script', url: 'https://content.example.test/a.js', integrity: SRI },
      { id: 'other', url: undefined, integrity: undefined },
    ]
    expect(loadRemoteScripts(win.document, scripts)).toEqual(['article-sync-main-script'])
    expect(loadRemoteScripts(win.document, scripts)).toEqual([])
    const el = win.document.getElementById('article-sync-main-script') as HTMLScriptElement
    expect([el.defer, el.integrity, el.crossOrigin, el.src]).toEqual([true, SRI, 'anonymous', 'https://content.example.test/a.js'])
    expect(win.document.querySelectorAll('script').length).toBe(1)
  })
})
