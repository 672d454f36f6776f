// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { toolRetry } from '../confirmation'
import { setCoreDoor } from '../core'
import type { AgentEvent } from '../events'
import { runCreationAgent, type RunInput } from '../loop'
import { FORCE_FINAL_INSTRUCTION } from '../streamingPass'
import { chat, FakeModelServer, textReply, toolReply, type Reply } from '../testing/fakeModelServer'
import { providersAt, serviceWith } from '../testing/providerFixtures'
import { RecordingCore } from '../testing/recordingCore'
import { registerBuiltinAiTools } from './builtin'
import { registerMcpTools } from './mcp'
import { aiToolRegistry } from '../registry'

vi.spyOn(console, 'debug').mockImplementation(() => {})
vi.spyOn(console, 'warn').mockImplementation(() => {})

let server: FakeModelServer
let core: RecordingCore
let files: Map<string, string>

registerBuiltinAiTools()

beforeEach(async () => {
  server = await new FakeModelServer().start()
  files = new Map()
  core = new RecordingCore({
    workspace_write_file: ({ relativePath, content }) => {
      files.set(relativePath, content)
      return { path: relativePath, bytesWritten: content.length }
    },
    workspace_read_file: ({ relativePath }) => {
      if (!files.has(relativePath)) throw new Error('文件不存在')
      return { path: relativePath, content: files.get(relativePath) }
    },
    memory_read_file: () => ({ path: '/m/profile.md', content: '喜欢短句', exists: true }),
  })
  setCoreDoor(core)
})
afterEach(async () => {
  setCoreDoor(null)
  aiToolRegistry.unregisterByPrefix('mcp__')
  await server.stop()
})

async function run(input: Partial<RunInput>, ...replies: Reply[]) {
  server.script(...replies)
  const events: AgentEvent[] = []
  const { service } = serviceWith(providersAt(server.origin))
  const promise = runCreationAgent({ model: 'deepseek-v4-flash', requestText: '帮我处理', providerService: service, ...input }, (e) => events.push(e))
  return { promise, events }
}

const kinds = (events: AgentEvent[]) =>
  events.map((e) => (e.type === 'tool_call_started' || e.type === 'tool_call_finished' ? `${e.type}:${e.invocation.state}` : e.type))
const bodyOf = (i: number) => server.requests[i]!.body

