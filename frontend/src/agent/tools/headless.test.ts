import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { AgentEvent } from '../events'
import { aiToolRegistry } from '../registry'
import { chat, FakeModelServer, textReply, toolReply, type Reply } from '../testing/fakeModelServer'
import { providersAt, serviceWith } from '../testing/providerFixtures'
import { registerBuiltinAiTools } from './builtin'
import { UNATTENDED_RUN_TOOL_NAMES } from '../catalog'
import { SELECTED_MODEL_KEY, startAgentRun, unattendedToolAllowed, type AgentRunInput } from './headless'
import { SESSIONS_STORAGE_KEY, useAgentSessionStore, type AgentMessage, type AgentSession } from './sessions'

const debugLines = vi.spyOn(console, 'debug').mockImplementation(() => {})
vi.spyOn(console, 'warn').mockImplementation(() => {})
registerBuiltinAiTools()

let server: FakeModelServer
beforeEach(async () => {
  localStorage.clear()
  setActivePinia(createPinia())
  server = await new FakeModelServer().start()
})
afterEach(async () => {
  aiToolRegistry.unregisterByPrefix('mcp__')
  await server.stop()
})

function start(input: Partial<AgentRunInput>, ...replies: Reply[]) {
  server.script(...replies)
  const events: AgentEvent[] = []
  const { service } = serviceWith(providersAt(server.origin))
  const run = startAgentRun({ requestText: '帮我处理', providerService: service, onEvent: (e) => events.push(e), ...input })
  return { run, events }
}

const stored = (): AgentSession[] => JSON.parse(localStorage.getItem(SESSIONS_STORAGE_KEY) ?? '[]')
const storedAssistant = (id: string) => stored().find((s) => s.id === id)?.messages.at(-1)
const offeredTools = (i: number): string[] => (server.requests[i]!.body.tools ?? []).map((t: any) => t.function.name)

