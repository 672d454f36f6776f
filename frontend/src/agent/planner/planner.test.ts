// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setCoreDoor } from '../core'
import type { AgentEvent, AgentPlan } from '../events'
import { runCreationAgent, type RunInput } from '../loop'
import { AiToolRegistry, aiToolRegistry } from '../registry'
import { FakeModelServer, textReply, toolReply, type Reply } from '../testing/fakeModelServer'
import { providersAt, serviceWith } from '../testing/providerFixtures'
import { RecordingCore } from '../testing/recordingCore'
import type { ToolDefinition, ToolExecutionContext, ToolResult } from '../toolTypes'
import { setMemorySettingsStore } from '../memory'
import {
  collectFreshnessGrounding, parsePlannerAnswer, requiresFreshnessGrounding, resolveGroundingDate, runPlanner,
  sanitizePlannerPlan, shouldRunPlanner, type NetworkSearchInput,
} from '.'

vi.spyOn(console, 'debug').mockImplementation(() => {})
vi.spyOn(console, 'warn').mockImplementation(() => {})

const tool = (name: string, description = `${name} 的说明`, execute: ToolDefinition['execute'] = async () => ({ ok: true })): ToolDefinition => ({
  name, description, scopes: ['agent'], inputSchema: { type: 'object', properties: {}, additionalProperties: true }, execute,
})
const completion = (content: string): Reply => ({
  json: { id: 'c', object: 'chat.completion', created: 1, model: 'm', choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }], usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } },
})

let server: FakeModelServer
let core: RecordingCore
beforeEach(async () => {
  server = await new FakeModelServer().start()
  core = new RecordingCore({})
  setCoreDoor(core)
})
afterEach(async () => {
  setCoreDoor(null)
  for (const t of aiToolRegistry.list()) aiToolRegistry.unregister(t.name)
  await server.stop()
})

describe('does a request need fresh sources', () => {
  it.each<[string, boolean]>([
    ['今天有什么新闻', true],
    ['写一篇 2024 年关于公司治理的文章', true],
    ['今天天气不错，陪我聊聊', false],
    ['今天 email 怎么写得更礼貌', true], // the two letters AI inside an English word
    ['2024 年的公司', false], // a date and a topic, but nothing to write
    ['帮我整理 3月5日 的行业动态', true],
    ['截至2025 分析市场', true],
    ['最新', false],
    ['   ', false],
  ])('%s → %s', (text, expected) => {
    expect(requiresFreshnessGrounding(text)).toBe(expected)
  })

  it.each<[string, string]>([
    ['2025/3/7 的市场', '2025-03-07'],
    ['2025年3月7日发布会', '2025-03-07'],
    ['3月5日的新闻', '2026-03-05'],
    ['2024年的行业报告', '2024'],
    ['今天的新闻', '2026-08-09'],
  ])('%s is grounded to %s', (text, date) => {
    expect(resolveGroundingDate(text, new Date('2026-08-09T10:00:00Z'), 'Asia/Shanghai')).toBe(date)
  })
})