describe('a tool-call round trip', () => {
  it('asks, writes, feeds the exact tool message back, and joins round texts with a blank line', async () => {
    const asked: string[] = []
    const { promise, events } = await run(
      { confirmToolCall: async (tool) => (asked.push(tool.name), true), sessionId: 's1' },
      toolReply('call_1', 'write_workspace_file', { path: 'notes/a.md', content: '# 标题\n正文' }, '我先写文件。'),
      textReply('# 完成\n已写入。'),
    )
    const result = await promise
    expect(result.content).toBe('我先写文件。\n\n# 完成\n已写入。')
    expect(files.get('notes/a.md')).toBe('# 标题\n正文')
    expect(asked).toEqual(['write_workspace_file'])
    expect(kinds(events)).toEqual([
      'step_started', 'text_delta',
      'tool_call_started:input-streaming', 'tool_call_started:input-streaming', 'tool_call_started:input-available',
      'confirmation_required', 'tool_call_finished:output-available',
      'text_delta', 'done',
    ])
    const confirm = events.find((e) => e.type === 'confirmation_required')!
    expect(confirm).toMatchObject({ toolName: 'write_workspace_file', title: 'write_workspace_file', input: { path: 'notes/a.md', content: '# 标题\n正文' } })
    expect((confirm as { confirmationId: string }).confirmationId).toMatch(/^write_workspace_file_\d+$/)
    expect(events.at(-1)).toEqual({ type: 'done', sessionId: 's1', content: result.content, usage: { inputTokens: 30, outputTokens: 13 } })

    const second = bodyOf(1).messages
    const assistant = second.find((m: any) => m.role === 'assistant')
    expect(assistant.tool_calls).toEqual([
      { id: 'call_1', type: 'function', function: { name: 'write_workspace_file', arguments: JSON.stringify({ path: 'notes/a.md', content: '# 标题\n正文' }) } },
    ])
    const toolMsg = second.find((m: any) => m.role === 'tool')
    expect(toolMsg.tool_call_id).toBe('call_1')
    const payload = { path: 'notes/a.md', bytesWritten: 7 }
    expect(JSON.parse(toolMsg.content)).toEqual({ ok: true, data: payload, displayText: JSON.stringify(payload, null, 2) })
    const offered = bodyOf(0).tools.map((t: any) => t.function.name)
    expect(offered).toEqual(expect.arrayContaining(['write_workspace_file', 'read_workspace_file', 'get_user_profile']))
    expect(bodyOf(0).tools.find((t: any) => t.function.name === 'write_workspace_file').function.parameters.required).toEqual(['path', 'content'])
  })

  it('refusal and a run without a handler: the tool does not run and the model is told', async () => {
    for (const confirmToolCall of [async () => false, undefined]) {
      server.requests.length = 0
      const { promise, events } = await run({ confirmToolCall }, toolReply('c', 'write_workspace_file', { path: 'x.md', content: 'x' }), textReply('好的'))
      await promise
      const finished = events.find((e) => e.type === 'tool_call_finished') as Extract<AgentEvent, { type: 'tool_call_finished' }>
      expect(finished.invocation).toMatchObject({ state: 'output-error', errorText: '用户已拒绝执行工具 write_workspace_file' })
      expect(JSON.parse(bodyOf(1).messages.find((m: any) => m.role === 'tool').content)).toEqual({ ok: false, error: '用户已拒绝执行工具 write_workspace_file' })
    }
    expect(core.commands()).not.toContain('workspace_write_file')
  })

  it('rejects input against the schema before the tool runs', async () => {
    const { promise, events } = await run({}, toolReply('c', 'read_workspace_file', { maxChars: 10 }), textReply('好的'))
    await promise
    const finished = events.find((e) => e.type === 'tool_call_finished') as Extract<AgentEvent, { type: 'tool_call_finished' }>
    expect(finished.invocation.state).toBe('output-error')
    expect(finished.invocation.errorText).toContain('path 为必填项')
    expect(core.commands()).toEqual([])
  })

  it('a tool the run does not offer and input that is not JSON show Chinese on the tool card; the model hears the library', async () => {
    const { promise, events } = await run(
      { allowedTools: ['read_workspace_file'] },
      { sse: [chat.toolCall(0, 'c1', 'no_such_tool', '{}'), chat.toolCall(1, 'c2', 'read_workspace_file', '{"path": '), chat.finish('tool_calls')] },
      textReply('好的'),
    )
    await promise
    const cards = events.filter((e) => e.type === 'tool_call_finished').map((e) => (e as Extract<AgentEvent, { type: 'tool_call_finished' }>).invocation)
    expect(cards.map((c) => [c.name, c.state, c.errorText])).toEqual([
      ['no_such_tool', 'output-error', '模型调用了本次不可用的工具 no_such_tool'],
      ['read_workspace_file', 'output-error', '模型给工具 read_workspace_file 的参数不是有效的 JSON'],
    ])
    expect(JSON.stringify(bodyOf(1).messages)).toContain("Model tried to call unavailable tool 'no_such_tool'")
    expect(core.commands()).toEqual([])
  })

  it('retries a failing read-only tool once', async () => {
    toolRetry.delayMs = 10
    let n = 0
    core.setRow('workspace_read_file', () => {
      if (++n === 1) throw new Error('忙')
      return { path: 'a.md', content: '内容' }
    })
    try {
      const { promise } = await run({}, toolReply('c', 'read_workspace_file', { path: 'a.md' }), textReply('读到了'))
      await promise
    } finally {
      toolRetry.delayMs = 2000
    }
    expect(core.commands()).toEqual(['workspace_read_file', 'workspace_read_file'])
    expect(JSON.parse(bodyOf(1).messages.find((m: any) => m.role === 'tool').content).ok).toBe(true)
  })
})

