import { afterEach, describe, expect, it, vi } from 'vitest'
import { EDITOR_CHUNK_RELOAD_KEY } from './recovery'
import { preloadWhenIdle, viewLoadErrorHandler } from './view-loader'

afterEach(() => vi.restoreAllMocks())

function session() {
  const m = new Map<string, string>()
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m }
}

describe('view load failures', () => {
  it('reload on a module failure once a minute per view, retry other failures twice', () => {
    const s = session()
    let t = 10_000_000
    const reload = vi.fn()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const onError = viewLoadErrorHandler('editor', EDITOR_CHUNK_RELOAD_KEY, { now: () => t, reload, session: s })
    const outcome = (error: Error, attempts: number) => {
      const seen: string[] = []
      onError(error, () => seen.push('retry'), () => seen.push('fail'), attempts)
      return seen.join(',') || (reload.mock.calls.length ? 'reload' : 'none')
    }
    const moduleFailure = new TypeError('Failed to fetch dynamically imported module: caldora://app/static/js/md-EditorPage.js')

    expect(outcome(moduleFailure, 1)).toBe('reload')
    expect(s.m.get(EDITOR_CHUNK_RELOAD_KEY)).toBe(String(t))
    t += 30_000
    expect(outcome(moduleFailure, 1)).toBe('retry')
    expect(outcome(new Error('render failed'), 1)).toBe('retry')
    expect(outcome(new Error('render failed'), 2)).toBe('retry')
    expect(outcome(new Error('render failed'), 3)).toBe('fail')
    expect(reload).toHaveBeenCalledTimes(1)
    expect(errors.mock.calls.every((c) => c[0] === '[app] failed to load editor view')).toBe(true)
  })

  it('a failure while the page is being left is handled only if the page stays', () => {
    const reload = vi.fn()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const held: Array<() => void> = []
    const onError = viewLoadErrorHandler('editor', EDITOR_CHUNK_RELOAD_KEY, {
      reload,
      session: session(),
      unlessLeaving: (handle) => void held.push(handle),
    })
    onError(new TypeError('Importing a module script failed.'), vi.fn(), vi.fn(), 1)
    expect(reload).not.toHaveBeenCalled()
    expect(console.error).not.toHaveBeenCalled()
    held[0]!()
    expect(reload).toHaveBeenCalledTimes(1)
  })
})

describe('background preload', () => {
  it('waits for an idle moment (at most 1200 ms), or loads at once without idle callbacks', () => {
    const load = vi.fn(() => Promise.resolve())
    const idle = vi.fn()
    preloadWhenIdle(load, { requestIdleCallback: idle } as unknown as Window)
    expect(load).not.toHaveBeenCalled()
    expect(idle.mock.calls[0]![1]).toEqual({ timeout: 1200 })
    idle.mock.calls[0]![0]()
    expect(load).toHaveBeenCalledTimes(1)

    preloadWhenIdle(load, {} as Window)
    expect(load).toHaveBeenCalledTimes(2)
  })
})
