import { streamText, tool, type ToolSet } from 'ai'
import * as ai from 'ai'
import { MockLanguageModelV2, convertArrayToReadableStream } from 'ai/test'
import { z } from 'zod'
import { describe, expect, it, vi } from 'vitest'
import type { AgentEvent } from './events'
import { extractMood } from './mood'
import { runStreamingPass } from './streamingPass'

vi.spyOn(console, 'debug').mockImplementation(() => {})

// The tool sets each round hands the library.
const handed: Array<ToolSet | undefined> = []
vi.mock('ai', async (importOriginal) => {
  const real = await importOriginal<typeof ai>()
  return {
    ...real,
    streamText: (options: Parameters<typeof real.streamText>[0]) => {
      handed.push(options.tools)
      return real.streamText(options)
    },
  }
})

// A model whose whole answer is there at once, as when one network chunk carries every piece.
// With `call`, the answer ends in a call of the tool "note"; the next round answers plainly.
function modelOf(pieces: string[], call = false) {
  let round = 0
  const parts = () => [
    { type: 'stream-start', warnings: [] },
    { type: 'text-start', id: 't' },
    ...(round++ === 0 ? pieces : ['好']).map((delta) => ({ type: 'text-delta', id: 't', delta })),
    { type: 'text-end', id: 't' },
    ...(call && round === 1 ? [{ type: 'tool-call', toolCallId: 'c1', toolName: 'note', input: '{}' }] : []),
    { type: 'finish', finishReason: call && round === 1 ? 'tool-calls' : 'stop', usage: { inputTokens: 1, outputTokens: 1, totalTokens: 2 } },
  ]
  return new MockLanguageModelV2({ doStream: async () => ({ stream: convertArrayToReadableStream(parts() as never[]) }) })
}

function pass(pieces: string[], emit: (e: AgentEvent) => void, tools?: ToolSet) {
  return runStreamingPass({
    client: { modelId: 'mock', provider: 'mock', providerLabel: 'Mock', baseUrl: 'http://127.0.0.1', model: modelOf(pieces, Boolean(tools)), providerOptions: undefined, thinkingEnabled: false },
    system: () => '',
    messages: [{ role: 'user', content: 'hi' }],
    toolFactory: tools ? () => tools : null,
    plan: null,
    thinkingEnabled: false,
    signal: new AbortController().signal,
    emit,
  })
}