describe('rounds', () => {
  it('after 8 tool rounds the ninth call has no tools and the closing instruction', async () => {
    const replies = Array.from({ length: 8 }, (_, i) => toolReply(`c${i}`, 'get_user_profile', {}, `第${i + 1}轮`))
    const { promise, events } = await run({}, ...replies, textReply('总结'))
    const { content } = await promise
    expect(server.requests).toHaveLength(9)
    for (let i = 0; i < 8; i++) expect(bodyOf(i).tools.length).toBeGreaterThan(0)
    expect(bodyOf(8).tools).toBeUndefined()
    expect(bodyOf(8).messages[0].content.endsWith(`\n\n${FORCE_FINAL_INSTRUCTION}`)).toBe(true)
    expect(events.filter((e) => e.type === 'step_started').map((e) => (e as { step: string }).step)).toEqual(['agent', 'final_answer'])
    expect(content.startsWith('第1轮\n\n第2轮')).toBe(true)
    expect(content.endsWith('第8轮\n\n总结')).toBe(true)
  })

  it('a WeChat request gets 12 rounds', async () => {
    const replies = Array.from({ length: 12 }, (_, i) => toolReply(`c${i}`, 'get_user_profile', {}))
    const { promise } = await run({ requestText: '写一篇公众号文章' }, ...replies, textReply('好'))
    await promise
    expect(server.requests).toHaveLength(13)
    expect(bodyOf(12).tools).toBeUndefined()
  })

  it('forces the named tool in the first round only', async () => {
    const { promise } = await run({ forcedToolName: 'get_user_profile' }, toolReply('c', 'get_user_profile', {}), textReply('好'))
    await promise
    expect(bodyOf(0).tool_choice).toEqual({ type: 'function', function: { name: 'get_user_profile' } })
    expect(bodyOf(1).tool_choice).not.toEqual(bodyOf(0).tool_choice)
  })
})

describe('streaming', () => {
  it('forwards deltas as they arrive, reports the mood and strips it from the answer', async () => {
    const { promise, events } = await run(
      {},
      { sse: [chat.text('<mood>Vibe: 好奇</mood>\n'), { delayMs: 30 }, chat.text('第一句，'), { delayMs: 30 }, chat.text('第二句。'), chat.finish('stop', { prompt_tokens: 3, completion_tokens: 4, prompt_tokens_details: { cached_tokens: 2 } })] },
    )
    const { content, usage } = await promise
    const deltas = events.filter((e) => e.type === 'text_delta') as Array<Extract<AgentEvent, { type: 'text_delta' }>>
    // "</mood>" starts with "<", so it waits for the next text before it is shown.
    expect(deltas.map((d) => d.delta)).toEqual(['<mood>Vibe: 好奇', '</mood>\n第一句，第二句。'])
    expect(deltas.at(-1)!.full).toBe('<mood>Vibe: 好奇</mood>\n第一句，第二句。')
    expect(events.filter((e) => e.type === 'mood_detected')).toEqual([{ type: 'mood_detected', mood: 'Vibe: 好奇' }])
    expect(content).toBe('第一句，第二句。')
    expect(usage).toEqual({ inputTokens: 3, outputTokens: 4, cacheReadTokens: 2 })
  })

  it('DSML markup in the text runs the call and returns the results as a message', async () => {
    const markup = '<｜DSML｜function_calls><｜DSML｜invoke name="get_user_profile"></｜DSML｜invoke></｜DSML｜function_calls>'
    const { promise } = await run({}, { sse: [chat.text('看看画像'), chat.text(markup.slice(0, 20)), chat.text(markup.slice(20)), chat.finish('stop')] }, textReply('画像读完'))
    const { content } = await promise
    expect(content).toBe('看看画像\n\n画像读完')
    const msgs = bodyOf(1).messages
    expect(msgs.at(-2)).toMatchObject({ role: 'assistant', content: '看看画像' })
    expect(msgs.at(-1).role).toBe('user')
    expect(msgs.at(-1).content).toContain('# 工具结果 1: get_user_profile')
    expect(msgs.at(-1).content).toContain('喜欢短句')
  })

  it('thinking: reasoning deltas are reported and sent back with the assistant turn', async () => {
    const { promise, events } = await run(
      { thinkingEnabled: true },
      { sse: [chat.reasoning('想一想'), chat.toolCall(0, 'c', 'get_user_profile', '{}'), chat.finish('tool_calls', { prompt_tokens: 1, completion_tokens: 1, completion_tokens_details: { reasoning_tokens: 5 } })] },
      textReply('好'),
    )
    const { usage } = await promise
    expect(events.filter((e) => e.type === 'reasoning_delta')).toEqual([{ type: 'reasoning_delta', delta: '想一想', full: '想一想' }])
    expect(bodyOf(0).thinking).toEqual({ type: 'enabled' })
    expect(bodyOf(1).messages.find((m: any) => m.role === 'assistant').reasoning_content).toBe('想一想')
    expect(usage!.reasoningTokens).toBe(5)
  })

  it('tools installed during a run are offered from the next round when the allow-list holds install_mcp_server', async () => {
    aiToolRegistry.register({
      name: 'install_mcp_server', description: '安装', scopes: ['agent'], inputSchema: { type: 'object', properties: {} }, confirmationLevel: 'force-confirm',
      execute: async () => (registerMcpTools([{ serverId: 'notes', serverName: 'Notes', name: 'search' }]), { ok: true }),
    })
    try {
      const { promise } = await run(
        { allowedTools: ['install_mcp_server'], confirmToolCall: async () => true },
        toolReply('c', 'install_mcp_server', {}),
        textReply('装好了'),
      )
      await promise
      expect(bodyOf(0).tools.map((t: any) => t.function.name)).toEqual(['install_mcp_server'])
      expect(bodyOf(1).tools.map((t: any) => t.function.name)).toEqual(['install_mcp_server', 'mcp__notes__search'])
    } finally {
      aiToolRegistry.unregister('install_mcp_server')
    }
  })
})

