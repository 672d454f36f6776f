import { afterEach, describe, expect, it, vi } from 'vitest'
import { CommandError, invoke, isInShell, listen, NOT_IN_SHELL, NotInShellError, windowLabel, type ShellBridge } from './ipc'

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
