import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { FRAME_SLICE_MS, inLaterFrame, pendingFrameJobs } from './frameQueue'

let frames: FrameRequestCallback[] = []
let clock = 0
const frame = () => frames.splice(0).forEach((cb) => cb(0))
beforeEach(() => {
  frames = []
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb))
  vi.spyOn(performance, 'now').mockImplementation(() => clock)
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

it('runs the last queued first, as many as fit in a slice of a frame, the rest in the next frames', () => {
  const ran: string[] = []
  const job = (name: string, ms: number) => () => {
    ran.push(name)
    clock += ms
  }
  for (const name of ['oldest', 'older', 'newer', 'newest']) inLaterFrame(job(name, FRAME_SLICE_MS))
  expect(ran).toEqual([])
  frame()
  expect(ran).toEqual(['newest'])
  frame()
  expect(ran).toEqual(['newest', 'newer'])
  inLaterFrame(job('quick a', 1))
  inLaterFrame(job('quick b', 1))
  frame()
  expect(ran).toEqual(['newest', 'newer', 'quick b', 'quick a', 'older'])
  frame()
  expect(ran.at(-1)).toBe('oldest')
  expect(pendingFrameJobs()).toBe(0)
  expect(frames).toEqual([])
})

it('drops a job taken back, and goes on after a job that throws', () => {
  const ran: string[] = []
  const back = inLaterFrame(() => ran.push('taken back'))
  inLaterFrame(() => ran.push('kept'))
  inLaterFrame(() => {
    throw new Error('broken')
  })
  back()
  expect(pendingFrameJobs()).toBe(1 + 1)
  expect(frame).toThrow('broken')
  frame()
  expect(ran).toEqual(['kept'])
  expect(pendingFrameJobs()).toBe(0)
})
