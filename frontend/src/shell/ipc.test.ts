import { afterEach, describe, expect, it, vi } from 'vitest'
import { CommandError, EARLY_CALLS_SLOT, invoke, invokeStartedEarly, isInShell, listen, NOT_IN_SHELL, NotInShellError, windowLabel, type ShellBridge } from './ipc'
import { startEarlyCalls } from './bootstrap/early'

afterEach(() => {
  delete window.__CALDORA_IPC__
})

function fakeBridge(overrides: Partial<ShellBridge> = {}): ShellBridge {
  return {
    invoke: vi.fn(async () => null),
    listen: vi.fn(async () => () => {}),
    emit: vi.fn(async () => {}),
    emitTo: vi.fn(async () => {}),
    windowLabel: 'editor-42',
    ...overrides,
  }
}

describe('outside the shell', () => {
  it('says "not in the shell" and nothing else', async () => {
    expect(isInShell()).toBe(false)
    expect(windowLabel()).toBe('main')
    await expect(invoke('frontend_log', { level: 'warn', message: 'x' })).rejects.toThrow(NOT_IN_SHELL)
    await expect(invoke('x')).rejects.toBeInstanceOf(NotInShellError)
    await expect(listen('menu-event', () => {})).rejects.toThrow(NOT_IN_SHELL)
  })
})

describe('inside the shell', () => {
  it('passes calls through and keeps a rejection message unchanged', async () => {
    const b = fakeBridge({
      invoke: vi.fn(async (cmd: string) => {
        if (cmd === 'plugin:credentials|get') throw '无法访问系统凭据存储: no Secret Service'
        return { ok: 1 }
      }),
    })
    window.__CALDORA_IPC__ = b
    expect(isInShell()).toBe(true)
    expect(windowLabel()).toBe('editor-42')
    expect(await invoke('workspace_get_root')).toEqual({ ok: 1 })
    expect(b.invoke).toHaveBeenCalledWith('workspace_get_root', {})

    const failure = await invoke('plugin:credentials|get', { key: 'k' }).catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(CommandError)
    expect(String(failure)).toBe('无法访问系统凭据存储: no Secret Service')
    expect((failure as CommandError).command).toBe('plugin:credentials|get')
  })

  it('hands events to the listener and returns the stop function', async () => {
    const stop = vi.fn()
    let deliver: ((e: { event: string; payload: unknown; id: number }) => void) | undefined
    window.__CALDORA_IPC__ = fakeBridge({
      listen: vi.fn(async (_ev, h) => {
        deliver = h
        return stop
      }),
    })
    const got: unknown[] = []
    const un = await listen<{ id: string }>('menu-event', (e) => got.push(e.payload))
    deliver!({ event: 'menu-event', payload: 'new_file', id: 1 })
    un()
    expect(got).toEqual(['new_file'])
    expect(stop).toHaveBeenCalled()
  })
})

describe('calls the early bootstrap started', () => {
  afterEach(() => {
    delete (window as unknown as Record<string, unknown>)[EARLY_CALLS_SLOT]
  })

  it('hands over the early answer once, then asks the shell anew', async () => {
    const answers = ['early', 'later']
    const bridge = fakeBridge({ invoke: vi.fn(async () => answers.shift()) })
    window.__CALDORA_IPC__ = bridge
    startEarlyCalls(window as unknown as Parameters<typeof startEarlyCalls>[0])
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:credentials|get_all', {})

    expect(await invokeStartedEarly('plugin:credentials|get_all')).toBe('early')
    expect(await invokeStartedEarly('plugin:credentials|get_all')).toBe('later')
    expect(bridge.invoke).toHaveBeenCalledTimes(2)
  })

  it('reports a failed early call as the shell worded it, and without one just calls', async () => {
    let fail = true
    const bridge = fakeBridge({
      invoke: vi.fn(async () => {
        if (fail) throw 'Secret Service is not available'
        return { a: '1' }
      }),
    })
    window.__CALDORA_IPC__ = bridge
    startEarlyCalls(window as unknown as Parameters<typeof startEarlyCalls>[0])
    fail = false
    const early = invokeStartedEarly('plugin:credentials|get_all')
    await expect(early).rejects.toBeInstanceOf(CommandError)
    await expect(early).rejects.toThrow('Secret Service is not available')
    expect(await invokeStartedEarly('plugin:credentials|get_all')).toEqual({ a: '1' })
  })
})
