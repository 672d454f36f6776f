// @vitest-environment node
import { generateText, streamText, stepCountIs } from 'ai'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { setCoreDoor } from './core'
import { toError } from './errors'
import { createAIProvider, chatCompletionsBase } from './modelClient'
import { AIService } from './models'
import { nativeStreamTimeouts } from './nativeStream'
import { chat, FakeModelServer, textReply, type Reply } from './testing/fakeModelServer'
import { providersAt, serviceWith } from './testing/providerFixtures'
import { RecordingCore } from './testing/recordingCore'

let server: FakeModelServer
beforeEach(async () => {
  server = await new FakeModelServer().start()
  setCoreDoor(new RecordingCore({}, false))
})
afterEach(async () => {
  setCoreDoor(null)
  await server.stop()
})

const anthropicStream: Reply = {
  sse: [
    { event: 'message_start', data: { type: 'message_start', message: { id: 'msg_1', type: 'message', role: 'assistant', model: 'claude', content: [], stop_reason: null, usage: { input_tokens: 7, output_tokens: 1 } } } },
    { event: 'content_block_start', data: { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } } },
    { event: 'content_block_delta', data: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: '你好' } } },
    { event: 'content_block_stop', data: { type: 'content_block_stop', index: 0 } },
    { event: 'message_delta', data: { type: 'message_delta', delta: { stop_reason: 'end_turn' }, usage: { output_tokens: 2 } } },
    { event: 'message_stop', data: { type: 'message_stop' } },
  ],
  done: false,
}
const geminiStream: Reply = {
  sse: [{ data: { candidates: [{ content: { role: 'model', parts: [{ text: '你好' }] }, finishReason: 'STOP' }], usageMetadata: { promptTokenCount: 7, candidatesTokenCount: 2, totalTokenCount: 9 } } }],
  done: false,
}
const responsesStream: Reply = {
  sse: [
    { data: { type: 'response.created', response: { id: 'resp_1', created_at: 1, model: 'gpt-4.1', service_tier: null } } },
    { data: { type: 'response.output_item.added', output_index: 0, item: { type: 'message', id: 'm1' } } },
    { data: { type: 'response.output_text.delta', item_id: 'm1', delta: '你好', logprobs: [] } },
    { data: { type: 'response.output_item.done', output_index: 0, item: { type: 'message', id: 'm1' } } },
    { data: { type: 'response.completed', response: { incomplete_details: null, usage: { input_tokens: 7, output_tokens: 2 }, service_tier: null } } },
  ],
  done: false,
}

async function run(model: string, opts: { thinking?: boolean; budget?: number } = {}) {
  const { service } = serviceWith(providersAt(server.origin))
  const handle = await createAIProvider({ model, thinkingEnabled: opts.thinking, thinkingBudget: opts.budget }, service)
  const result = streamText({
    model: handle.model,
    system: '系统提示',
    messages: [{ role: 'user', content: '你好' }],
    providerOptions: handle.providerOptions as never,
    stopWhen: stepCountIs(1),
  })
  let text = ''
  try {
    for await (const part of result.fullStream) {
      if (part.type === 'error') throw part.error
      if (part.type === 'text-delta') text += part.text
    }
  } catch (error) {
    throw toError(error)
  }
  return { handle, text, usage: await result.totalUsage }
}