describe('collecting evidence', () => {
  const results = (...urls: string[]) => urls.map((url, i) => ({ title: `标题${i}`, url, snippet: `摘要${i}`, source: i === 0 ? '' : `源${i}` }))
  const searchOf = (answer: ToolResult) => {
    const asked: NetworkSearchInput[] = []
    return { asked, search: async (input: NetworkSearchInput) => (asked.push(input), answer) }
  }
  const signal = () => new AbortController().signal
  const now = new Date('2026-08-09T10:00:00Z')

  it.each<[string, ToolResult, string]>([
    ['one source', { ok: true, data: { provider: 'metaso', results: results('https://a.com/1') } }, '只找到 1 个有效结果、1 个独立来源，无法对高时效内容做交叉核验'],
    ['two sources on one site', { ok: true, data: { provider: 'metaso', results: results('https://www.a.com/1', 'https://a.com/2') } }, '只找到 2 个有效结果、1 个独立来源，无法对高时效内容做交叉核验'],
    ['ten results from one site', { ok: true, data: { provider: 'metaso', results: results(...Array.from({ length: 10 }, (_, i) => `https://www.a.com/${i}`)) } }, '只找到 10 个有效结果、1 个独立来源，无法对高时效内容做交叉核验'],
    ['duplicates and other schemes do not count', { ok: true, data: { provider: 'metaso', results: results('https://a.com/1', ' https://a.com/1 ', 'ftp://b.com/x', 'javascript:alert(1)', 'b.com/2') } }, '只找到 1 个有效结果、1 个独立来源，无法对高时效内容做交叉核验'],
    ['a failed search', { ok: false, error: '搜索服务不可用' }, '搜索服务不可用'],
    ['a search without data or message', { ok: false }, '联网搜索失败'],
  ])('%s fails', async (_, answer, message) => {
    await expect(collectFreshnessGrounding('今天的新闻', signal(), { ...searchOf(answer), fetchPage: async () => ({ content: '' }), now })).rejects.toThrow(message)
  })

  it('two sites: items, page excerpts fetched together, a failed page skipped, and the evidence block', async () => {
    const { asked, search } = searchOf({ ok: true, data: { provider: 'tavily', results: results('https://www.a.com/1', 'HTTPS://b.org/2', 'https://c.net/3', 'https://d.io/4') } })
    const started: string[] = []
    const release: Array<() => void> = []
    const fetchPage = (url: string, maxChars: number) => {
      started.push(`${url} ${maxChars}`)
      return new Promise<{ content?: unknown }>((resolve, reject) => {
        release.push(() => (url.includes('b.org') ? reject(new Error('出于安全考虑，fetch_webpage 不允许读取本机或内网地址')) : resolve({ content: `  ${url} 正文${'长'.repeat(4000)}  ` })))
      })
    }
    const pending = collectFreshnessGrounding('  今天\n\nAI   新闻 ', signal(), { search, fetchPage, now, timeZone: 'Asia/Shanghai' })
    await vi.waitFor(() => expect(started).toHaveLength(3))
    // All three pages were asked for before any answered.
    expect(started).toEqual(['https://www.a.com/1 6000', 'HTTPS://b.org/2 6000', 'https://c.net/3 6000'])
    release.forEach((r) => r())
    const g = await pending

    expect(asked).toEqual([{ query: '今天 AI 新闻 截至 2026-08-09 可靠来源', maxResults: 10, includeAnswer: true, includeRawContent: false }])
    expect(g.items.map((i) => [i.source, i.pageExcerpt?.length ?? 0])).toEqual([['tavily', 3500], ['源1', 0], ['源2', 3500], ['源3', 0]])
    expect(g.citations[1]).toEqual({ title: '标题1', url: 'HTTPS://b.org/2', source: '源1' })
    expect(g.contextText.startsWith('【强制时效性证据包】\n\n核验日期：2026-08-09\n\n检索式：今天 AI 新闻 截至 2026-08-09 可靠来源\n\n检索服务：tavily\n\n\n\n硬性规则：\n\n- 这是涉及')).toBe(true)
    expect(g.contextText).toContain('\n\n### 证据 2\n标题：标题1\nURL：HTTPS://b.org/2\n来源：源1\n搜索摘要：摘要1\n\n### 证据 3\n')
    expect(g.contextText).toContain('\n页面摘录：\nhttps://www.a.com/1 正文长')
  })

  it('aborting the run abandons the page reads', async () => {
    const controller = new AbortController()
    const { search } = searchOf({ ok: true, data: { provider: 'p', results: results('https://a.com/1', 'https://b.com/2') } })
    let asked = 0
    const pending = collectFreshnessGrounding('今天的新闻', controller.signal, { search, fetchPage: () => (asked++, new Promise(() => {})), now })
    await vi.waitFor(() => expect(asked).toBe(2))
    controller.abort(new Error('用户取消'))
    await expect(pending).rejects.toThrow('用户取消')
  })
})

