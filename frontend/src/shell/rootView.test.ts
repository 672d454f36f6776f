import { afterEach, describe, expect, it, vi } from 'vitest'

// Each case gets its own copy of the module: the first view settles once per page.
async function freshRootView() {
  vi.resetModules()
  return import('./rootView')
}

async function settled(promise: Promise<void>): Promise<boolean> {
  let done = false
  void promise.then(() => (done = true))
  await new Promise((resolve) => setTimeout(resolve, 0))
  return done
}

afterEach(() => vi.useRealTimers())

describe('the first view', () => {
  it('is shown once it has mounted when no document was handed', async () => {
    const root = await freshRootView()
    expect(await settled(root.firstViewShown)).toBe(false)
    root.markFirstViewShown()
    expect(await settled(root.firstViewShown)).toBe(true)
  })

  it.each([
    ['the document shows after the view mounted', ['mount', 'document']],
    ['the document is there before the view mounts', ['document', 'mount']],
  ])('in a window handed a document, waits for it: %s', async (_label, order) => {
    const root = await freshRootView()
    root.awaitHandedDocument()
    const steps = { mount: root.markFirstViewShown, document: root.markHandedDocumentSettled }
    steps[order[0] as keyof typeof steps]()
    expect(await settled(root.firstViewShown)).toBe(false)
    steps[order[1] as keyof typeof steps]()
    expect(await settled(root.firstViewShown)).toBe(true)
  })

  it('stops waiting for a handed document that never comes', async () => {
    vi.useFakeTimers()
    const root = await freshRootView()
    root.awaitHandedDocument()
    root.markFirstViewShown()
    let shown = false
    void root.firstViewShown.then(() => (shown = true))
    await vi.advanceTimersByTimeAsync(root.HANDED_DOCUMENT_WAIT_MS - 1)
    expect(shown).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(shown).toBe(true)
  })
})
