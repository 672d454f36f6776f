import { describe, expect, it, vi } from 'vitest'
import { lazyService } from './lazyService'

class Counter {
  n = 0
  add(by: number) {
    this.n += by
    return this.n
  }
  async twice(by: number) {
    return this.add(by) + this.add(by)
  }
}

describe('lazyService', () => {
  it('loads the service on the first call only, and forwards calls with their arguments to it', async () => {
    const real = new Counter()
    const load = vi.fn(async () => real)
    const counter = lazyService(load, ['add', 'twice'])
    expect(load).not.toHaveBeenCalled()
    await expect(Promise.all([counter.add(2), counter.add(3)])).resolves.toEqual([2, 5])
    await expect(counter.twice(1)).resolves.toBe(13)
    expect(load).toHaveBeenCalledTimes(1)
    expect(real.n).toBe(7)
  })

  it('fails the call whose load failed, and loads again on the next one', async () => {
    const load = vi.fn<() => Promise<Counter>>().mockRejectedValueOnce(new Error('offline')).mockResolvedValue(new Counter())
    const counter = lazyService(load, ['add'])
    await expect(counter.add(1)).rejects.toThrow('offline')
    await expect(counter.add(1)).resolves.toBe(1)
    expect(load).toHaveBeenCalledTimes(2)
  })

  it('has the listed methods only', () => {
    const counter = lazyService(async () => new Counter(), ['add'])
    expect(Object.keys(counter)).toEqual(['add'])
  })
})
