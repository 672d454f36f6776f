// The test rig's waits: a state that arrives later than Vitest's one-second default is still met.
import { describe, expect, it, vi } from 'vitest'

describe('waiting for a state in a test', () => {
  it.each([
    ['waitFor', (ready: () => boolean) => vi.waitFor(() => expect(ready()).toBe(true), { interval: 50 })],
    ['waitUntil', (ready: () => boolean) => vi.waitUntil(ready, { interval: 50 })],
  ] as const)('%s meets a state that takes longer than a second to arrive', async (_name, wait) => {
    const readyAt = Date.now() + 1500
    await wait(() => Date.now() >= readyAt)
  })

  it('still gives up, naming what it waited for, on a state that never comes', async () => {
    await expect(vi.waitFor(() => expect('never').toBe('there'), 200)).rejects.toThrow(/there/)
  })
})
