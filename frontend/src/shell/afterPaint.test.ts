import { afterEach, describe, expect, it, vi } from 'vitest'
import { afterNextPaint, loadInSteps, nextTask } from './afterPaint'
import { fakeFrames } from './testing/frames'

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

function hidden(value: boolean) {
  vi.spyOn(document, 'hidden', 'get').mockReturnValue(value)
}

describe('afterNextPaint', () => {
  it('runs in the task after the next frame, once', async () => {
    const { frames } = fakeFrames()
    const run = vi.fn()
    afterNextPaint(run)
    await vi.advanceTimersByTimeAsync(0)
    expect(run).not.toHaveBeenCalled()
    frames.forEach((frame) => frame())
    expect(run).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(0)
    expect(run).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1000)
    expect(run).toHaveBeenCalledTimes(1)
    vi.unstubAllGlobals()
  })

  it.each([
    ['a hidden window', true],
    ['a window whose frames stopped', false],
  ])('still runs in %s', async (_name, isHidden) => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    hidden(isHidden)
    const frame = vi.fn()
    vi.stubGlobal('requestAnimationFrame', frame)
    const run = vi.fn()
    afterNextPaint(run)
    await vi.advanceTimersByTimeAsync(1000)
    expect(run).toHaveBeenCalledTimes(1)
    expect(frame).toHaveBeenCalledTimes(isHidden ? 0 : 1)
    vi.unstubAllGlobals()
  })
})

describe('loadInSteps', () => {
  it('loads each step after a frame that follows the one before, then the last', async () => {
    const { drawFrame } = fakeFrames()
    const loaded: string[] = []
    const load = (name: string) => () => Promise.resolve().then(() => void loaded.push(name))
    let result = ''
    void loadInSteps([load('library'), load('parser')], () => load('view')().then(() => 'view module')).then((r) => (result = r))
    await vi.advanceTimersByTimeAsync(0)
    expect(loaded).toEqual(['library'])
    await drawFrame()
    expect(loaded).toEqual(['library', 'parser'])
    await drawFrame()
    expect(loaded).toEqual(['library', 'parser', 'view'])
    expect(result).toBe('view module')
    vi.unstubAllGlobals()
  })

  it('waits with `between` instead of a frame where one is given', async () => {
    const order: string[] = []
    const load = (name: string) => () => Promise.resolve().then(() => void order.push(name))
    const between = () => Promise.resolve().then(() => void order.push('|'))
    await expect(loadInSteps([load('library'), load('parser')], () => load('view')().then(() => 'view module'), between)).resolves.toBe('view module')
    expect(order).toEqual(['library', '|', 'parser', '|', 'view'])
  })

  it('fails with the step that failed, loading nothing after it', async () => {
    const last = vi.fn(() => Promise.resolve())
    await expect(loadInSteps([() => Promise.reject(new Error('chunk missing'))], last)).rejects.toThrow('chunk missing')
    expect(last).not.toHaveBeenCalled()
  })
})

describe('nextTask', () => {
  it('comes back in a later task, after every promise job queued before it has run', async () => {
    const order: string[] = []
    const back = nextTask().then(() => void order.push('task'))
    let chain = Promise.resolve()
    for (let i = 0; i < 50; i++) chain = chain.then(() => void order.push('job'))
    await back
    expect(order).toEqual([...Array(50).fill('job'), 'task'])
  })

  it('needs no timer', async () => {
    vi.useFakeTimers()
    await expect(nextTask()).resolves.toBeUndefined()
  })
})
