import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ShellBridge } from './shell/ipc'

type Flags = Record<string, unknown>

function resetPage() {
  document.body.innerHTML = '<div id="app"><div class="caldora-boot" role="status">排版清爽,发布从容</div></div>'
  localStorage.clear()
  sessionStorage.clear()
  for (const f of ['__CALDORA_MAIN_STARTED', '__CALDORA_MODULE_IMPORT_RECOVERY_INSTALLED', '__CALDORA_CONSOLE_FORWARDING_INSTALLED']) {
    delete (window as unknown as Flags)[f]
  }
  delete window.__CALDORA_IPC__
}

async function start() {
  vi.resetModules()
  await import('./main')
  await vi.waitFor(() => expect(document.querySelector('.caldora-boot')).toBeNull(), { timeout: 10_000 })
}

const originalWarn = console.warn
const originalError = console.error

beforeEach(() => {
  resetPage()
  console.warn = vi.fn()
  console.error = vi.fn()
})

afterEach(() => {
  console.warn = originalWarn
  console.error = originalError
})

describe('entry module', () => {
  it('starts in a plain browser without forwarding anything', async () => {
    await start()
    expect(typeof (window as unknown as Flags).__CALDORA_MAIN_STARTED).toBe('number')
    expect((window as unknown as Flags).__CALDORA_CONSOLE_FORWARDING_INSTALLED).toBeUndefined()
    await vi.waitFor(() => expect(document.querySelector('[data-view="onboarding"]')).not.toBeNull(), { timeout: 60_000 })
  })

  it('inside the shell forwards a console warning once and moves credentials out of local storage', async () => {
    const logs: unknown[] = []
    const secrets = new Map<string, string>()
    const handlers = new Map<string, (e: { event: string; payload: unknown; id: number }) => void>()
    const emitted: Array<[string, unknown]> = []
    const bridge: ShellBridge = {
      invoke: async (cmd, args) => {
        const a = (args ?? {}) as Record<string, string>
        switch (cmd) {
          case 'frontend_log':
            logs.push(a)
            return null
          case 'plugin:credentials|get':
            return secrets.get(a.key!) ?? null
          case 'plugin:credentials|get_all':
            return Object.fromEntries(secrets)
          case 'plugin:credentials|set':
            secrets.set(a.key!, a.value!)
            return null
          case 'plugin:window|get_all_windows':
            return ['main']
          default:
            throw `unexpected ${cmd}`
        }
      },
      listen: async (event, handler) => {
        handlers.set(event, handler)
        return () => {}
      },
      emit: async (event, payload) => {
        emitted.push([event, payload])
      },
      emitTo: async () => {},
      windowLabel: 'main',
    }
    window.__CALDORA_IPC__ = bridge
    localStorage.setItem('cq_onboarding_completed', 'true')
    localStorage.setItem('tavily_user_api_key', 'tv-123')
    localStorage.setItem('MD__editor-1__theme', 'w002')

    await start()
    expect(document.querySelector('[data-view="onboarding"]')).toBeNull()
    console.warn('[Workspace] disk is slow')
    console.warn('[Workspace] disk is slow')
    // Start-up services answered by nothing here may log their own failures meanwhile.
    const own = () => logs.filter((l) => String((l as { message?: unknown }).message).startsWith('[Workspace]'))
    expect(own()).toEqual([{ level: 'warn', message: '[Workspace] disk is slow' }])

    expect(localStorage.getItem('tavily_user_api_key')).toBeNull()
    expect(secrets.get('tavily_user_api_key')).toBe('tv-123')
    await vi.waitFor(() => expect(localStorage.getItem('MD__editor-1__theme')).toBeNull())

    // Credentials changed here are announced to the other windows; changes there are read again.
    const { storage } = await import('./shell/storage')
    await storage.set('metaso_user_api_key', 'm-1')
    expect(emitted).toContainEqual(['cq:credential-changed', { key: 'metaso_user_api_key', from: 'main' }])
    secrets.set('metaso_user_api_key', 'm-2')
    handlers.get('cq:credential-changed')!({ event: 'cq:credential-changed', payload: { key: 'metaso_user_api_key', from: 'editor-7' }, id: 1 })
    await vi.waitFor(() => expect(storage.credentials.peek('metaso_user_api_key')).toBe('m-2'))
  })
})
