import { describe, expect, it } from 'vitest'
import { serialQueue } from './storedDayBook'

describe('serialQueue', () => {
  it('starts each step only after the one before has ended, and a failed step stops none after it', async () => {
    const serial = serialQueue()
    const log: string[] = []
    let release!: () => void
    const first = serial(async () => {
      log.push('first starts')
      await new Promise<void>((resolve) => (release = resolve))
      log.push('first ends')
      throw new Error('broken')
    })
    const second = serial(async () => {
      log.push('second runs')
      return 2
    })
    await Promise.resolve()
    await Promise.resolve()
    expect(log).toEqual(['first starts'])
    release()
    await expect(first).rejects.toThrow('broken')
    await expect(second).resolves.toBe(2)
    expect(log).toEqual(['first starts', 'first ends', 'second runs'])
  })
})
