import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { FRAME_SLICE_MS, inLaterFrame, pendingFrameJobs } from './frameQueue'

let frames: FrameRequestCallback[] = []
let clock = 0
// A frame drawn, and the task queued after it.
const frame = async () => {
  frames.splice(0).forEach((cb) => cb(0))
  await new Promise((resolve) => setTimeout(resolve, 0))
}
beforeEach(() => {
  frames = []
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb))
  vi.spyOn(performance, 'now').mockImplementation(() => clock)
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

it('runs the last queued first, as many as fit in a slice after a frame, the rest after the next frames', async () => {
  const ran: string[] = []
  const job = (name: string, ms: number) => () => {
    ran.push(name)
    clock += ms
  }
  for (const name of ['oldest', 'older', 'newer', 'newest']) inLaterFrame(job(name, FRAME_SLICE_MS))
  expect(ran).toEqual([])
  await frame()
  expect(ran).toEqual(['newest'])
  await frame()
  expect(ran).toEqual(['newest', 'newer'])
  inLaterFrame(job('quick a', 1))
  inLaterFrame(job('quick b', 1))
  await frame()
  expect(ran).toEqual(['newest', 'newer', 'quick b', 'quick a', 'older'])
  await frame()
  expect(ran.at(-1)).toBe('oldest')
  expect(pendingFrameJobs()).toBe(0)
  expect(frames).toEqual([])
})

it('drops a job taken back, and goes on after a job that throws', async () => {
  const ran: string[] = []
  const back = inLaterFrame(() => ran.push('taken back'))
  inLaterFrame(() => ran.push('kept'))
  inLaterFrame(() => {
    throw new Error('broken')
  })
  back()
  expect(pendingFrameJobs()).toBe(1 + 1)
  const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
  await frame()
  expect(ran).toEqual(['kept'])
  expect(String(logged.mock.calls[0]?.[1])).toContain('broken')
  expect(pendingFrameJobs()).toBe(0)
})
