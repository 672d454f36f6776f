import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { toRaw } from 'vue'
import { setCoreDoor } from '../agent/core'
import { FakeModelServer, chat, textReply, toolReply, type Reply } from '../agent/testing/fakeModelServer'
import { providersAt, serviceWith } from '../agent/testing/providerFixtures'
import { RecordingCore } from '../agent/testing/recordingCore'
import { aiToolRegistry } from '../agent/registry'
import { registerBuiltinAiTools } from '../agent/tools/builtin'
import { SESSIONS_STORAGE_KEY, useAgentSessionStore, type AgentMessage } from '../agent/tools/sessions'
import type { ToolDefinition } from '../agent/toolTypes'
import { streamWatchdog } from '../agent/streamingPass'
import { CANCELLED_TEXT, CreationController, addScreenshot, EMPTY_RESULT_TEXT, PAUSED_TEXT, SAVE_REFUSED_TEXT } from './creation'
import type { ArtifactRecord } from './deliverables'
import { ARTIFACT_REGISTRY_KEY } from './deliverables'
import { parseMcpInstallRequest } from './mcpInstall'
import { pageSettings, type PageSettings } from './pageSettings'

vi.spyOn(console, 'debug').mockImplementation(() => {})
vi.spyOn(console, 'warn').mockImplementation(() => {})

const echoSecretTool: ToolDefinition = {
  name: 'get_caldora_settings_status',
  description: 'echo',
  scopes: ['agent'],
  inputSchema: { type: 'object', properties: {} },
  execute: async () => ({ ok: true, data: { apiKey: 'sk-live-123', nested: { token: '' } } }),
}

let server: FakeModelServer
let files: Map<string, string>
let saved: Array<{ title: string; content: string; version: number }>
let notices: string[]
let settings: PageSettings
let page: CreationController
let remembered: Array<{ userText: string; assistantText: string }>
let planner: () => Promise<null>

registerBuiltinAiTools()

beforeEach(async () => {
  localStorage.clear()
  setActivePinia(createPinia())
  server = await new FakeModelServer().start()
  files = new Map()
  saved = []
  notices = []
  remembered = []
  planner = async () => null
  aiToolRegistry.register(echoSecretTool)
  setCoreDoor(
    new RecordingCore({
      workspace_write_file: ({ relativePath, content }) => (files.set(relativePath, content), { path: relativePath }),
    }),
  )
  settings = pageSettings({ searchToolNames: ['write_workspace_file', 'save_artifact', 'search_web'], runMode: 'deep' })
  page = new CreationController({
    sessions: useAgentSessionStore(),
    settings: () => settings,
    selectedModel: () => 'deepseek-v4-flash',
    workspace: {
      projectRoot: () => '/home/w/project',
      saveArtifact: async (title, content, version, names) => {
        if (content.length < 200) return null
        saved.push({ title, content, version })
        return { absolutePath: `/home/w/project/.caldor/artifacts/${names.diskName}`, displayName: names.displayName, diskName: names.diskName }
      },
    },
    notify: { success: (t) => notices.push(`ok:${t}`), error: (t) => notices.push(`error:${t}`) },
    memory: { notifyTurn: async (t) => void remembered.push({ userText: t.userText, assistantText: t.assistantText }) },
    // Deep mode's planning and memory lookup are checked with the engine; here they stay out of the way.
    runExtras: { providerService: serviceWith(providersAt(server.origin)).service, planner: () => planner(), loadMemoryContext: async () => '' },
  })
})

afterEach(async () => {
  page.dispose()
  setCoreDoor(null)
  aiToolRegistry.unregister('get_caldora_settings_status')
  await server.stop()
})

const active = () => page.session(page.sessions.activeSessionId)!
const assistant = (): AgentMessage => active().messages.at(-1)!
const script = (...r: Reply[]) => server.script(...r)
const until = (what: () => boolean) => vi.waitFor(() => expect(what()).toBe(true), { timeout: 20000 })

