import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  BRIDGE_SYSTEM_DIRECTIVE, TYPING_TEXT, bridgeToolNames, isAllowedSender, parseBridgeSettings, parseSenderList, shapeReply,
  type BridgeInbound, type BridgeSettings,
} from './bridgeRules'
import { BridgeService, type BridgeRunRequest, type BridgeRunResult } from './bridgeService'
import { DEFAULT_CREATION_AGENT_TOOL_NAMES, getAllToolDefinitions } from '../../agent/catalog'
import { AiToolRegistry } from '../../agent/registry'
import { registerBuiltinAiTools } from '../../agent/tools/builtin'
import { registerMcpTools } from '../../agent/tools/mcp'

const ALLOWED = 'ou_writer'

function inbound(text: string, over: Partial<BridgeInbound> = {}): BridgeInbound {
  return { platform: 'feishu', chatId: 'oc_1', userId: ALLOWED, sessionKey: 'feishu:p2p:ou_writer', text, senderName: '小林', isGroup: false, attachments: [], ...over }
}

interface Rig {
  service: BridgeService
  sent: string[]
  runs: BridgeRunRequest[]
  sessions: { id: string; key: string; model: string }[]
  answer: (req: BridgeRunRequest) => Promise<BridgeRunResult>
}

function rig(settings: Partial<BridgeSettings> = {}): Rig {
  const r: Rig = {
    sent: [],
    runs: [],
    sessions: [],
    answer: async () => ({ content: '好的', status: 'ready' }),
    service: null as never,
  }
  let ids = 0
  r.service = new BridgeService({
    sendReply: async (_p, _c, text) => {
      r.sent.push(`send:${text}`)
      return `om_${++ids}`
    },
    updateReply: async (_p, id, text) => void r.sent.push(`update:${id}:${text}`),
    run: (req) => {
      r.runs.push(req)
      return r.answer(req)
    },
    sessions: {
      find: (id) => r.sessions.some((s) => s.id === id),
      findByKey: (key) => r.sessions.find((s) => s.key === key)?.id ?? null,
      create: ({ model, bridgeSessionKey }) => {
        const id = `s${r.sessions.length + 1}`
        r.sessions.push({ id, key: bridgeSessionKey, model })
        return id
      },
      modelOf: (id) => r.sessions.find((s) => s.id === id)?.model ?? null,
    },
    settings: async () => ({ ...parseBridgeSettings(null), allowedSenders: [ALLOWED], ...settings }),
    agentSettings: async () => ({ settings: { webSearchMode: 'smart', defaultThinkingEnabled: false }, model: 'deepseek-v4-flash', toolNames: ['search_web'] }),
    timers: { now: () => Date.now(), setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as never) },
    log: () => {},
  })
  return r
}

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }))
afterEach(() => vi.useRealTimers())

async function drain(r: Rig) {
  await vi.advanceTimersByTimeAsync(10_000)
  await r.service.idle()
}

describe('bridge batching', () => {
  it('joins a burst into one request, 2000 ms after its last message', async () => {
    const r = rig()
    for (const text of ['第一条', ' ', '第三条']) {
      await r.service.receive(inbound(text))
      await vi.advanceTimersByTimeAsync(1000)
    }
    expect(r.runs).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(999)
    expect(r.runs).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(r.runs.map((x) => x.text)).toEqual(['【飞书私聊消息】来自 小林\n\n第一条\n\n第三条'])
    expect(r.runs[0]).toMatchObject({ model: 'deepseek-v4-flash', webSearch: true, allowedToolNames: ['search_web'], systemDirective: BRIDGE_SYSTEM_DIRECTIVE, thinking: false })
  })

  it('answers a message that came during an answer as a follow-up 1000 ms after it', async () => {
    const r = rig()
    let finish!: () => void
    r.answer = () => new Promise((resolve) => (finish = () => resolve({ content: '一', status: 'ready' })))
    await r.service.receive(inbound('先问'))
    await vi.advanceTimersByTimeAsync(2000)
    expect(r.runs).toHaveLength(1)
    await r.service.receive(inbound('再问'))
    await vi.advanceTimersByTimeAsync(5000)
    expect(r.runs).toHaveLength(1)
    r.answer = async () => ({ content: '二', status: 'ready' })
    finish()
    await vi.advanceTimersByTimeAsync(999)
    expect(r.runs).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(r.runs.map((x) => x.text.split('\n').at(-1))).toEqual(['先问', '再问'])
  })

  it.each<[string, Partial<BridgeInbound>, Partial<BridgeSettings>, boolean]>([
    ['an allowed private sender', {}, {}, true],
    ['a stranger', { userId: 'ou_other' }, {}, false],
    ['a sender without id', { userId: '' }, {}, false],
    ['an allowed sender in a group with groups off', { isGroup: true }, {}, false],
    ['an allowed sender in a group with groups on', { isGroup: true }, { allowGroups: true }, true],
    ['a stranger in a group with groups on', { isGroup: true, userId: 'ou_other' }, { allowGroups: true }, false],
    ['anyone with an empty list', {}, { allowedSenders: [] }, false],
  ])('%s: answered = %s', async (_name, over, settings, answered) => {
    const r = rig(settings)
    await r.service.receive(inbound('你好', over))
    await drain(r)
    expect(r.runs.length).toBe(answered ? 1 : 0)
    expect(r.sent.length > 0).toBe(answered)
  })
})