describe('round 1 on the wire, per provider kind', () => {
  const cases: Array<{
    model: string
    reply: Reply
    path: string
    auth: [string, string]
    body: (b: any) => void
    thinking?: boolean
    budget?: number
  }> = [
    {
      model: 'deepseek-v4-flash', reply: textReply('你好'), path: '/chat/completions', auth: ['authorization', 'Bearer key-deepseek'],
      body: (b) => {
        expect(b.model).toBe('deepseek-v4-flash')
        expect(b.messages[0]).toEqual({ role: 'system', content: '系统提示' })
        expect(b.stream).toBe(true)
        expect(b.stream_options).toEqual({ include_usage: true })
        expect(b.thinking).toBeUndefined()
      },
    },
    {
      model: 'deepseek-v4-pro', thinking: true, reply: textReply('你好'), path: '/chat/completions', auth: ['authorization', 'Bearer key-deepseek'],
      body: (b) => {
        expect(b.thinking).toEqual({ type: 'enabled' })
        expect(b.reasoning_effort).toBe('high')
      },
    },
    {
      model: 'qwen3-max', thinking: true, budget: 2048, reply: textReply('你好'), path: '/compatible-mode/v1/chat/completions',
      auth: ['authorization', 'Bearer key-qwen'],
      body: (b) => {
        expect(b.enable_thinking).toBe(true)
        expect(b.thinking_budget).toBe(2048)
        expect(b.stream_options).toEqual({ include_usage: true })
      },
    },
    {
      // Thinking asked of a model without the capability is dropped, budget included.
      model: 'llama3.2:3b', thinking: true, budget: 999, reply: textReply('你好'), path: '/v1/chat/completions',
      auth: ['authorization', 'Bearer ollama-local'],
      body: (b) => {
        expect(b.enable_thinking).toBeUndefined()
        expect(JSON.stringify(b)).not.toContain('999')
      },
    },
    {
      model: 'kimi-k2.6', thinking: true, budget: 512, reply: textReply('你好'), path: '/v1/chat/completions', auth: ['authorization', 'Bearer key-moonshot'],
      body: (b) => expect(b.thinking).toEqual({ type: 'enabled', budget_tokens: 512 }),
    },
    {
      model: 'gpt-4.1', reply: responsesStream, path: '/v1/responses', auth: ['authorization', 'Bearer key-openai'],
      body: (b) => {
        expect(b.model).toBe('gpt-4.1')
        expect(b.stream).toBe(true)
      },
    },
    {
      model: 'claude-3-5-haiku-latest', reply: anthropicStream, path: '/v1/messages', auth: ['x-api-key', 'key-anthropic'],
      body: (b) => {
        expect(b.system).toEqual([{ type: 'text', text: '系统提示' }])
        expect(b.stream).toBe(true)
      },
    },
    {
      model: 'gemini-2.5-flash', reply: geminiStream, path: '/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse',
      auth: ['x-goog-api-key', 'key-gemini'],
      body: (b) => expect(b.systemInstruction.parts[0].text).toBe('系统提示'),
    },
  ]

  it.each(cases)('$model', async (c) => {
    server.script(c.reply)
    const { text } = await run(c.model, { thinking: c.thinking, budget: c.budget })
    expect(text).toBe('你好')
    const [req] = server.requests
    expect(req!.method).toBe('POST')
    expect(req!.path).toBe(c.path)
    expect(req!.headers[c.auth[0]]).toBe(c.auth[1])
    c.body(req!.body)
  })
})

describe('resolution failures come before any traffic', () => {
  it.each([
    ['', '未指定 AI 模型'],
    ['no-such-model', '模型 no-such-model 未启用或未配置'],
    ['glm-4.6', '模型 glm-4.6 的 API 密钥未配置'],
  ])('%s', async (model, message) => {
    const { service } = serviceWith(providersAt(server.origin, { bigmodel: '   ' }))
    await expect(createAIProvider({ model }, service)).rejects.toThrow(message)
    expect(server.requests).toHaveLength(0)
  })
})

it('one /v1 on an Ollama base, whatever its ending', () => {
  for (const base of ['http://h:1', 'http://h:1/v1', 'http://h:1/v1/', 'http://h:1/v1/chat/completions', 'http://h:1/chat/completions/']) {
    expect(chatCompletionsBase(base, 'OLLAMA')).toBe('http://h:1/v1')
  }
  expect(chatCompletionsBase(' http://h:1/v4/chat/completions// ', 'ZHIPU')).toBe('http://h:1/v4')
})

describe('retries', () => {
  it('waits the service-given time on 429 and 503, then succeeds on the third attempt', async () => {
    server.script(
      { status: 429, headers: { 'retry-after-ms': '150' }, json: { error: { message: 'slow down' } } },
      { status: 503, headers: { 'retry-after': '0.3' }, json: { error: { message: 'busy' } } },
      textReply('好了'),
    )
    const { text } = await run('deepseek-v4-flash')
    expect(text).toBe('好了')
    const t = server.requests.map((r) => r.receivedAt)
    expect(t).toHaveLength(3)
    expect(t[1]! - t[0]!).toBeGreaterThanOrEqual(140)
    expect(t[2]! - t[1]!).toBeGreaterThanOrEqual(290)
  })

  it('waits 2 s by default and never retries a 400', async () => {
    server.script({ status: 500, json: { error: { message: 'oops' } } }, textReply('好了'))
    await run('deepseek-v4-flash')
    const [a, b] = server.requests
    expect(b!.receivedAt - a!.receivedAt).toBeGreaterThanOrEqual(1900)

    server.script({ status: 400, json: { error: { message: '参数错误' } } })
    await expect(run('deepseek-v4-flash')).rejects.toThrow('参数错误')
    expect(server.requests).toHaveLength(3)
  })
})