describe('failures', () => {
  it('cancellation closes the socket and rejects with CREATION_CANCELLED', async () => {
    let cancel!: () => void
    const { promise, events } = await run(
      { registerCancelHandler: (c) => (cancel = c) },
      { sse: [chat.text('开始'), { delayMs: 60_000 }, chat.text('不会到达')] },
    )
    await vi.waitFor(() => expect(events.some((e) => e.type === 'text_delta')).toBe(true))
    cancel()
    await expect(promise).rejects.toMatchObject({ message: 'CREATION_CANCELLED', code: 'CREATION_CANCELLED' })
    await server.requests[0]!.closed
    expect(events.at(-1)!.type).toBe('error')
  })

  it('cancelling while a confirmation waits ends the run at once, the tool unrun', async () => {
    let cancel!: () => void
    const { promise, events } = await run(
      { registerCancelHandler: (c) => (cancel = c), confirmToolCall: () => new Promise(() => {}) },
      toolReply('c', 'write_workspace_file', { path: 'x.md', content: 'x' }),
    )
    await vi.waitFor(() => expect(events.some((e) => e.type === 'confirmation_required')).toBe(true))
    cancel()
    await expect(promise).rejects.toMatchObject({ code: 'CREATION_CANCELLED' })
    expect(core.commands()).toEqual([])
    expect(server.requests).toHaveLength(1)
  })

  it('a caller signal aborted before the start ends the run with its reason', async () => {
    const ac = new AbortController()
    ac.abort(new Error('gone'))
    const { promise } = await run({ abortSignal: ac.signal })
    await expect(promise).rejects.toThrow('gone')
    expect(server.requests).toHaveLength(0)
  })

  it.each<[string, Reply, RegExp]>([
    ['an error status', { status: 401, json: { error: { message: 'Authentication Fails (invalid key)' } } }, /^DeepSeek 返回错误（127\.0\.0\.1:\d+，HTTP 401）：Authentication Fails \(invalid key\)$/],
    // The pause lets the head and the first piece reach the client before the connection drops.
    ['a stream closed mid-way', { sse: [chat.text('半'), { delayMs: 100 }], breakAfter: true }, /^与 DeepSeek 的网络连接失败或中断（127\.0\.0\.1:\d+）$/],
  ])('%s fails the run with an error event', async (_, reply, text) => {
    const { promise, events } = await run({}, reply)
    const error = await promise.catch((e) => e)
    expect(error).toBeInstanceOf(Error)
    expect(error.message).toMatch(text)
    expect(events.at(-1)).toEqual({ type: 'error', error })
    expect(JSON.stringify(events)).not.toContain('key-deepseek')
  })
})