describe('the planner', () => {
  it.each<[string, Partial<RunInput>, boolean]>([
    ['fast mode', { requestText: '帮我搜索最新的资料并撰写一篇长文', runMode: 'fast' }, false],
    ['deep, from the settings', { requestText: '帮我搜索最新的资料并撰写一篇长文', settings: { runMode: 'deep' } }, true],
    ['a revision', { requestText: '把第二段改写得更口语一些再补充案例', runMode: 'deep', artifactContext: { isRevision: true, content: 'x' } }, false],
    ['a skill', { requestText: '帮我搜索最新的资料并撰写一篇长文', runMode: 'deep', skillId: 'deep-research' }, false],
    ['a greeting', { requestText: '您好！', runMode: 'deep' }, false],
    ['thanks in English', { requestText: 'Thank you.', runMode: 'deep' }, false],
    ['short without a planning word', { requestText: '解释一下闭包', runMode: 'deep' }, false],
    ['short with a planning word', { requestText: '查一下 GitHub', runMode: 'deep' }, true],
    ['long enough', { requestText: '请详细解释一下 JavaScript 闭包与作用域链的关系', runMode: 'deep' }, true],
  ])('%s → %s', (_, input, expected) => {
    expect(shouldRunPlanner({ requestText: '', ...input })).toBe(expected)
  })

  it.each<[string, string]>([
    ['[{"goal":"x"}]', 'planner 返回的 JSON 必须是对象'],
    ['{"goal":" ","steps":[{"action":"a"}],"estimatedToolCalls":1,"outputType":"answer"}', 'planner.goal 不能为空'],
    ['{"goal":"g","steps":[],"estimatedToolCalls":1,"outputType":"answer"}', 'planner.steps 必须是非空数组'],
    ['{"goal":"g","steps":[{"action":"a"}],"estimatedToolCalls":1,"outputType":"essay"}', 'planner.outputType 无效'],
    ['{"goal":"g","steps":[{"action":"a"}],"estimatedToolCalls":-1,"outputType":"answer"}', 'planner.estimatedToolCalls 必须是非负数字'],
    ['{"goal":"g","steps":[{"action":"a"},"b"],"estimatedToolCalls":1,"outputType":"answer"}', 'planner.steps[1] 必须是对象'],
    ['{"goal":"g","steps":[{"action":"a"},{"tools":[]}],"estimatedToolCalls":1,"outputType":"answer"}', 'planner.steps[1].action 不能为空'],
  ])('refuses %s', (text, message) => {
    expect(() => parsePlannerAnswer(text)).toThrow(message)
  })

  it('reads a fenced plan, drops bad dependencies and unknown tools, and raises the estimate to the tools named', () => {
    const plan = parsePlannerAnswer(
      '```json\n{"goal":"写文章","outputType":"article","estimatedToolCalls":1.9,"steps":[' +
        '{"action":" 搜索 ","tools":["search_web","search_web","no_such_tool"," "],"dependsOn":["step_0","step_9"]},' +
        '{"action":"写作","tools":["save_artifact"],"dependsOn":["step_0","step_1","x"]}]}\n```',
    )
    expect(plan.estimatedToolCalls).toBe(1)
    expect(plan.steps.map((s) => [s.id, s.action, s.dependsOn, s.status])).toEqual([['step_0', '搜索', [], 'pending'], ['step_1', '写作', ['step_0'], 'pending']])
    const clean = sanitizePlannerPlan(plan, new Set(['search_web', 'save_artifact']))
    expect(clean.steps.map((s) => s.tools)).toEqual([['search_web'], ['save_artifact']])
    expect(clean.estimatedToolCalls).toBe(2)
    expect(sanitizePlannerPlan(plan, new Set()).estimatedToolCalls).toBe(0)
  })

  it('asks the run model once, tool-less, with the catalogue of what the run could use', async () => {
    const registry = new AiToolRegistry()
    registry.register(tool('search_web'))
    registry.register(tool('save_artifact', `保存${'很长的说明 '.repeat(30)}`))
    registry.register(tool('get_user_profile'))
    registry.register({ ...tool('read_current_document'), scopes: ['editor'] })
    server.script(completion('```json\n{"goal":"g","steps":[{"action":"保存","tools":["save_artifact","search_web"]}],"estimatedToolCalls":0,"outputType":"article"}\n```'))
    const { service } = serviceWith(providersAt(server.origin))
    const plan = await runPlanner(
      { model: 'deepseek-v4-flash', requestText: '写一篇长文', systemDirective: '只用中文', webSearchEnabled: false, providerService: service },
      new AbortController().signal,
      registry,
    )
    expect(plan.steps[0]!.tools).toEqual(['save_artifact'])
    expect(plan.estimatedToolCalls).toBe(1)
    const body = server.requests[0]!.body
    expect(body.tools).toBeUndefined()
    expect(body.messages).toHaveLength(1)
    const prompt: string = body.messages[0].content
    expect(prompt.split('\n').slice(0, 4)).toEqual([
      '你是 Caldora 多节点 Agent 的 planner。只负责规划，不调用工具，不回答用户。',
      '你必须输出严格 JSON 对象，不能输出 Markdown、代码块或解释。',
      '本轮额外系统指令：只用中文',
      '用户需求：写一篇长文',
    ])
    const catalogue = prompt.split('当前可用工具清单：\n')[1]!.split('\n').slice(0, 2)
    expect(catalogue[0]).toMatch(/^- save_artifact: 保存很长的说明 很长的说明/)
    expect(catalogue[0]!.length).toBe('- save_artifact: '.length + 140)
    expect(catalogue[0]!.endsWith('…')).toBe(true)
    expect(catalogue[1]).toBe('- get_user_profile: get_user_profile 的说明')
    expect(prompt).toContain('\n不要把不需要工具的步骤硬塞工具名。')
  })
})