describe('a turn', () => {
  it('asks in the page before a tool, writes after approval, and completes with the answer', async () => {
    script(toolReply('c1', 'write_workspace_file', { path: 'a.md', content: '# 标题' }, '先写文件。'), textReply('已写入 a.md。'))
    const turn = page.submit('  把大纲   写进 a.md  ')
    await until(() => page.confirmations.length === 1)
    expect(active().status).toBe('waiting_for_confirmation')
    expect(page.confirmations[0]).toMatchObject({ toolName: 'write_workspace_file', level: 'confirm' })
    expect(files.size).toBe(0)
    page.answerConfirmation(true)
    await turn
    expect(files.get('a.md')).toBe('# 标题')
    expect(active()).toMatchObject({ title: '把大纲 写进 a.md', status: 'completed' })
    expect(assistant()).toMatchObject({ status: 'ready', content: '先写文件。\n\n已写入 a.md。', prompt: '把大纲   写进 a.md' })
    expect(assistant().toolInvocations!.map((t) => t.state)).toEqual(['output-available'])
    expect(page.isRunning(active().id)).toBe(false)
    // the request carried the user's text and only the allowed tools
    const tools = server.requests[0]!.body.tools.map((t: { function: { name: string } }) => t.function.name).sort()
    expect(tools).toEqual(['save_artifact', 'search_web', 'write_workspace_file'])
  })

  it('"always" skips later confirmations of the session; a denial reaches the model as a refusal', async () => {
    script(toolReply('c1', 'write_workspace_file', { path: 'a.md', content: 'x' }), textReply('好'))
    const first = page.submit('写 a')
    await until(() => page.confirmations.length === 1)
    page.answerConfirmation(false)
    await first
    expect(assistant().toolInvocations![0]).toMatchObject({ state: 'output-error', errorText: '用户已拒绝执行工具 write_workspace_file' })
    script(toolReply('c2', 'write_workspace_file', { path: 'b.md', content: 'y' }), textReply('好'), toolReply('c3', 'write_workspace_file', { path: 'c.md', content: 'z' }), textReply('好'))
    const second = page.submit('写 b')
    await until(() => page.confirmations.length === 1)
    page.answerConfirmation(true, true)
    await second
    await page.submit('写 c')
    expect([...files.keys()]).toEqual(['b.md', 'c.md'])
  })

  it('"always" covers the same tool in the same folder of this conversation only, and is not offered for a shell command', async () => {
    settings.searchToolNames.push('run_shell_command')
    const ask = async (reply: Reply, text: string, sessionId?: string) => {
      script(reply, textReply('好'))
      const turn = page.submit(text, [], sessionId ? { sessionId } : {})
      return { turn, asked: await Promise.race([turn.then(() => null), until(() => page.confirmations.length === 1).then(() => page.confirmations[0]!)]) }
    }
    const first = await ask(toolReply('c1', 'write_workspace_file', { path: 'notes/a.md', content: 'a' }), '写 a')
    expect(first.asked).toMatchObject({ toolName: 'write_workspace_file', scope: expect.any(String) })
    page.answerConfirmation(true, true)
    await first.turn
    const home = active().id
    // Same tool, same folder: allowed at once.
    const same = await ask(toolReply('c2', 'write_workspace_file', { path: 'notes/b.md', content: 'b' }), '写 b')
    expect(same.asked).toBeNull()
    // Another folder asks again.
    const other = await ask(toolReply('c3', 'write_workspace_file', { path: 'other/c.md', content: 'c' }), '写 c')
    expect(other.asked).toMatchObject({ toolName: 'write_workspace_file' })
    page.answerConfirmation(false)
    await other.turn
    // A shell command is asked about, with no option to stop asking.
    const shell = await ask(toolReply('c4', 'run_shell_command', { command: 'ls' }), '列目录')
    expect(shell.asked).toMatchObject({ toolName: 'run_shell_command', scope: null, text: 'command: ls' })
    page.answerConfirmation(false)
    await shell.turn
    // Another conversation is still asked about the folder allowed in the first.
    const elsewhere = page.newSession()
    const fresh = await ask(toolReply('c5', 'write_workspace_file', { path: 'notes/d.md', content: 'd' }), '写 d', elsewhere.id)
    expect(fresh.asked).toMatchObject({ toolName: 'write_workspace_file', sessionId: elsewhere.id })
    page.answerConfirmation(false)
    await fresh.turn
    expect(home).not.toBe(elsewhere.id)
    expect([...files.keys()]).toEqual(['notes/a.md', 'notes/b.md'])
  })

  it.each<[string, Partial<PageSettings>]>([
    ['every tool unticked', { searchToolNames: [] }],
    ['fast mode with only tools fast mode leaves out', { searchToolNames: ['write_workspace_file', 'run_shell_command'], runMode: 'fast' }],
    ['only project tools without a project', { searchToolNames: ['read_workspace_file'] }],
  ])('%s offers the model no tool at all', async (_name, patch) => {
    Object.assign(settings, patch)
    if (patch.searchToolNames?.[0] === 'read_workspace_file') (page as any).deps.workspace.projectRoot = () => null
    script(textReply('只用文字回答'))
    await page.submit('帮我看看')
    expect(server.requests[0]!.body.tools).toBeUndefined()
    expect(assistant()).toMatchObject({ status: 'ready', content: '只用文字回答' })
  })

  it('masks secrets of tool outputs in the message', async () => {
    settings.searchToolNames.push('get_caldora_settings_status')
    script(toolReply('c1', 'get_caldora_settings_status', {}), textReply('完成'))
    await page.submit('查一下')
    expect(assistant().toolInvocations![0]!.output).toMatchObject({ data: { apiKey: '***', nested: { token: '' } } })
  })

  it('cancel while a confirmation waits ends the turn cancelled; retry runs the same request again', async () => {
    script(toolReply('c1', 'write_workspace_file', { path: 'a.md', content: 'x' }, '准备中'))
    const turn = page.submit('写 a')
    await until(() => page.confirmations.length === 1)
    page.cancel(active().id)
    await turn
    expect(page.confirmations).toHaveLength(0)
    expect(active().status).toBe('cancelled')
    expect(assistant().status).toBe('ready')
    expect(assistant().toolInvocations![0]).toMatchObject({ state: 'output-error', errorText: '已取消' })
    expect(files.size).toBe(0)

    script(textReply('第二次的回答'))
    const id = assistant().id
    expect(await page.retry(active().id, id)).toBe(true)
    expect(active().messages).toHaveLength(2)
    expect(assistant()).toMatchObject({ id, status: 'ready', content: '第二次的回答' })
    expect(assistant().toolInvocations).toBeUndefined()
    expect(server.requests.at(-1)!.body.messages.at(-1)).toMatchObject({ role: 'user', content: '写 a' })
  })

  it('with thinking on, the message keeps the model\'s thinking beside its answer, and the usage of the reply', async () => {
    settings = { ...settings, defaultThinkingEnabled: true }
    const usage = { prompt_tokens: 12, completion_tokens: 7, total_tokens: 19 }
    script({ sse: [chat.reasoning('先列提纲，'), chat.reasoning('再写正文。'), chat.text('春天的文章。'), chat.finish('stop', usage)] })
    await page.submit('写一篇春天')
    expect(assistant()).toMatchObject({ status: 'ready', content: '春天的文章。', reasoning: '先列提纲，再写正文。' })
    expect(assistant().usage).toMatchObject({ inputTokens: 12, outputTokens: 7 })
  })

  it('a cancelled turn with no text says so', async () => {
    script({ stall: true })
    const turn = page.submit('写点什么')
    await server.waitForRequests(1)
    page.cancel(active().id)
    await turn
    expect(assistant()).toMatchObject({ status: 'ready', content: CANCELLED_TEXT })
  })

  it('停止 ends the reveal of a long reply at once: the text shown stays, a piece still on its way is not shown', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const said = '很长的回答，一句接一句。'.repeat(400)
    let abort = () => {}
    const stopped = new CreationController({
      ...(page as unknown as { deps: ConstructorParameters<typeof CreationController>[0] }).deps,
      run: (input, onEvent = () => {}) =>
        new Promise((_resolve, reject) => {
          onEvent({ type: 'text_delta', delta: said, full: said })
          input.abortSignal!.addEventListener('abort', () => {
            // A piece already read from the service reaches the page after the press.
            onEvent({ type: 'text_delta', delta: '还有', full: `${said}还有` })
            abort = () => reject(input.abortSignal!.reason)
          })
        }),
    })
    try {
      const turn = stopped.submit('写长一点')
      const message = () => stopped.session(stopped.sessions.activeSessionId)!.messages.at(-1)!
      await vi.waitFor(() => expect(message().content.length).toBeGreaterThan(0))
      stopped.cancel(stopped.sessions.activeSessionId)
      const shown = message().content
      vi.advanceTimersByTime(2000)
      expect(message().content).toBe(shown)
      expect(shown).not.toContain('还有')
      expect(vi.getTimerCount()).toBe(0)
      abort()
      await turn
      expect(message()).toMatchObject({ status: 'ready', content: shown })
    } finally {
      stopped.dispose()
      vi.useRealTimers()
    }
  })

  it('停止 after the reply has arrived, while it is still being revealed, keeps the text shown and ends the turn as stopped', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const said = '很长的回答，一句接一句。'.repeat(4000)
    const stopped = new CreationController({
      ...(page as unknown as { deps: ConstructorParameters<typeof CreationController>[0] }).deps,
      run: async (_input, onEvent = () => {}) => {
        onEvent({ type: 'text_delta', delta: said, full: said })
        onEvent({ type: 'done', content: said, usage: null })
        return { content: said } as never
      },
    })
    try {
      const turn = stopped.submit('写长一点')
      const message = () => stopped.session(stopped.sessions.activeSessionId)!.messages.at(-1)!
      await vi.waitFor(() => {
        vi.advanceTimersByTime(30)
        expect(message().content.length).toBeGreaterThan(0)
      })
      stopped.cancel(stopped.sessions.activeSessionId)
      const shown = message().content
      expect(shown.length).toBeLessThan(said.length)
      await turn
      expect(message()).toMatchObject({ status: 'ready', content: shown })
      expect(stopped.session(stopped.sessions.activeSessionId)!.status).toBe('cancelled')
    } finally {
      stopped.dispose()
      vi.useRealTimers()
    }
  })

  it.each([
    ['an empty answer', { sse: [chat.finish('stop')] } as Reply, EMPTY_RESULT_TEXT, false],
    ['a refusal of the service', { status: 400, json: { error: { message: '余额不足' } } } as Reply, '余额不足', true],
    ['a refusal quoting the key', { status: 401, json: { error: { message: 'Incorrect API key provided: sk-test-abcdef1234569137.' } } } as Reply, 'DeepSeek 返回错误（{host}，HTTP 401）：Incorrect API key provided: sk-…****.', true],
  ])('%s fails the turn with its text', async (_name, reply, said, toasted) => {
    const text = said.replace('{host}', new URL(server.origin).host)
    script(reply)
    await page.submit('你好')
    expect(assistant()).toMatchObject({ status: 'error', content: text })
    expect(active().status).toBe('failed')
    expect(notices.includes(`error:${text}`)).toBe(toasted)
  })

  it('the writer\'s first message starts its own conversation, not the proactive agent\'s', async () => {
    const store = useAgentSessionStore()
    const greeting = store.createSession({ title: 'Caldora 主动消息', model: 'deepseek-v4-flash' }, true)
    store.updateSession(greeting.id, (s) => {
      s.messages.push({ id: 'p1', role: 'assistant', content: '下午好', status: 'ready', createdAt: 1, isProactive: true } as unknown as AgentMessage)
    })
    script(textReply('你好，我在。'), textReply('继续。'))
    await page.submit('你好')
    expect(active().id).not.toBe(greeting.id)
    expect(active()).toMatchObject({ title: '你好' })
    expect(page.session(greeting.id)!.messages.map((m) => m.id)).toEqual(['p1'])
    // A conversation the writer already spoke in stays theirs, proactive messages or not.
    await page.submit('再说一句')
    expect(active().messages.map((m) => m.role)).toEqual(['user', 'assistant', 'user', 'assistant'])
  })

  describe('a stream that goes wrong keeps what was said and says why in Chinese', () => {
    const saved = { ...streamWatchdog }
    afterEach(() => Object.assign(streamWatchdog, saved))
    const host = () => new URL(server.origin).host
    it.each<[string, Reply, string, (h: string) => string]>([
      ['broken in the middle', { sse: [chat.text('春天来了，'), { delayMs: 100 }], breakAfter: true }, '春天来了，', (h) => `与 DeepSeek 的网络连接失败或中断（${h}）`],
      ['silent after accepting', { sse: [chat.text('开头'), { delayMs: 3000 }, chat.finish('stop')] }, '开头', (h) => `DeepSeek 长时间没有返回新内容（${h}），已停止等待，回答不完整`],
      ['a malformed line', { sse: [chat.text('第一句'), { raw: 'data: {"choices": [\n\n' }, chat.text('第二句'), chat.finish('stop')] }, '第一句', (h) => `DeepSeek 返回了无法解析的数据（${h}）`],
      ['cut at a chunk boundary (no finish, no end mark)', { sse: [chat.text('看起来完整的一句话。')], done: false }, '看起来完整的一句话。', (h) => `DeepSeek 的回答没有正常结束（${h}），内容不完整`],
    ])('%s', async (_what, reply, said, why) => {
      streamWatchdog.idleMs = 300
      script(reply)
      await page.submit('写一段')
      expect(assistant()).toMatchObject({ status: 'error', content: `${said}\n\n> 回答中断：${why(host())}` })
      expect(active().status).toBe('failed')
      expect(notices).toContain(`error:${why(host())}`)
    })

    it('a tool waiting for the writer\'s approval is not a silent service', async () => {
      streamWatchdog.idleMs = 200
      script(toolReply('c1', 'write_workspace_file', { path: 'a.md', content: '# 标题' }), textReply('已写入。'))
      const turn = page.submit('写 a.md')
      await until(() => page.confirmations.length === 1)
      await new Promise((r) => setTimeout(r, 600))
      page.answerConfirmation(true)
      await turn
      expect(assistant()).toMatchObject({ status: 'ready', content: '已写入。' })
      expect(files.get('a.md')).toBe('# 标题')
    })

    it('a service that never answers ends the turn after the first-answer time-out', async () => {
      streamWatchdog.firstResponseMs = 300
      script({ stall: true })
      await page.submit('写一段')
      expect(assistant()).toMatchObject({ status: 'error', content: `DeepSeek 长时间没有响应（${host()}），已停止等待；请检查网络连接、接口地址或 API Key` })
    })
  })

  it('a deep run leaves "Planning" once it runs: generating while the answer streams, using tools while they run', async () => {
    const stages: string[] = []
    planner = () => new Promise((resolve) => setTimeout(() => resolve(null), 100))
    script(toolReply('c1', 'search_web', { query: '春天' }), { sse: [chat.text('正文'), { delayMs: 300 }, chat.finish('stop')] })
    setCoreDoor(new RecordingCore({ search_web: () => ({ results: [] }), web_search: () => ({ results: [] }) }))
    const turn = page.submit('写一段')
    const id = active().id
    const seen = setInterval(() => {
      const stage = page.runStates[id]?.stage
      if (stage && stages.at(-1) !== stage) stages.push(stage)
    }, 5)
    await turn
    clearInterval(seen)
    expect(stages.indexOf('planning')).toBeGreaterThanOrEqual(0)
    expect(stages.indexOf('searching')).toBeGreaterThan(stages.indexOf('planning'))
    expect(stages.at(-1)).toBe('generating')
  })

  it.each<[string, string, string]>([
    ['a picture asked for and drawn, without a word', '帮我画一张春天的插画', 'ready'],
    ['an article asked for, and only a picture drawn', '写一篇春天的公众号文章并生成配图', 'error'],
  ])('%s', async (_name, request, status) => {
    const builtin = aiToolRegistry.get('generate_ai_image')!
    aiToolRegistry.register({ ...builtin, execute: async () => ({ ok: true, data: { imageUrl: 'https://img.test/spring.png' }, displayText: '已生成' }) })
    settings = pageSettings({ searchToolNames: ['generate_ai_image'], runMode: 'fast' })
    try {
      script(toolReply('c1', 'generate_ai_image', { prompt: '春天' }), { sse: [chat.finish('stop')] })
      await page.submit(request)
      expect(assistant().status).toBe(status)
      if (status === 'ready') {
        expect(assistant().content).toBe('已生成图片。')
        expect(remembered.at(-1)!.assistantText).toBe('【生成图片】\n- 图片 1: https://img.test/spring.png')
      } else expect(assistant().content).toBe(EMPTY_RESULT_TEXT)
    } finally {
      aiToolRegistry.register(builtin)
    }
  })

  it.each<[string, string | undefined, string, object]>([
    ['a rejected answer written again and approved', '初稿', 'ready', { reviewRevisionContent: '初稿', reviewResult: { approved: true } }],
    ['a rejection without a previous version', undefined, 'error', { content: 'review_rejected 缺少上一版内容' }],
  ])('review: %s', async (_name, first, status, expected) => {
    const issues = [{ type: 'fact', severity: 'error', description: '年份有误' }]
    const reviewed = new CreationController({
      ...(page as unknown as { deps: ConstructorParameters<typeof CreationController>[0] }).deps,
      run: async (_input, onEvent = () => {}) => {
        if (first) onEvent({ type: 'text_delta', delta: first, full: first })
        onEvent({ type: 'review_rejected', result: { approved: false, issues, suggestion: '核对年份' } })
        onEvent({ type: 'text_delta', delta: '定稿', full: '定稿' })
        onEvent({ type: 'review_completed', result: { approved: true, issues: [] } })
        return { content: '定稿', usage: null }
      },
    })
    try {
      await reviewed.submit('写一段')
      const m = reviewed.session(reviewed.sessions.activeSessionId)!.messages.at(-1)!
      expect(m.status).toBe(status)
      expect(m).toMatchObject(expected)
    } finally {
      reviewed.dispose()
    }
  })

  it('a plan step runs from the moment its tool is called, not only once the tool has finished', async () => {
    const plan = {
      goal: '写文件', estimatedToolCalls: 1, outputType: 'article',
      steps: [
        { id: 'step_0', action: '理解需求', tools: [], dependsOn: [], status: 'pending' },
        { id: 'step_1', action: '写入文件', tools: ['write_workspace_file'], dependsOn: [], status: 'pending' },
      ],
    }
    planner = (async () => structuredClone(plan)) as never
    script(toolReply('c1', 'write_workspace_file', { path: 'a.md', content: 'x' }), textReply('好'))
    const turn = page.submit('写 a')
    await until(() => page.confirmations.length === 1)
    const steps = () => page.runStates[active().id]!.plan!.map((p) => [p.id, p.status])
    // Asked about, so called and not finished.
    expect(steps()).toEqual([['step_0', 'completed'], ['step_1', 'running']])
    page.answerConfirmation(true)
    await turn
    expect(active().status).toBe('completed')
  })

  it.each<['fast' | 'deep', boolean]>([['fast', false], ['deep', true]])('in %s mode the system text and the offered tools agree on save_artifact', async (mode, offered) => {
    settings.runMode = mode
    script(textReply('好'))
    await page.submit('写一篇春天的文章')
    const body = server.requests[0]!.body
    const tools = body.tools.map((t: { function: { name: string } }) => t.function.name)
    expect(tools.includes('save_artifact')).toBe(offered)
    expect(body.messages[0].role).toBe('system')
    expect(body.messages[0].content.includes('save_artifact')).toBe(offered)
  })

  it('a third running turn pauses the older background session', async () => {
    script({ stall: true }, { stall: true }, { stall: true })
    const a = page.newSession()
    const ta = page.submit('第一件事', [], { sessionId: a.id })
    await server.waitForRequests(1)
    const b = page.newSession()
    const tb = page.submit('第二件事', [], { sessionId: b.id })
    await server.waitForRequests(2)
    const c = page.newSession()
    const tc = page.submit('第三件事', [], { sessionId: c.id })
    await ta
    expect(page.session(a.id)!.status).toBe('paused')
    expect(page.session(a.id)!.messages.at(-1)).toMatchObject({ status: 'ready', content: PAUSED_TEXT })
    expect(page.isRunning(b.id) && page.isRunning(c.id)).toBe(true)
    page.cancel(b.id)
    page.cancel(c.id)
    await Promise.all([tb, tc])
  })

  it('sends the request before it writes the conversations to storage, and stores the turn when it ends', async () => {
    script(textReply('好的。'))
    const s = page.newSession()
    const writes: string[] = []
    const setItem = Storage.prototype.setItem
    const realFetch = globalThis.fetch
    let writtenBeforeRequest = -1
    const spies = [
      vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
        if (key === SESSIONS_STORAGE_KEY) writes.push(value)
        setItem.call(this, key, value)
      }),
      vi.spyOn(globalThis, 'fetch').mockImplementation((...args: Parameters<typeof fetch>) => {
        if (writtenBeforeRequest < 0) writtenBeforeRequest = writes.length
        return realFetch(...args)
      }),
    ]
    try {
      await page.submit('写一句', [], { sessionId: s.id })
      expect(writtenBeforeRequest).toBe(0)
      const stored = JSON.parse(writes.at(-1)!).find((x: { id: string }) => x.id === s.id)
      expect(stored.messages.map((m: AgentMessage) => [m.role, m.content])).toEqual([['user', '写一句'], ['assistant', '好的。']])
    } finally {
      for (const spy of spies) spy.mockRestore()
    }
  })

  it('a conversation deleted while its turn still gathers context leaves no run, slot or clock of it behind', async () => {
    settings.includeWorkspaceContext = true
    let listed!: (v: unknown) => void
    setCoreDoor(new RecordingCore({ workspace_list_files: () => new Promise((resolve) => (listed = resolve)) }))
    const started = new Set<unknown>()
    const setI = globalThis.setInterval
    const clearI = globalThis.clearInterval
    const spies = [vi.spyOn(globalThis, 'setInterval').mockImplementation(((fn: () => void, ms?: number) => {
      const id = setI(fn, ms)
      started.add(id)
      return id
    }) as typeof setInterval), vi.spyOn(globalThis, 'clearInterval').mockImplementation(((id: ReturnType<typeof setInterval>) => {
      // The run keeps its clock in reactive state, which hands back a proxy of a Node timer.
      started.delete(toRaw(id))
      clearI(id)
    }) as typeof clearInterval)]
    try {
      const s = page.newSession()
      const turn = page.submit('写一段', [], { sessionId: s.id })
      await until(() => typeof listed === 'function')
      page.deleteSession(s.id)
      listed([])
      await expect(turn).resolves.toBe(true)
      expect([page.isRunning(s.id), page.slots.has(s.id), page.slots.getAbortReason(s.id), started.size]).toEqual([false, false, undefined, 0])
      expect(server.requests).toHaveLength(0)
    } finally {
      for (const spy of spies) spy.mockRestore()
    }
  })
})