describe('a headless run', () => {
  it('logs the first text, tool event and tool result of each round with the round\'s timing', async () => {
    debugLines.mockClear()
    const { run } = start({}, toolReply('c1', 'get_writing_style', {}), textReply('好'))
    await run.promise
    const events = debugLines.mock.calls.filter((c) => c[0] === '[CreationAgent][stream-timing]').map((c) => c[1] as Record<string, unknown>)
    const round = (n: number) => events.filter((e) => e.round === n).map((e) => e.event)
    expect(round(1)).toEqual(['streamText_start', 'first_tool_event', 'first_tool_result', 'streamText_finish'])
    expect(round(2)).toEqual(['streamText_start', 'first_text_delta', 'streamText_finish'])
    expect(events.find((e) => e.event === 'first_tool_event')).toMatchObject({ toolName: 'get_writing_style', model: expect.any(String), forceFinal: false })
    expect(events.find((e) => e.event === 'first_tool_result')).toMatchObject({ toolName: 'get_writing_style', failed: expect.any(Boolean) })
    expect(events.find((e) => e.event === 'first_text_delta')).toMatchObject({ sawToolCallBeforeText: false, deltaChars: 1 })
  })

  it('a hub task decides freshness on its own prompt, not on the hub\'s wording around it', async () => {
    // A channel's wording around the task (the hub's speaks of 报告); the task only of today.
    const hubTurnText = (row: { title: string; prompt: string }) =>
      `【Hub 后台任务】${row.title}\n\n**注意：这是系统自动触发的定时任务。**\n\n${row.prompt}\n\n请按这个定时任务要求完成最终交付；如果是长文、方案、报告或研究整理，应生成 Artifact。`
    const prompt = '总结一下我今天的待办'
    const { run } = start({ requestText: hubTurnText({ title: '每日待办', prompt }), ownText: prompt, webSearchEnabled: false }, textReply('今天有三件事。'))
    const message = await run.promise
    expect(message).toMatchObject({ status: 'ready', content: '今天有三件事。' })
    expect(server.requests).toHaveLength(1)
    // A task that does ask for fresh facts is still held to them.
    const fresh = start({ requestText: hubTurnText({ title: '早报', prompt: '整理今天的科技新闻' }), ownText: '整理今天的科技新闻', webSearchEnabled: false })
    expect((await fresh.run.promise).content).toContain('当前已禁止联网')
    expect(server.requests).toHaveLength(1)
  })

  it('creates its session and keeps it current while the answer streams', async () => {
    localStorage.setItem(SELECTED_MODEL_KEY, 'deepseek-v4-pro')
    const request = '请把这篇关于城市骑行的文章改写成适合公众号发布的版本，语气轻松一些谢谢'
    const seen: Array<[string, string, string]> = []
    const store = useAgentSessionStore()
    const { run } = start(
      {
        requestText: `  ${request}\n`,
        makeActive: true,
        onEvent: (e, h) => {
          if (e.type !== 'text_delta') return
          const live = store.sessions.find((s) => s.id === h.session.id)!
          seen.push([live.status, String(live.messages.at(-1)!.status), live.messages.at(-1)!.content])
        },
      },
      { sse: [chat.text('第一段'), { delayMs: 20 }, chat.text('，第二段'), chat.finish('stop', { prompt_tokens: 7, completion_tokens: 3 })] },
    )
    expect(run.session.title).toBe(request.slice(0, 28))
    expect(run.session.model).toBe('deepseek-v4-pro')
    expect(store.activeSessionId).toBe(run.session.id)
    expect(run.userMessage.id).toMatch(/^msg_user_\d+_[0-9a-z]{8}$/)
    expect(run.assistantMessage).toMatchObject({ role: 'assistant', status: 'thinking', content: '', prompt: request, reasoning: '', mood: '', savedPath: null, documentOutput: false, toolInvocations: [], suggestions: [] })
    expect(run.assistantMessage.createdAt).toBe(run.userMessage.createdAt + 1)
    expect(stored()[0]).toMatchObject({ id: run.session.id, status: 'running' })

    const message = await run.promise
    expect(seen).toEqual([['running', 'thinking', '第一段'], ['running', 'thinking', '第一段，第二段']])
    expect(message).toMatchObject({ status: 'ready', content: '第一段，第二段', usage: { inputTokens: 7, outputTokens: 3 } })
    expect(server.requests[0]!.body.model).toBe('deepseek-v4-pro')
    expect(stored()[0]).toMatchObject({ id: run.session.id, status: 'completed', messages: [{ role: 'user', content: request }, { status: 'ready', content: '第一段，第二段' }] })
  })

  it('new-session titles and the blank request', () => {
    expect(() => startAgentRun({ requestText: ' \n\t ' })).toThrow('Agent 请求不能为空')
    for (const [input, title] of [
      [{ requestText: 'a  b\n\nc' }, 'a b c'],
      [{ requestText: '短', title: '编辑器 Agent' }, '编辑器 Agent'],
    ] as const) {
      const { run } = start(input, textReply('好'))
      expect(run.session.title).toBe(title)
      run.cancel()
    }
  })

  it('on an existing session sends only the answered exchanges as history', async () => {
    const msg = (role: 'user' | 'assistant', content: string, status: AgentMessage['status'] = 'ready'): AgentMessage => ({ id: content, role, content, status, createdAt: 1 })
    const session: AgentSession = {
      id: 'creation_session_1_abcdefgh', title: '旧会话', status: 'completed', createdAt: 1, updatedAt: 1, model: 'deepseek-v4-flash',
      messages: [msg('user', '问一'), msg('assistant', '答一'), msg('user', '问二'), msg('assistant', '出错了', 'error'), msg('user', '问三'), msg('assistant', '答三')],
    }
    useAgentSessionStore().replaceSession(session)
    const { run } = start({ session, requestText: '问四' }, textReply('答四'))
    await run.promise
    const sent = server.requests[0]!.body.messages.filter((m: any) => m.role !== 'system').map((m: any) => m.content)
    expect(sent).toEqual(['问一', '答一', '问三', '答三', '问四'])
    expect(stored().find((s) => s.id === session.id)!.messages.map((m) => m.content)).toEqual(['问一', '答一', '问二', '出错了', '问三', '答三', '问四', '答四'])
  })

  it('a run nobody can answer (hub, chat) is offered only the unattended list; a caller who can approve gets the rest', async () => {
    aiToolRegistry.register({ name: 'mcp__fs__read_file', description: '读', scopes: ['agent'], inputSchema: { type: 'object', properties: {} }, execute: async () => ({ ok: true }) })
    const withHandler = start({ confirmToolCall: async () => true, webSearchEnabled: true }, textReply('好'))
    await withHandler.run.promise
    const without = start({ webSearchEnabled: true }, textReply('好'))
    await without.run.promise
    expect(offeredTools(0)).toEqual(expect.arrayContaining(['write_workspace_file', 'read_workspace_file', 'browser_navigate', 'open_in_editor']))
    expect(offeredTools(1).sort()).toEqual([...UNATTENDED_RUN_TOOL_NAMES].sort())
    for (const name of UNATTENDED_RUN_TOOL_NAMES) expect(unattendedToolAllowed(name)).toBe(true)
    for (const name of ['read_workspace_file', 'browser_navigate', 'browser_snapshot', 'open_in_editor', 'schedule_hub_task', 'delete_hub_task', 'mac_notes_create', 'mcp__fs__read_file', 'run_shell_command']) {
      expect(unattendedToolAllowed(name)).toBe(false)
    }
  })

  it('an empty allow-list offers no tool at all', async () => {
    const { run } = start({ confirmToolCall: async () => true, allowedTools: [] }, textReply('好'))
    await run.promise
    expect(server.requests[0]!.body.tools).toBeUndefined()
  })

  it.each<[string, Reply, string]>([
    ['a model error', { status: 401, json: { error: { message: 'Invalid API key' } } }, 'Invalid API key'],
    ['a broken stream', { sse: [chat.text('半句')], breakAfter: true }, ''],
  ])('%s ends the message in error and the session failed, without rejecting', async (_name, reply, text) => {
    const { run } = start({}, reply, reply, reply)
    const message = await run.promise
    expect(message.status).toBe('error')
    expect(message.content).not.toBe('')
    if (text) expect(message.content).toContain(text)
    expect(stored()[0]).toMatchObject({ status: 'failed', messages: [{}, { status: 'error', content: message.content }] })
  })

  it('cancelling while a tool runs marks the tool cancelled and says so', async () => {
    let toolStarted!: () => void
    const started = new Promise<void>((r) => (toolStarted = r))
    aiToolRegistry.register({
      name: 'mcp__fake__slow_answer', description: '慢', scopes: ['agent'], inputSchema: { type: 'object', properties: {} },
      execute: (_args, ctx) => {
        toolStarted()
        return new Promise((_resolve, reject) => ctx.signal!.addEventListener('abort', () => reject(ctx.signal!.reason)))
      },
    })
    const { run } = start({ confirmToolCall: async () => true }, toolReply('call_1', 'mcp__fake__slow_answer', {}))
    await started
    // The delayed save writes the running tool card without waiting for the end.
    await vi.waitFor(() => expect(storedAssistant(run.session.id)?.toolInvocations?.[0]?.state).toBe('input-available'), { timeout: 10000 })
    run.cancel()
    const message = await run.promise
    expect(message).toMatchObject({ status: 'ready', content: '已取消本次操作。' })
    expect(message.toolInvocations).toEqual([
      expect.objectContaining({ id: 'call_1', state: 'output-error', errorText: '已取消', output: { ok: false, error: 'CREATION_CANCELLED', message: '已取消' } }),
    ])
    expect(stored()[0]).toMatchObject({ status: 'cancelled', messages: [{}, { content: '已取消本次操作。' }] })
  })
})