describe('in the run', () => {
  const run = async (input: Partial<RunInput>, ...replies: Reply[]) => {
    server.script(...replies)
    const events: AgentEvent[] = []
    const { service } = serviceWith(providersAt(server.origin))
    const result = await runCreationAgent(
      { model: 'deepseek-v4-flash', requestText: '帮我处理', providerService: service, loadMemoryContext: async () => '', ...input },
      (e) => events.push(e),
    )
    return { result, events }
  }
  const cards = (events: AgentEvent[]) =>
    events.flatMap((e) => (e.type === 'tool_call_started' || e.type === 'tool_call_finished' ? [e.invocation] : []))

  it('refuses a fresh-facts request with web search off, without asking the model', async () => {
    const { result, events } = await run({ requestText: '盘点今天的 AI 新闻', webSearchEnabled: false })
    expect(result).toEqual({ content: '这个任务依赖指定日期或最新资讯，但当前已禁止联网。为避免编造事实，我没有生成文章。请开启“智能联网”后重试。', usage: null })
    expect(events.map((e) => e.type)).toEqual(['step_started', 'text_delta', 'done'])
    expect(server.requests).toEqual([])
  })

  it('refuses when the sources are too few, with the search card showing why', async () => {
    const search = async () => ({ ok: true, data: { provider: 'metaso', results: [{ title: 't', url: 'https://a.com/x', snippet: 's' }] } })
    const { result, events } = await run({ requestText: '盘点今天的 AI 新闻', webSearchEnabled: true, groundingServices: { search } })
    expect(result.content).toBe('这个任务依赖指定日期或最新资讯，但本轮没有取得足够的可靠来源（只找到 1 个有效结果、1 个独立来源，无法对高时效内容做交叉核验）。为避免编造事实，我没有生成文章。请检查联网搜索配置后重试。')
    const [started, finished] = cards(events)
    expect(started).toMatchObject({ name: 'search_web', state: 'input-available', input: { query: '盘点今天的 AI 新闻 可靠来源', maxResults: 10, includeAnswer: true } })
    expect(started!.id).toMatch(/^mandatory_freshness_search_\d+$/)
    expect(finished).toMatchObject({ id: started!.id, state: 'output-error', errorText: expect.stringContaining('只找到 1 个有效结果') })
    expect(server.requests).toEqual([])
  })

  it('grounded: searches through the window search tool, reads pages through the core, puts the evidence in the prompt and the metadata in every tool context', async () => {
    const contexts: ToolExecutionContext[] = []
    aiToolRegistry.register(
      tool('search_web', '搜索', async () => ({
        ok: true,
        data: { provider: 'metaso', results: [{ title: '甲', url: 'https://a.com/1', snippet: '一' }, { title: '乙', url: 'https://b.com/2', snippet: '二' }] },
      })),
    )
    aiToolRegistry.register(tool('get_user_profile', '画像', async (_args, context) => (contexts.push(context), { ok: true, data: {} })))
    core.setRow('fetch_webpage', ({ url }) => (url.includes('a.com') ? { url, content: '甲的正文' } : Promise.reject(new Error('抓取网页失败'))))
    const { result, events } = await run({ requestText: '盘点今天的 AI 新闻', webSearchEnabled: true }, toolReply('c1', 'get_user_profile', {}), textReply('完成'))
    expect(result.content).toBe('完成')
    expect(core.calls).toEqual([{ cmd: 'fetch_webpage', args: { url: 'https://a.com/1', maxChars: 6000 } }, { cmd: 'fetch_webpage', args: { url: 'https://b.com/2', maxChars: 6000 } }])
    const finished = cards(events).find((c) => c.id.startsWith('mandatory_') && c.state === 'output-available')!
    expect(finished.output).toMatchObject({ ok: true, data: { provider: 'metaso', results: [{ url: 'https://a.com/1', pageExcerpt: '甲的正文' }, { url: 'https://b.com/2' }] }, citations: [{ title: '甲' }, { title: '乙' }] })
    const system: string = server.requests[0]!.body.messages[0].content
    expect(system).toContain('【强制时效性证据包】')
    expect(system).toContain('### 证据 1\n标题：甲\nURL：https://a.com/1\n来源：metaso\n搜索摘要：一\n页面摘录：\n甲的正文')
    expect(contexts[0]!.metadata).toMatchObject({ groundingRequired: true, groundingEvidenceUrls: ['https://a.com/1', 'https://b.com/2'] })
    expect(contexts[0]!.metadata!.groundingQuery).toMatch(/^盘点今天的 AI 新闻 截至 \d{4}-\d{2}-\d{2} 可靠来源$/)
  })

  it('prefetches at most three research steps at the same time; their text stays out of the chat', async () => {
    const order: string[] = []
    let started = 0
    let allStarted!: () => void
    const gate = new Promise<void>((r) => (allStarted = r))
    aiToolRegistry.register(
      tool('search_web', '搜索', async (args: { query: string }) => {
        order.push(`start ${args.query}`)
        if (++started === 3) allStarted()
        await gate
        order.push(`end ${args.query}`)
        return { ok: true, data: { results: [] }, displayText: `结果 ${args.query}` }
      }),
    )
    aiToolRegistry.register(tool('save_artifact'))
    const plan: AgentPlan = {
      goal: 'g', estimatedToolCalls: 5, outputType: 'research',
      steps: [
        ...[0, 1, 2, 3].map((i) => ({ id: `step_${i}`, action: `查资料${i}`, tools: ['search_web'], dependsOn: [], status: 'pending' as const })),
        { id: 'step_4', action: '保存', tools: ['save_artifact'], dependsOn: ['step_0'], status: 'pending' as const },
      ],
    }
    const { result, events } = await run(
      { requestText: '整理资料', runMode: 'deep', webSearchEnabled: true, planner: async () => plan },
      ...[0, 1, 2].map((i) => toolReply(`p${i}`, 'search_web', { query: `q${i}` })),
      ...[0, 1, 2].map((i) => textReply(`摘要${i}`)),
      textReply('主回答'), textReply('主回答'), textReply('主回答'),
    )
    expect(order.slice(0, 3).every((o) => o.startsWith('start'))).toBe(true)
    expect(order.filter((o) => o.startsWith('start'))).toHaveLength(3)
    const prefetchBodies = server.requests.slice(0, 3).map((r) => r.body.messages)
    expect(prefetchBodies.map((m) => m[0].content)).toEqual(Array(3).fill('你是 Caldora Agent 的并行资料预取子任务。只负责收集资料，不写最终交付物。\n必须优先调用允许的检索工具。完成后输出简洁摘要，供主 Agent 使用。'))
    expect(prefetchBodies.map((m) => m[1].content).sort()).toEqual(
      [0, 1, 2].map((i) => `用户原始需求：整理资料\n请只完成这个资料预取步骤：查资料${i}\n只能按需调用这些工具：search_web\n输出简洁的资料摘要、关键事实和可用来源链接；不要撰写最终正文。`),
    )
    expect(server.requests.slice(0, 3).every((r) => r.body.tools.map((t: any) => t.function.name).join() === 'search_web')).toBe(true)

    const mainSystem: string = server.requests[6]!.body.messages[0].content
    const prefetched = mainSystem.slice(mainSystem.indexOf('【并行预取资料】'), mainSystem.indexOf('【执行计划】'))
    expect(prefetched).toMatch(/^【并行预取资料】\n\n<!-- step:step_\d -->\n### 查资料\d\n摘要\d\n\n<!-- step:step_\d -->/)
    expect(prefetched).not.toContain('查资料3')
    expect(events.filter((e) => e.type === 'text_delta').map((e) => (e as { delta: string }).delta).join('')).not.toContain('摘要')
    expect(cards(events).filter((c) => c.name === 'search_web' && c.state === 'output-available')).toHaveLength(3)
    expect(plan.steps.map((s) => s.status)).toEqual(['done', 'done', 'done', 'skipped', 'skipped'])
    expect(result.content).toContain('本轮还有计划步骤没有实际执行完成：\n1. 查资料3（工具：search_web）')
  })

  it.each<[string, Partial<RunInput>, boolean, boolean]>([
    ['a deep run with memory on gets the memory block', { runMode: 'deep' }, true, true],
    ['a deep run with memory off gets none and reads nothing', { runMode: 'deep' }, false, false],
    ['a fast run gets none', { runMode: 'fast' }, true, false],
  ])('%s', async (_, input, enabled, block) => {
    setMemorySettingsStore({ read: async () => JSON.stringify({ enabled }), write: async () => {} })
    core.setRow('memory_read_file', ({ name }) => ({ path: name, content: name === 'profile.md' ? '- 用户写猫的故事' : '', exists: true }))
    core.setRow('memory_search', () => [])
    try {
      await run({ ...input, requestText: '猫', loadMemoryContext: undefined }, textReply('好'))
    } finally {
      setMemorySettingsStore(null)
    }
    const system: string = server.requests[0]!.body.messages[0].content
    expect(system.includes('【长期记忆】') && system.includes('## 与当前请求相关的记忆\n- profile.md: - 用户写猫的故事')).toBe(block)
    expect(core.commands().some((c) => c.startsWith('memory_'))).toBe(block)
  })
})

