import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ShellBridge, ShellEvent } from '../../shell/ipc'

// The file browser store loads when the test lets it, or fails to.
const load = { gate: null as Promise<void> | null, fail: false, opened: [] as unknown[] }
function mockFileBrowser() {
  vi.doMock('../stores/fileBrowser', async () => {
    await load.gate
    if (load.fail) throw new TypeError('Importing a module script failed.')
    return { useFileBrowserStore: () => ({ handleOpenedDocuments: async (payload: unknown) => void load.opened.push(payload) }) }
  })
}

let fileOpened: ((event: ShellEvent<unknown>) => void) | null = null

beforeEach(() => {
  vi.resetModules()
  mockFileBrowser()
  load.opened = []
  load.fail = false
  fileOpened = null
  window.__CALDORA_IPC__ = {
    invoke: async () => null,
    listen: async (event, handler) => {
      if (event === 'file-opened') fileOpened = handler as typeof fileOpened
      return () => {}
    },
    emit: async () => {},
    emitTo: async () => {},
    windowLabel: 'main',
  } satisfies ShellBridge
})

afterEach(() => {
  delete window.__CALDORA_IPC__
  vi.restoreAllMocks()
})

const hear = (payload: unknown, id = 1) => fileOpened!({ event: 'file-opened', payload, id })

describe('documents handed to the application', () => {
  it('are heard before the file browser has loaded, ask for the editor at once and open in order', async () => {
    let release = () => {}
    load.gate = new Promise((resolve) => (release = resolve))
    const { installDocumentListeners } = await import('./startup')
    const { rootViewRequest } = await import('../../shell/rootView')
    await installDocumentListeners()
    expect(fileOpened).not.toBeNull()

    hear(['file:///home/w/a.md'])
    expect(rootViewRequest.value?.view).toBe('editor')
    hear(['file:///home/w/b.md'], 2)
    hear(['file:///home/w/picture.png'], 3)
    expect(load.opened).toEqual([])

    release()
    await vi.waitFor(() => expect(load.opened).toEqual([['file:///home/w/a.md'], ['file:///home/w/b.md'], ['file:///home/w/picture.png']]))
  })

  it('a file browser that fails to load is reported, and the next document loads it again', async () => {
    load.gate = null
    load.fail = true
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { installDocumentListeners } = await import('./startup')
    await installDocumentListeners()

    hear(['file:///home/w/a.md'])
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('[FileBrowser] file-opened failed:', expect.any(String)))
    expect(load.opened).toEqual([])

    load.fail = false
    mockFileBrowser()
    hear(['file:///home/w/b.md'], 2)
    await vi.waitFor(() => expect(load.opened).toEqual([['file:///home/w/b.md']]))
  })
})