describe('bridge answers', () => {
  it('streams into one message: typing text, edits, final text', async () => {
    const r = rig()
    r.answer = async (req) => {
      req.onText('a'.repeat(10))
      await vi.advanceTimersByTimeAsync(2500)
      req.onText('a'.repeat(80))
      return { content: `<mood>开心</mood>${'a'.repeat(100)}`, status: 'ready' }
    }
    await r.service.receive(inbound('写点东西'))
    await drain(r)
    expect(r.sent).toEqual([`send:${TYPING_TEXT}`, `update:om_1:${'a'.repeat(10)}`, `update:om_1:${'a'.repeat(80)}`, `update:om_1:${'a'.repeat(100)}`])
  })

  it.each<[string, () => Promise<BridgeRunResult>, string]>([
    ['a failed run', async () => ({ content: '模型不可用', status: 'error' }), '处理失败：模型不可用'],
    ['a failed run without text', async () => ({ content: '', status: 'error' }), '处理失败：Agent 执行失败'],
    ['a thrown run', async () => Promise.reject(new Error('网络中断')), '处理失败：网络中断'],
    ['an image and a mood only', async () => ({ content: '<mood>x</mood><image src="a.png">图</image>  ', status: 'ready' }), '我没有生成有效回复。'],
    ['a deliverable', async () => ({ content: '见下', status: 'ready', artifact: { fileName: 'a.md', content: '# 正文' } }), 'a.md\n\n# 正文'],
  ])('%s ends with its text', async (_name, answer, last) => {
    const r = rig()
    r.answer = answer
    await r.service.receive(inbound('问'))
    await drain(r)
    expect(r.sent).toEqual([`send:${TYPING_TEXT}`, `update:om_1:${last}`])
  })

  it('answers an attachment-only message without a run, and runs an empty one as non-text', async () => {
    const r = rig()
    await r.service.receive(inbound('', { attachments: [{ kind: 'image' }] }))
    await drain(r)
    expect([r.runs.length, r.sent]).toEqual([0, ['send:我已收到附件，但当前版本先支持文本消息自动回复。']])
    await r.service.receive(inbound(''))
    await drain(r)
    expect(r.runs.map((x) => x.text.split('\n').at(-1))).toEqual(['[非文本消息]'])
  })

  it('keeps one session per chat, reuses a stored one and replaces a deleted one', async () => {
    const r = rig()
    r.sessions.push({ id: 'stored', key: 'feishu:p2p:ou_writer', model: 'qwen-max' })
    await r.service.receive(inbound('一'))
    await drain(r)
    expect(r.runs.map((x) => [x.sessionId, x.model])).toEqual([['stored', 'qwen-max']])
    r.sessions.length = 0
    await r.service.receive(inbound('二'))
    await drain(r)
    expect(r.runs.at(-1)!.sessionId).toBe('s1')
    expect(r.sessions).toEqual([{ id: 's1', key: 'feishu:p2p:ou_writer', model: 'deepseek-v4-flash' }])
  })
})

describe('bridge rules', () => {
  it.each<[string, string]>([
    ['short', 'short'],
    ['a'.repeat(3600), 'a'.repeat(3600)],
    ['a'.repeat(5000), `${'a'.repeat(3580)}\n\n[内容过长，已截断]`],
    ['<image src="x">cat</image>\n后文', '后文'],
    ['前文<image src="x">还没结束', '前文'],
    ['前文</image>  后文', '前文后文'],
    ['   ', '兜底'],
  ])('shapes %j', (text, shaped) => expect(shapeReply(text, '兜底')).toBe(shaped))

  it('gives chat runs only the read-only list: never the browser, the editor, files, hub, desktop or settings writes', () => {
    const reg = new AiToolRegistry()
    registerBuiltinAiTools(reg)
    registerMcpTools([{ serverId: 'fs', serverName: 'fs', name: 'read_file' }], reg)
    const catalogue = getAllToolDefinitions(reg)
    expect(catalogue.length).toBeGreaterThan(80)
    const all = ['search_web', 'fetch_webpage', 'recall_memory', 'get_user_profile', 'get_writing_style', 'list_hub_tasks']
    expect(bridgeToolNames(catalogue, undefined)).toEqual(all)
    expect(bridgeToolNames(catalogue, DEFAULT_CREATION_AGENT_TOOL_NAMES)).toEqual(all)
    for (const never of ['browser_navigate', 'browser_snapshot', 'open_in_editor', 'schedule_hub_task', 'delete_hub_task', 'mac_notes_create', 'mac_reminders_save', 'mac_calendar_create_event', 'read_workspace_file', 'send_notification', 'mcp__fs__read_file']) {
      expect(bridgeToolNames(catalogue, [...DEFAULT_CREATION_AGENT_TOOL_NAMES, never])).not.toContain(never)
    }
    expect(bridgeToolNames(catalogue, ['recall_memory', 'run_shell_command', 'browser_navigate'])).toEqual(['recall_memory'])
    // Every tool unticked: the chat run gets none, never all of them.
    expect(bridgeToolNames(catalogue, [])).toEqual([])
  })

  it('reads the allow-list as typed and from storage', () => {
    expect(parseSenderList(' ou_a, ou_b\nou_a，ou_c ')).toEqual(['ou_a', 'ou_b', 'ou_c'])
    expect(parseBridgeSettings('{"appId":"cli","allowedSenders":["ou_a",3," "],"allowGroups":"yes"}')).toEqual({
      appId: 'cli', appSecret: '', autoConnect: false, allowedSenders: ['ou_a'], allowGroups: false,
    })
    expect(parseBridgeSettings('not json').allowedSenders).toEqual([])
    expect(isAllowedSender({ userId: 'ou_a', isGroup: false }, { allowedSenders: ['ou_a'], allowGroups: false })).toBe(true)
  })
})