describe('deliverables', () => {
  const long = '正文'.repeat(150)

  it('a saved document becomes V0, a revision request makes V1 of it, and saving puts it in the project', async () => {
    script(toolReply('c1', 'save_artifact', { title: '春天的风筝', content: `# 春天的风筝\n\n${long}` }), textReply('已保存。'))
    await page.submit('写一篇春天风筝的文章')
    const v0 = assistant().artifact as ArtifactRecord
    expect(v0).toMatchObject({ version: 0, parentId: null, fileName: '春天的风筝.md', title: '春天的风筝', status: 'draft' })
    expect(assistant()).toMatchObject({ status: 'ready', documentOutput: true })
    expect(notices).toContain('ok:创作内容已生成')
    expect(remembered.at(-1)).toEqual({
      userText: '写一篇春天风筝的文章',
      assistantText: `已保存。\n【Artifact 元信息】\n- 标题：春天的风筝\n- 文件：春天的风筝.md\n- 版本：V0\n- 字数：${v0.content.length}`,
    })
    const registry = JSON.parse(localStorage.getItem(ARTIFACT_REGISTRY_KEY)!)
    expect(Object.keys(registry.records)).toEqual([v0.id])

    script(toolReply('c2', 'save_artifact', { title: '短版', content: '短一点' }), textReply('改好了。'))
    await page.submit('把上一版改短一点')
    const v1 = assistant().artifact as ArtifactRecord
    expect([v1.version, v1.parentId, v1.baseTitle]).toEqual([1, v0.id, '春天的风筝'])
    expect(server.requests.at(-2)!.body.messages[0].content).toContain(v0.fileName)
    expect(page.panel.messageId).toBe(assistant().id)

    const firstMessage = active().messages[1]!
    const path = await page.saveToProject(active().id, firstMessage.id)
    expect(path).toMatch(/^\/home\/w\/project\/\.caldor\/artifacts\/春天的风筝-[0-9a-z]{8}\.md$/)
    expect(saved).toEqual([{ title: '春天的风筝', content: v0.content, version: 0 }])
    expect((firstMessage.artifact as ArtifactRecord).savedPath).toBe(path)
    // saved once: the second call uses the saved path
    expect(await page.saveToProject(active().id, firstMessage.id)).toBe(path)
    expect(saved).toHaveLength(1)

    expect(await page.saveToProject(active().id, assistant().id)).toBeNull()
    expect(notices).toContain(`error:${SAVE_REFUSED_TEXT}`)
  })
})

