import fs from 'node:fs'
import { createRequire } from 'node:module'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { idleParsing, withIdleCallbacks } from '../../../scripts/idle-parse.mjs'
import { cancelIdleCallback, requestIdleCallback, type IdleDeadlineLike } from './idleCallback'

describe('the idle callback handed to CodeMirror', () => {
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })

  it('runs on the next timer turn with no idle time left where the engine has none, and can be cancelled', () => {
    vi.stubGlobal('requestIdleCallback', undefined)
    vi.useFakeTimers()
    const seen: IdleDeadlineLike[] = []
    requestIdleCallback((deadline) => seen.push(deadline), { timeout: 400 })
    cancelIdleCallback(requestIdleCallback(() => seen.push({ didTimeout: true, timeRemaining: () => -1 })))
    expect(seen).toEqual([])
    vi.advanceTimersByTime(0)
    expect(seen).toHaveLength(1)
    expect(seen[0]!.didTimeout).toBe(false)
    expect(seen[0]!.timeRemaining()).toBe(0)
  })

  it("leaves an engine's own idle callback in charge", () => {
    const native = vi.fn(() => 7)
    const cancel = vi.fn()
    vi.stubGlobal('requestIdleCallback', native)
    vi.stubGlobal('cancelIdleCallback', cancel)
    const callback = () => {}
    expect(requestIdleCallback(callback, { timeout: 400 })).toBe(7)
    cancelIdleCallback(7)
    expect(native).toHaveBeenCalledWith(callback, { timeout: 400 })
    expect(cancel).toHaveBeenCalledWith(7)
  })
})

describe('the build step that hands it to CodeMirror', () => {
  const file = createRequire(import.meta.url).resolve('@codemirror/language').replace(/index\.cjs$/, 'index.js')
  const installed = fs.readFileSync(file, 'utf8')

  it('takes every idle callback of the installed language module from ours', () => {
    const code = withIdleCallbacks(installed, '/src/editor/idleCallback.ts')
    expect(code.startsWith('import * as __caldoraIdle from "/src/editor/idleCallback.ts";\n')).toBe(true)
    expect(code).not.toMatch(/typeof requestIdleCallback/)
    expect(code.replace(/__caldoraIdle\.(request|cancel)IdleCallback\(/g, '')).not.toMatch(/IdleCallback\(/)
  })

  it('fails the build when CodeMirror changed what it rewrites', () => {
    const changed = installed.replace('typeof requestIdleCallback != "undefined"', '"requestIdleCallback" in globalThis')
    expect(() => withIdleCallbacks(changed, '/x.ts')).toThrow('expected "typeof requestIdleCallback != "undefined"" 1 time(s), found 0')
  })

  it('rewrites that module only', () => {
    const transform = idleParsing({ standIn: '/x.ts' }).transform as (code: string, id: string) => { code: string } | null
    expect(transform('requestIdleCallback(f)', '/p/node_modules/@codemirror/view/dist/index.js')).toBeNull()
    expect(transform(installed, `${file}?v=1`)?.code).toContain('__caldoraIdle.requestIdleCallback(')
  })
})
