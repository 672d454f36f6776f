import { afterEach, describe, expect, it, vi } from 'vitest'
import { fakeFrames } from './testing/frames'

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

describe('work after the first view is drawn', () => {
  it('leaves the two frames after the view to the writer, then runs one piece per frame, in the order asked, and goes on after one that throws', async () => {
    const { drawFrame } = fakeFrames()
    const errors: unknown[] = []
    const onError = (event: ErrorEvent) => {
      errors.push(event.error)
      event.preventDefault()
    }
    window.addEventListener('error', onError)
    const root = await freshRootView()
    const ran: string[] = []
    root.afterFirstViewDrawn(() => ran.push('dialogs'))
    root.afterFirstViewDrawn(() => {
      ran.push('broken')
      throw new Error('broken step')
    })
    root.afterFirstViewDrawn(() => ran.push('preload'))
    await drawFrame()
    expect(ran).toEqual([])
    root.markFirstViewShown()
    await vi.advanceTimersByTimeAsync(0)
    expect(ran).toEqual([])
    // The view's own frame and the one after it are the writer's.
    await drawFrame()
    await drawFrame()
    expect(ran).toEqual([])
    await drawFrame()
    expect(ran).toEqual(['dialogs'])
    await drawFrame().catch(() => {})
    expect(ran).toEqual(['dialogs', 'broken'])
    await drawFrame()
    expect(ran).toEqual(['dialogs', 'broken', 'preload'])
    window.removeEventListener('error', onError)
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
  })

  it('loads modules one at a time, each a frame after the one before has arrived or failed', async () => {
    const { drawFrame } = fakeFrames()
    const root = await freshRootView()
    const calls: Array<{ resolve: () => void; reject: (error: Error) => void }> = []
    const load = vi.fn(() => new Promise<void>((resolve, reject) => calls.push({ resolve, reject })))
    const outcomes = [root.loadAfterFirstView(load), root.loadAfterFirstView(load), root.loadAfterFirstView(load)].map((p) => p.then(() => 'loaded', (e: Error) => e.message))
    root.markFirstViewShown()
    for (let frame = 0; frame < 5; ++frame) await drawFrame()
    expect(load).toHaveBeenCalledTimes(1)
    calls[0]!.reject(new Error('chunk missing'))
    await drawFrame()
    expect(load).toHaveBeenCalledTimes(1)
    await drawFrame()
    expect(load).toHaveBeenCalledTimes(2)
    calls[1]!.resolve()
    await drawFrame()
    await drawFrame()
    expect(load).toHaveBeenCalledTimes(3)
    calls[2]!.resolve()
    expect(await Promise.all(outcomes)).toEqual(['chunk missing', 'loaded', 'loaded'])
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
  })

  it.each([
    ['a start that waits on the core', 'startAfterFirstView', 'START_TURN_MS'],
    ['a load that never arrives', 'loadAfterFirstView', 'LOAD_TURN_MS'],
  ] as const)('lets the next in turn go once %s has held its turn long enough', async (_label, queue, holdName) => {
    const { drawFrame } = fakeFrames()
    const root = await freshRootView()
    const stuck = vi.fn(() => new Promise<void>(() => {}))
    const next = vi.fn(() => Promise.resolve('popup'))
    void root[queue](stuck)
    const loaded = root.loadAfterFirstView(next)
    root.markFirstViewShown()
    for (let frame = 0; frame < 4; ++frame) await drawFrame()
    expect(stuck).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(root[holdName] - 1)
    await drawFrame()
    expect(next).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    await drawFrame()
    expect(next).toHaveBeenCalledTimes(1)
    expect(await loaded).toBe('popup')
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
  })
})