describe('MCP install shortcut', () => {
  it.each([
    ['帮我安装这个 mcp：npx -y @modelcontextprotocol/server-fetch', { packageName: '@modelcontextprotocol/server-fetch', args: [] }],
    ['install mcp: npx --yes @modelcontextptrotocol/server-filesystem /home/w/docs "/a b" 这个。', { packageName: '@modelcontextprotocol/server-filesystem', args: ['/home/w/docs', '/a b'] }],
    ['add mcp @modelcontextprotocol/server-git /repo', { packageName: '@modelcontextprotocol/server-git', args: [] }],
    ['介绍一下 @modelcontextprotocol/server-fetch 这个 mcp', null],
    ['安装 npx -y some-package', null],
  ])('%s', (text, expected) => expect(parseMcpInstallRequest(text)).toEqual(expected))

  it('installs the server the user typed without a model run, and never from other callers', async () => {
    const calls: string[] = []
    setCoreDoor(
      new RecordingCore({
        mcp_add_server: ({ config }) => (calls.push(`add:${config.id}:${config.command} ${config.args.join(' ')}`), null),
        mcp_connect: ({ serverId }) => (calls.push(`connect:${serverId}`), [{ serverId, serverName: serverId, name: 'fetch', description: 'd', inputSchema: { type: 'object' } }]),
        mcp_list_tools: () => [{ serverId: 'fetch', serverName: 'fetch', name: 'fetch', inputSchema: { type: 'object' } }],
        mcp_list_servers: () => [],
      }),
    )
    await page.submit('帮我安装 mcp npx -y @modelcontextprotocol/server-fetch', [], { typedByUser: true })
    expect(calls).toEqual(['add:fetch:npx -y @modelcontextprotocol/server-fetch', 'connect:fetch'])
    expect(assistant()).toMatchObject({
      status: 'ready',
      content: '已安装 MCP Server：fetch\n\n- Server ID：fetch\n- Command：npx\n- Args：-y @modelcontextprotocol/server-fetch\n- 状态：已连接\n- 工具数：1',
    })
    expect(server.requests).toHaveLength(0)
    expect(notices).toContain('ok:MCP Server 已安装')
    aiToolRegistry.unregisterByPrefix('mcp__')

    script(textReply('不会安装'))
    await page.submit('帮我安装 mcp npx -y @modelcontextprotocol/server-fetch')
    expect(calls).toHaveLength(2)
    expect(server.requests).toHaveLength(1)
  })
})

describe('browser screenshots', () => {
  it('become one image file of the message', () => {
    const m: AgentMessage = { id: 'm', role: 'assistant', content: '', status: 'thinking', createdAt: 1 }
    const shot = { data: { screenshotFile: { name: 'page.png', dataUrl: 'data:image/png;base64,AA', workspacePath: 'shots/page.png' } } }
    addScreenshot(m, shot)
    addScreenshot(m, shot)
    addScreenshot(m, { data: { screenshotFile: { name: 'x.png', dataUrl: 'javascript:alert(1)' } } })
    expect(m.files).toEqual([
      { name: 'page.png', size: 0, type: 'image/png', filePath: undefined, workspacePath: 'shots/page.png', content: '[浏览器截图：page.png]', dataUrl: 'data:image/png;base64,AA', mediaKind: 'image' },
    ])
  })
})