describe('the native stream path (Kimi inside the desktop shell)', () => {
  function shellWith(onStream: (core: RecordingCore, args: any) => void | Promise<void>) {
    const core = new RecordingCore({}, true)
    core.setRow('ai_chat_completion_stream', async (args) => {
      await onStream(core, args)
      return null
    })
    setCoreDoor(core)
    return core
  }
  const sse = (o: unknown) => `data: ${JSON.stringify(o)}\n\n`
  const delta = (content: string) => sse({ id: 'c', object: 'chat.completion.chunk', created: 1, model: 'k', choices: [{ index: 0, delta: { content }, finish_reason: null }] })
  const stop = sse({ id: 'c', object: 'chat.completion.chunk', created: 1, model: 'k', choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] })

  it('sends the rewritten body through the command and reads chunks split anywhere', async () => {
    const core = shellWith((core, a) => {
      const ev = (kind: string, extra: object = {}) =>
        core.emit('ai-chat-completion-stream', { requestId: a.requestId, kind, status: null, contentType: null, chunk: null, error: null, ...extra })
      core.emit('ai-chat-completion-stream', { requestId: 'someone-else', kind: 'error', error: 'not mine' })
      ev('start', { status: 200, contentType: 'text/event-stream' })
      const whole = delta('月之') + delta('暗面') + stop + 'data: [DONE]\n\n'
      const bytes = new TextEncoder().encode(whole)
      // Fragments cut through a multi-byte character's text and an event boundary.
      ev('chunk', { chunk: whole.slice(0, 7) })
      ev('chunk', { chunk: '' })
      ev('chunk', { chunk: whole.slice(7, 120) })
      ev('chunk', { chunk: whole.slice(120) })
      expect(bytes.length).toBeGreaterThan(120)
      ev('end')
    })
    const { text } = await run('kimi-k2.6', { thinking: true })
    expect(text).toBe('月之暗面')
    const call = core.calls.find((c) => c.cmd === 'ai_chat_completion_stream')!
    expect(call.args.requestId).toMatch(/^ai_chat_\d+_[0-9a-f-]{36}$/)
    expect(call.args.url).toBe(`${server.origin}/v1/chat/completions`)
    expect(call.args.apiKey).toBe('key-moonshot')
    expect(call.args.provider).toBe('KIMI')
    expect(call.args.body.thinking).toEqual({ type: 'enabled' })
    expect(call.args.body.stream).toBe(true)
    expect(server.requests).toHaveLength(0)
    expect(core.listenerCount('ai-chat-completion-stream')).toBe(0)
  })

  it('an error event after start breaks the stream; before start it fails the request', async () => {
    shellWith((core, a) => {
      core.emit('ai-chat-completion-stream', { requestId: a.requestId, kind: 'start', status: 200 })
      core.emit('ai-chat-completion-stream', { requestId: a.requestId, kind: 'chunk', chunk: delta('半句') })
      core.emit('ai-chat-completion-stream', { requestId: a.requestId, kind: 'error', error: 'AI 请求失败 (502): 上游断开' })
    })
    await expect(run('kimi-k2.5')).rejects.toThrow('AI 请求失败 (502): 上游断开')

    shellWith((core, a) => core.emit('ai-chat-completion-stream', { requestId: a.requestId, kind: 'error', error: null }))
    await expect(run('kimi-k2.5')).rejects.toThrow('AI 流式请求失败')
  })

  it('an upstream error status arrives as a normalised JSON body and becomes the error text', async () => {
    shellWith((core, a) => {
      const ev = (kind: string, extra: object = {}) =>
        core.emit('ai-chat-completion-stream', { requestId: a.requestId, kind, status: null, contentType: null, chunk: null, error: null, ...extra })
      ev('start', { status: 401, contentType: 'application/json' })
      ev('chunk', { chunk: JSON.stringify({ error: { message: 'AI 请求失败 (401): Invalid Authentication', type: 'upstream_error' } }) })
      ev('end')
    })
    await expect(run('kimi-k2.5')).rejects.toThrow('AI 请求失败 (401): Invalid Authentication')
  })

  describe('a call that wants one answer (connection test, planner, summaries) takes the one-answer command', () => {
    // The core's two commands, carried to the fake service as the core carries them: the
    // streaming one forces "stream": true, the other sends the body as it is.
    function bridgedShell() {
      const core = new RecordingCore({}, true)
      const post = (a: any, body: unknown) =>
        fetch(a.url, { method: 'POST', headers: { authorization: `Bearer ${a.apiKey}`, 'content-type': 'application/json' }, body: JSON.stringify(body) })
      core.setRow('ai_chat_completion_request', async (a) => {
        const r = await post(a, a.body)
        return { status: r.status, body: await r.text(), contentType: r.headers.get('content-type') }
      })
      core.setRow('ai_chat_completion_stream', async (a) => {
        const r = await post(a, { ...a.body, stream: true })
        const ev = (kind: string, extra: object = {}) =>
          core.emit('ai-chat-completion-stream', { requestId: a.requestId, kind, status: null, contentType: null, chunk: null, error: null, ...extra })
        ev('start', { status: r.status, contentType: r.headers.get('content-type') })
        ev('chunk', { chunk: await r.text() })
        ev('end')
        return null
      })
      setCoreDoor(core)
      return core
    }
    const completion = (content: string) => ({ json: { id: 'x', object: 'chat.completion', created: 1, model: 'kimi-k2.5', choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }], usage: { prompt_tokens: 5, completion_tokens: 4, total_tokens: 9 } } })
    // Kimi-like: an event stream exactly when the body asks for one.
    const kimiLike = (content: string): Reply => ({ choose: (b) => (b?.stream === true ? textReply(content) : completion(content)) })

    it.each<[string, Reply]>([
      ['a service that streams only when asked', kimiLike('连接测试成功')],
      ['a service that streams anyway', { sse: [chat.text('连接'), chat.text('测试成功'), chat.finish('stop', { prompt_tokens: 5, completion_tokens: 4, total_tokens: 9 })] }],
    ])('%s: the connection test passes', async (_what, reply) => {
      const core = bridgedShell()
      server.script(reply)
      const { service, store } = serviceWith(providersAt(server.origin))
      const r = await new AIService(async () => store, service).testConnection('kimi-k2.5')
      expect(r.text).toBe('连接测试成功')
      expect(core.calls.map((c) => c.cmd)).toEqual(['ai_chat_completion_request'])
      expect(server.requests[0]!.body.stream).not.toBe(true)
      expect(server.requests[0]!.headers.authorization).toBe('Bearer key-moonshot')
    })

    it('a streamed turn still streams; a refusal of the one-answer call is the service\'s text', async () => {
      const core = bridgedShell()
      server.script(kimiLike('月之暗面'))
      expect((await run('kimi-k2.5')).text).toBe('月之暗面')
      expect(core.calls.map((c) => c.cmd)).toEqual(['ai_chat_completion_stream'])

      server.script({ status: 401, json: { error: { message: '无效的 API Key' } } })
      const { service } = serviceWith(providersAt(server.origin))
      const handle = await createAIProvider({ model: 'kimi-k2.5' }, service)
      await expect(generateText({ model: handle.model, prompt: '你好', maxRetries: 0 })).rejects.toThrow('无效的 API Key')
    })
  })

  it('a refused command and a silent service become errors', async () => {
    const core = shellWith(() => {
      throw new Error('不允许通过代理请求该 AI API 地址: http://x')
    })
    await expect(run('kimi-k2.5')).rejects.toThrow('不允许通过代理请求该 AI API 地址')
    expect(core.listenerCount('ai-chat-completion-stream')).toBe(0)

    const saved = { ...nativeStreamTimeouts }
    try {
      nativeStreamTimeouts.firstResponseMs = 30
      shellWith(() => new Promise(() => {}))
      await expect(run('kimi-k2.5')).rejects.toThrow('KIMI 流式请求没有收到响应，请检查接口地址、网络连接或 API Key')

      nativeStreamTimeouts.idleMs = 30
      shellWith((core, a) => core.emit('ai-chat-completion-stream', { requestId: a.requestId, kind: 'start', status: 200 }))
      await expect(run('kimi-k2.5')).rejects.toThrow('KIMI 流式请求长时间没有返回新数据，请检查模型、接口地址或 API Key')
    } finally {
      Object.assign(nativeStreamTimeouts, saved)
    }
  })
})