describe('a streaming pass', () => {
  it('reports each mood once, as the whole text so far has it, for texts cut anywhere', async () => {
    const texts = ['<mood> 平静 </mood>正文', '前言 <MOOD>开心</Mood> 后来 <mood>别的</mood>', '<mood>没有收尾', '正文 <b>x</b> 没有心情']
    for (const text of texts) {
      for (const size of [1, 2, 3, 7]) {
        const pieces = Array.from({ length: Math.ceil(text.length / size) }, (_, i) => text.slice(i * size, (i + 1) * size))
        const moods: string[] = []
        const deltas: string[] = []
        const result = await pass(pieces, (e) => {
          if (e.type === 'mood_detected') moods.push(e.mood)
          if (e.type === 'text_delta') deltas.push(e.delta)
        })
        expect(result.content).toBe(text)
        expect(deltas.join('')).toBe(text)
        const mood = extractMood(text)
        expect(moods, `${text} in pieces of ${size}`).toEqual(mood ? [mood] : [])
      }
    }
  })

  it('lets the page run its other tasks while it reads many pieces that are all there at once', async () => {
    const pieces = Array.from({ length: 20000 }, (_, i) => `第${i}段 `)
    let seen = 0
    let seenByTimer: number | null = null
    setTimeout(() => (seenByTimer = seen), 0)
    const result = await pass(pieces, (e) => {
      if (e.type === 'text_delta') seen++
    })
    expect(result.content).toBe(pieces.join(''))
    expect(seen).toBe(pieces.length)
    // The timer queued before the pass ran while the pass still had pieces to read.
    expect(seenByTimer).not.toBeNull()
    expect(seenByTimer!).toBeLessThan(pieces.length)
  }, 60000)

  it('lets the page run its other tasks while the pieces come in slowly parsed, without a free turn between them', async () => {
    // Each piece is ready only after 3 ms of parsing: gaps between the pieces, none a free turn.
    const pieces = Array.from({ length: 60 }, (_, i) => `第${i}段 `)
    let at = 0
    const parts = [
      { type: 'stream-start', warnings: [] },
      { type: 'text-start', id: 't' },
      ...pieces.map((delta) => ({ type: 'text-delta', id: 't', delta })),
      { type: 'text-end', id: 't' },
      { type: 'finish', finishReason: 'stop', usage: { inputTokens: 1, outputTokens: 1, totalTokens: 2 } },
    ]
    const stream = new ReadableStream({
      pull(controller) {
        const busyUntil = performance.now() + 3
        while (performance.now() < busyUntil);
        if (at < parts.length) controller.enqueue(parts[at++])
        else controller.close()
      },
    })
    const model = new MockLanguageModelV2({ doStream: async () => ({ stream }) as never })
    let seen = 0
    let seenByTimer: number | null = null
    setTimeout(() => (seenByTimer = seen), 0)
    const result = await runStreamingPass({
      client: { modelId: 'mock', provider: 'mock', providerLabel: 'Mock', baseUrl: 'http://127.0.0.1', model, providerOptions: undefined, thinkingEnabled: false },
      system: () => '',
      messages: [{ role: 'user', content: 'hi' }],
      toolFactory: null,
      plan: null,
      thinkingEnabled: false,
      signal: new AbortController().signal,
      emit: (e) => {
        if (e.type === 'text_delta') seen++
      },
    })
    expect(result.content).toBe(pieces.join(''))
    expect(seenByTimer).not.toBeNull()
    expect(seenByTimer!).toBeLessThan(pieces.length)
  })

  it('goes over the pieces of a round once: its finish, usage and messages come with its end', async () => {
    const pieces = Array.from({ length: 2000 }, (_, i) => `第${i}段 `)
    const read = vi.spyOn(ReadableStreamDefaultReader.prototype, 'read')
    // Until no more reads come in (what an earlier reading set going is over).
    const quiet = async () => {
      for (let turns = 0; turns < 3; ) {
        const before = read.mock.calls.length
        await new Promise((resolve) => setTimeout(resolve, 0))
        turns = read.mock.calls.length === before ? turns + 1 : 0
      }
    }
    // The reads of a reading and of whatever it set going.
    const reads = async (go: () => Promise<unknown>) => {
      await quiet()
      read.mockClear()
      await go()
      await quiet()
      return read.mock.calls.length
    }
    try {
      // The library's own chain reads each piece a few times on its way: the least a reader of it costs.
      const once = await reads(async () => {
        for await (const _ of streamText({ model: modelOf(pieces), prompt: 'hi' }).fullStream);
      })
      let result: Awaited<ReturnType<typeof pass>> | undefined
      const byPass = await reads(async () => (result = await pass(pieces, () => {})))
      expect(result!.content).toBe(pieces.join(''))
      expect(result!.usage).toMatchObject({ inputTokens: 1, outputTokens: 1 })
      expect(once).toBeGreaterThanOrEqual(pieces.length)
      expect(byPass).toBeLessThanOrEqual(once + 20)
    } finally {
      read.mockRestore()
    }
  }, 60000)

  it('starts a tool after the events of everything sent before its call, however long the text before it', async () => {
    const pieces = Array.from({ length: 20000 }, (_, i) => `第${i}段 `)
    const order: string[] = []
    const note = tool({ inputSchema: z.object({}), execute: async () => (order.push('execute'), { ok: true }) })
    await pass(pieces, (e) => {
      if (e.type === 'text_delta' && order.at(-1) !== 'text') order.push('text')
      if (e.type === 'tool_call_started') order.push('call')
    }, { note })
    expect(order).toEqual(['text', 'call', 'execute', 'text'])
  }, 60000)

  it('takes its tools back from the library once each round is over', async () => {
    // The page's engine never frees the library's streams of a round, nor what they were given:
    // a tool set left full would keep the tools' closures, and the turn they reach, for good.
    handed.length = 0
    let executed = 0
    const note = tool({ inputSchema: z.object({}), execute: async () => (executed++, { ok: true }) })
    const result = await pass(['先记下'], () => {}, { note })
    expect(executed).toBe(1)
    expect(result.content).toContain('好')
    expect(handed.length).toBeGreaterThanOrEqual(2)
    for (const tools of handed) expect(Object.keys(tools ?? {})).toEqual([])
  })
})
