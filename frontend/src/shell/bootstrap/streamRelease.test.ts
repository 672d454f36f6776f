// @vitest-environment node
// The engine's hold on streams as shell/testing/engineStreams models it.

import { describe, expect, it } from 'vitest'
import { collectGarbage, engineStreamClass } from '../testing/engineStreams'
import { installStreamRelease } from './streamRelease'

function engineWindow() {
  const held: unknown[] = []
  class EngineStream extends engineStreamClass(held) {
    static from() {
      return 'from'
    }
  }
  return { win: { ReadableStream: EngineStream as unknown as typeof ReadableStream } as { ReadableStream: typeof ReadableStream } & Record<symbol, unknown>, held }
}

type Ending = 'close' | 'error' | 'cancel'

/** A stream built the way the reply library builds its own: its source's functions reach the stream. */
async function libraryStream(Stream: typeof ReadableStream, ending: Ending, cancelled: string[]) {
  let controller!: ReadableStreamDefaultController<unknown>
  let stream: ReadableStream<unknown> | null = null
  stream = new Stream({
    start(c) {
      controller = c
    },
    cancel(reason) {
      cancelled.push(String(reason))
      void stream
    },
  })
  const reader = (stream as unknown as { inner: ReadableStream<unknown> }).inner.getReader()
  controller.enqueue('一')
  const first = await reader.read()
  if (ending === 'close') controller.close()
  else if (ending === 'error') controller.error(new Error('断了'))
  else await reader.cancel('不要了')
  const last = await reader.read().catch((e: Error) => ({ done: true, value: e.message }))
  reader.releaseLock()
  return { first: first.value, last, held: new WeakRef(stream) }
}

describe('streams built in the page', () => {
  it.each(['close', 'error', 'cancel'] as const)('are freed once over (ended by %s), where the engine alone keeps them', async (ending) => {
    const plain = engineWindow()
    const kept = await libraryStream(plain.win.ReadableStream, ending, [])
    const released = engineWindow()
    installStreamRelease(released.win)
    const cancelled: string[] = []
    const freed = await libraryStream(released.win.ReadableStream, ending, cancelled)
    expect(freed.first).toBe('一')
    expect(freed.last).toEqual(ending === 'error' ? { done: true, value: '断了' } : { done: true, value: undefined })
    expect(cancelled).toEqual(ending === 'cancel' ? ['不要了'] : [])
    await collectGarbage()
    expect(kept.held.deref()).toBeDefined()
    expect(freed.held.deref()).toBeUndefined()
  })

  it('still feed what a pulling source gives, and keep their type, statics and subclasses', async () => {
    const { win } = engineWindow()
    const Native = win.ReadableStream
    installStreamRelease(win)
    installStreamRelease(win)
    let n = 0
    const stream = new win.ReadableStream({
      pull(c) {
        if (++n <= 2) c.enqueue(n)
        else c.close()
      },
    }) as unknown as { inner: ReadableStream<number> }
    const got: number[] = []
    for (const reader = stream.inner.getReader(); ; ) {
      const r = await reader.read()
      if (r.done) break
      got.push(r.value)
    }
    expect(got).toEqual([1, 2])
    expect(stream).toBeInstanceOf(win.ReadableStream)
    expect(stream).toBeInstanceOf(Native)
    expect((win.ReadableStream as unknown as { from(): string }).from()).toBe('from')
    class Own extends win.ReadableStream<unknown> {}
    expect(new Own()).toBeInstanceOf(Own)
    expect(() => (win.ReadableStream as unknown as () => unknown)()).toThrow(TypeError)
  })
})
