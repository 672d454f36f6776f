// @vitest-environment node
// The page's engine never frees a stream whose source's functions can still reach the stream (or
// the response around it), nor anything those functions reach (see shell/testing/engineStreams):
// a streamed answer must leave nothing behind once it is read.

import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { collectGarbage, engineStreamClass } from '../shell/testing/engineStreams'
import { setCoreDoor } from './core'
import { AI_STREAM_COMMAND, AI_STREAM_EVENT, nativeStreamFetch } from './nativeStream'
import { RecordingCore } from './testing/recordingCore'

const NativeStream = globalThis.ReadableStream
const NativeResponse = globalThis.Response
const engineHeld: unknown[] = []
const EngineStream = engineStreamClass(engineHeld)
type EngineStream = InstanceType<typeof EngineStream>

class EngineResponse {
  readonly ok: boolean
  readonly headers: Headers
  constructor(
    readonly body: EngineStream,
    init: { status: number; headers: Record<string, string> },
  ) {
    this.ok = init.status < 400
    this.headers = new Headers(init.headers)
  }
}

let core: RecordingCore
beforeEach(() => {
  engineHeld.length = 0
  globalThis.ReadableStream = EngineStream as unknown as typeof ReadableStream
  globalThis.Response = EngineResponse as unknown as typeof Response
  core = new RecordingCore({
    [AI_STREAM_COMMAND]: ({ requestId }: { requestId: string }) => {
      const event = (kind: string, extra: object = {}) => core.emit(AI_STREAM_EVENT, { requestId, kind, status: 200, contentType: 'text/event-stream', chunk: null, error: null, ...extra })
      setTimeout(() => {
        event('start')
        event('chunk', { chunk: 'data: {"choices":[{"delta":{"content":"你好"}}]}\n\n' })
        event(outcome)
      }, 0)
      return null
    },
  })
  setCoreDoor(core)
})
afterEach(() => {
  globalThis.ReadableStream = NativeStream
  globalThis.Response = NativeResponse
  setCoreDoor(null)
  engineHeld.length = 0
})

let outcome: 'end' | 'error' = 'end'

/** Runs one streamed request to its end; answers a weak hold of the stream the response had. */
async function streamOnce(): Promise<WeakRef<object>> {
  const fetch = nativeStreamFetch({ kind: 'openai', apiKey: 'sk-test' })
  const response = (await fetch('https://model.example/v1/chat/completions', { method: 'POST', body: JSON.stringify({ stream: true }) })) as unknown as EngineResponse
  const reader = response.body.inner.getReader()
  for (;;) {
    const read = await reader.read().catch(() => ({ done: true }))
    if (read.done) break
  }
  reader.releaseLock()
  return new WeakRef(response.body)
}

describe('a streamed answer read to its end', () => {
  it.each(['end', 'error'] as const)('leaves its stream free to be collected (the stream ends with "%s")', async (how) => {
    outcome = how
    const held = await streamOnce()
    expect(engineHeld).toHaveLength(1)
    await collectGarbage()
    expect(held.deref()).toBeUndefined()
  })
})
