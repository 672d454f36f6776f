import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'

afterEach(() => {
  delete window.__CALDORA_IPC__
  localStorage.clear()
  vi.restoreAllMocks()
})

describe('storage start-up', () => {
  it('does not let a credential store that hangs keep the page from mounting', async () => {
    let answer: (v: string) => void = () => {}
    const pending = new Promise<string>((r) => (answer = r))
    window.__CALDORA_IPC__ = {
      invoke: async (cmd: string, args?: object) => {
        if (cmd === 'plugin:credentials|get_all') return pending.then((v) => ({ metaso_user_api_key: v }))
        if (cmd === 'plugin:credentials|get') {
          return (args as { key: string }).key === 'metaso_user_api_key' ? pending : null
        }
        if (cmd === 'plugin:window|get_all_windows') return ['main']
        return null
      },
      listen: async () => () => {},
      emit: async () => {},
      emitTo: async () => {},
      windowLabel: 'main',
    }
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.resetModules()
    const { prepareStorage, storage } = await import('./index')
    await prepareStorage(50)
    expect(console.warn).toHaveBeenCalledWith('[Storage] Credential store slow to answer; continuing without waiting')

    const scope = effectScope()
    const key = scope.run(() => storage.reactive('metaso_user_api_key', ''))!
    expect(key.value).toBe('')
    answer('late')
    await vi.waitFor(() => expect(key.value).toBe('late'))
    scope.stop()
  })
})
