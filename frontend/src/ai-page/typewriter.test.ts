import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MAX_REVEAL_CHARS, TYPEWRITER_TICK_MS, Typewriter } from './typewriter'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

function writer() {
  const shown: string[] = []
  const tw = new Typewriter((s) => shown.push(s))
  const tick = () => vi.advanceTimersByTime(TYPEWRITER_TICK_MS)
  return { tw, shown, tick, last: () => shown.at(-1) ?? '' }
}

const TEXT = '流式回复的一句话，夹着 English words 和标点。'

describe('the typewriter', () => {
  it('keeps up with a steady stream: what waits to be shown stays a few characters', () => {
    const { tw, tick, last } = writer()
    let sent = ''
    for (let i = 0; i < 300; i++) {
      const piece = TEXT.slice(i % TEXT.length, (i % TEXT.length) + 8) || '。'
      sent += piece
      tw.append(piece)
      tick()
      expect(sent.length - last().length).toBeLessThanOrEqual(24)
    }
    tick()
    tick()
    expect(last()).toBe(sent)
  })

  it('shows a long reply that came at once in as many ticks as its slices, and a few more', async () => {
    const { tw, tick, last } = writer()
    const reply = TEXT.repeat(1000)
    tw.push(reply)
    const done = tw.finish()
    for (let i = 0; i < Math.ceil(reply.length / MAX_REVEAL_CHARS) + 8; i++) tick()
    expect(last()).toBe(reply)
    await done
  })

  it('shows a huge piece in bounded slices, one a tick, and all of it in the end', async () => {
    const { tw, tick, shown, last } = writer()
    const huge = `${'长段落里的字 and words. '.repeat(50_000)}\n`.repeat(10)
    tw.append(huge)
    const done = tw.finish()
    let ticks = 0
    while (last().length < huge.length && ticks < 2 * Math.ceil(huge.length / MAX_REVEAL_CHARS)) {
      const before = last().length
      tick()
      ticks++
      expect(last().length - before).toBeLessThanOrEqual(MAX_REVEAL_CHARS)
    }
    expect(last()).toBe(huge)
    expect(shown.length).toBeGreaterThan(1)
    await done
  })

  it('stops at once: the text shown stays, nothing later is shown, no timer is left', async () => {
    const { tw, tick, shown, last } = writer()
    tw.push(TEXT.repeat(3))
    tick()
    const at = last()
    tw.push(TEXT.repeat(4))
    const done = tw.finish()
    tw.stop()
    await done
    expect(vi.getTimerCount()).toBe(0)
    tw.push(TEXT.repeat(5))
    tw.append('更多')
    for (let i = 0; i < 10; i++) tick()
    expect(last()).toBe(at)
    expect(shown.filter((s) => s.length > at.length)).toEqual([])
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('the finished text of a reply', () => {
  it.each([
    ['trimmed while its end still waits to be shown', 3],
    ['trimmed after it was all shown', 40],
  ])('%s goes on from the text shown, never from an empty one', async (_name, ticks) => {
    const { tw, tick, shown, last } = writer()
    const streamed = `${TEXT.repeat(20)}\n\n  `
    tw.push(streamed)
    for (let i = 0; i < ticks; i++) tick()
    tw.push(streamed.trim())
    const done = tw.finish()
    for (let i = 0; i < 40; i++) tick()
    await done
    expect(last()).toBe(streamed.trim())
    expect(shown.filter((s) => s === '')).toEqual([])
  })
})
