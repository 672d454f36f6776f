import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  CommandError,
  EARLY_CALLS_SLOT,
  EARLY_DOCUMENT_READS_SLOT,
  EARLY_LISTENERS_SLOT,
  invoke,
  invokeStartedEarly,
  isInShell,
  listen,
  listenStartedEarly,
  takeEarlyDocumentRead,
  NOT_IN_SHELL,
  NotInShellError,
  windowLabel,
  type ShellBridge,
  type ShellEvent,
} from './ipc'
import { listenForDocumentsEarly, startEarlyCalls } from './bootstrap/early'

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

describe('documents handed at start, heard by the early bootstrap', () => {
  const slots = window as unknown as Record<string, unknown>
  afterEach(() => {
    delete slots[EARLY_LISTENERS_SLOT]
    delete slots[EARLY_DOCUMENT_READS_SLOT]
  })

  // A shell that answers reads with the file's name and delivers events as the test says.
  function documentShell(listenAnswer: () => Promise<() => void> = async () => () => {}) {
    const handlers: ((e: ShellEvent) => void)[] = []
    const bridge = fakeBridge({
      invoke: vi.fn(async (_cmd: string, args?: object) => `text of ${(args as { path: string }).path}`),
      listen: vi.fn(async (_event: string, handler: (e: ShellEvent) => void) => {
        handlers.push(handler)
        return listenAnswer()
      }),
    })
    window.__CALDORA_IPC__ = bridge
    const deliver = (payload: unknown, id = 1) => handlers.forEach((h) => h({ event: 'file-opened', payload, id }))
    return { bridge, deliver }
  }
  const windowWith = (bridge: ShellBridge, search: string) => ({ __CALDORA_IPC__: bridge, location: { search } }) as unknown as Record<string, unknown>

  it('hands what it heard to the page, then every later event, and reads each Markdown document once', async () => {
    const { bridge, deliver } = documentShell()
    // Not handed documents: nothing listens early.
    listenForDocumentsEarly(windowWith(bridge, '') as never)
    expect(bridge.listen).not.toHaveBeenCalled()

    const win = windowWith(bridge, '?documents=pending')
    listenForDocumentsEarly(win as never)
    for (const key of [EARLY_LISTENERS_SLOT, EARLY_DOCUMENT_READS_SLOT]) slots[key] = win[key]
    expect(bridge.listen).toHaveBeenCalledWith('file-opened', expect.any(Function))
    deliver(['file:///notes/a%20b.md'])
    deliver(['file:///notes/picture.png'], 2)
    expect(bridge.invoke).toHaveBeenCalledTimes(1)
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:fs|read_text_file', { path: '/notes/a b.md' })

    const got: unknown[] = []
    await listenStartedEarly('file-opened', (e) => got.push(e.payload))
    expect(got).toEqual([['file:///notes/a%20b.md'], ['file:///notes/picture.png']])
    deliver(['file:///notes/c.md'], 3)
    expect(got).toHaveLength(3)
    // Taken once: the page listens anew the next time.
    await listenStartedEarly('file-opened', () => {})
    expect(bridge.listen).toHaveBeenCalledTimes(2)

    expect(await takeEarlyDocumentRead('/notes/a b.md')).toBe('text of /notes/a b.md')
    expect(takeEarlyDocumentRead('/notes/a b.md')).toBeNull()
    expect(await takeEarlyDocumentRead('/notes/c.md')).toBe('text of /notes/c.md')
    expect(takeEarlyDocumentRead('/notes/picture.png')).toBeNull()
  })

  it('an early listen the shell refused leaves the page to listen itself', async () => {
    let refuse = true
    const { bridge } = documentShell(async () => {
      if (refuse) throw 'listen refused'
      return () => {}
    })
    const win = windowWith(bridge, '?documents=pending')
    listenForDocumentsEarly(win as never)
    slots[EARLY_LISTENERS_SLOT] = win[EARLY_LISTENERS_SLOT]
    refuse = false
    await listenStartedEarly('file-opened', () => {})
    expect(bridge.listen).toHaveBeenCalledTimes(2)
  })
})
