// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setCoreDoor } from '../core'
import { RecordingCore, type CommandRow } from '../testing/recordingCore'
import { fetchWebpageTool, researchTools, runNetworkSearch, searchWebTool } from './searchTools'
import { setToolSettings } from './toolKit'

const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})

let stored: Record<string, string>
beforeEach(() => {
  stored = {}
  setToolSettings({ read: async (k) => stored[k] ?? null, write: async (k, v) => void (stored[k] = v) })
})
afterEach(() => {
  setCoreDoor(null)
  setToolSettings(null)
  warn.mockClear()
})

function coreWith(rows: Record<string, CommandRow>) {
  const core = new RecordingCore(rows)
  setCoreDoor(core)
  return core
}

const page = (title: string, url: string, snippet: string) => ({ title, url, snippet })
const failing = (message: string) => () => {
  throw new Error(message)
}

describe('search_web', () => {
  it.each<{ name: string; settings?: Record<string, string>; args: object; rows: Record<string, CommandRow>; calls: Array<[string, object]>; provider: string }>([
    {
      name: 'Metaso by default, without a user key, with the default of 10',
      args: { query: ' 北京天气 ' },
      rows: { metaso_search: () => ({ webpages: [page('天气', 'https://w.example/1', '晴')] }) },
      calls: [['metaso_search', { query: '北京天气', scope: 'webpage', size: '10', includeSummary: false, includeRawContent: false, conciseSnippet: false, userApiKey: null }]],
      provider: 'metaso',
    },
    {
      name: 'Tavily when preferred and keyed; 0 results asked means 10',
      settings: { network_search_provider: 'tavily', tavily_user_api_key: ' tv-key ' },
      args: { query: 'q', maxResults: 0, includeAnswer: true },
      rows: { tavily_search: () => ({ results: [page('A', 'https://a.example', 'x')] }) },
      calls: [['tavily_search', { query: 'q', maxResults: 10, includeAnswer: true, includeImages: false, includeRawContent: false, userApiKey: 'tv-key' }]],
      provider: 'tavily',
    },
    {
      name: 'Tavily without a key never calls Tavily: Brave, then Serper, then DuckDuckGo',
      settings: { network_search_provider: 'tavily', brave_search_user_api_key: 'bk', serper_user_api_key: 'sk' },
      args: { query: 'q', maxResults: 3 },
      rows: { ai_research_tool_request: ({ provider }) => (provider === 'brave' ? { results: [] } : provider === 'serper' ? failing('Serper 403')() : { results: [page('D', 'https://d.example', 'd')] }) },
      calls: [
        ['ai_research_tool_request', { provider: 'brave', query: 'q', maxResults: 3, userApiKey: 'bk' }],
        ['ai_research_tool_request', { provider: 'serper', query: 'q', maxResults: 3, userApiKey: 'sk' }],
        ['ai_research_tool_request', { provider: 'duckduckgo', query: 'q', maxResults: 3, userApiKey: null }],
      ],
      provider: 'duckduckgo',
    },
    {
      name: 'an empty Metaso answer falls back; a provider given explicitly with its own key, images asked',
      args: { query: 'q', provider: 'metaso', apiKey: 'own', includeImages: true },
      rows: { metaso_search: () => ({ webpages: [] }), ai_research_tool_request: () => ({ results: [page('D', 'https://d.example', 'd')] }) },
      calls: [
        ['metaso_search', { query: 'q', scope: 'image', size: '10', includeSummary: false, includeRawContent: false, conciseSnippet: false, userApiKey: 'own' }],
        ['ai_research_tool_request', { provider: 'duckduckgo', query: 'q', maxResults: 10, userApiKey: null }],
      ],
      provider: 'duckduckgo',
    },
  ])('$name', async ({ settings, args, rows, calls, provider }) => {
    Object.assign(stored, settings)
    const core = coreWith(rows)
    const r = await searchWebTool.execute(args, { source: 'ai-creation-agent', model: 'm' })
    expect(core.calls.map((c) => [c.cmd, c.args])).toEqual(calls)
    expect(r.ok).toBe(true)
    expect((r.data as { provider: string }).provider).toBe(provider)
    expect(r.citations!.every((c) => c.source === provider)).toBe(true)
  })

  it('normalises items from several shapes, drops empty ones, and numbers the text', async () => {
    coreWith({
      metaso_search: () => ({
        answer: '总结',
        webpages: [
          { name: '名字', link: 'https://l.example', summary: '摘要', provider: 'metaso-web' },
          { siteName: '', url: 'https://only-url.example', description: 'd' },
          { title: '', url: '', snippet: '' },
          { title: 7, href: 'https://h.example', text: 'plain' },
        ],
      }),
    })
    const r = await runNetworkSearch({ query: 'q' })
    const data = r.data as { answer: string; results: Array<{ title: string; url: string; snippet: string; source: string }> }
    expect(data.answer).toBe('总结')
    expect(data.results.map(({ title, url, snippet, source }) => [title, url, snippet, source])).toEqual([
      ['名字', 'https://l.example', '摘要', 'metaso-web'],
      ['https://only-url.example', 'https://only-url.example', 'd', ''],
      ['7', 'https://h.example', 'plain', ''],
    ])
    expect(r.displayText).toBe('1. 名字\nhttps://l.example\n摘要\n\n2. https://only-url.example\nhttps://only-url.example\nd\n\n3. 7\nhttps://h.example\nplain')
    expect(r.citations).toEqual([
      { title: '名字', url: 'https://l.example', source: 'metaso' },
      { title: 'https://only-url.example', url: 'https://only-url.example', source: 'metaso' },
      { title: '7', url: 'https://h.example', source: 'metaso' },
    ])
  })

  it('an empty DuckDuckGo answer is an empty success; a failing last step is the failure; a blank query calls nothing', async () => {
    const core = coreWith({ metaso_search: failing('秘塔搜索 HTTP 状态错误'), ai_research_tool_request: () => ({ results: [] }) })
    expect(await runNetworkSearch({ query: 'q' })).toMatchObject({ ok: true, displayText: '', citations: [] })
    expect(warn).toHaveBeenCalledWith('[search_web] primary provider failed, fallback to secondary providers:', expect.any(Error))
    core.setRow('ai_research_tool_request', failing('DuckDuckGo 请求失败'))
    await expect(runNetworkSearch({ query: 'q' })).rejects.toThrow('DuckDuckGo 请求失败')
    core.calls.length = 0
    expect(await runNetworkSearch({ query: '  ' })).toEqual({ ok: false, error: '搜索关键词不能为空' })
    expect(core.calls).toEqual([])
  })

  it('called directly with 50 searches 20', async () => {
    const core = coreWith({ metaso_search: () => ({ webpages: [page('a', 'u', 's')] }) })
    await runNetworkSearch({ query: 'q', maxResults: 50 })
    expect(core.calls[0]!.args.size).toBe('20')
  })
})

describe('research tools', () => {
  const tool = (name: string) => researchTools.find((t) => t.name === name)!

  it.each<[string, object, Record<string, string>, object]>([
    ['query_arxiv', { query: ' transformers ', maxResults: 0 }, {}, { provider: 'arxiv', query: 'transformers', maxResults: 8, userApiKey: null }],
    ['search_duckduckgo', { query: 'q', maxResults: 3.6 }, {}, { provider: 'duckduckgo', query: 'q', maxResults: 4, userApiKey: null }],
    ['search_brave', { query: 'q' }, { brave_search_user_api_key: ' stored ' }, { provider: 'brave', query: 'q', maxResults: 8, userApiKey: 'stored' }],
    ['search_google_serper', { query: 'q', apiKey: 'given' }, { serper_user_api_key: 'stored' }, { provider: 'serper', query: 'q', maxResults: 8, userApiKey: 'given' }],
    ['ask_wolfram_alpha', { query: '2+2' }, { wolfram_alpha_app_id: 'app' }, { provider: 'wolfram', query: '2+2', maxResults: 8, userApiKey: 'app' }],
    ['query_wikipedia', { query: 'q' }, { brave_search_user_api_key: 'unused' }, { provider: 'wikipedia', query: 'q', maxResults: 8, userApiKey: null }],
    ['query_pubmed', { query: 'q', maxResults: 20 }, {}, { provider: 'pubmed', query: 'q', maxResults: 20, userApiKey: null }],
  ])('%s sends %j', async (name, args, settings, sent) => {
    Object.assign(stored, settings)
    const core = coreWith({ ai_research_tool_request: () => ({ results: [] }) })
    await tool(name).execute(args, { source: 'ai-creation-agent', model: 'm' })
    expect(core.calls).toEqual([{ cmd: 'ai_research_tool_request', args: sent }])
  })

  it('shows the summary first and cites each source, else the provider', async () => {
    coreWith({ ai_research_tool_request: () => ({ answer: '四', results: [{ title: 'A', url: 'https://a', snippet: 's', source: 'Wolfram site' }, { title: 'B', url: 'https://b', snippet: 't' }] }) })
    const r = await tool('ask_wolfram_alpha').execute({ query: '2+2' }, { source: 'ai-creation-agent', model: 'm' })
    expect(r.displayText).toBe('摘要：四\n\n1. A\nhttps://a\ns\n\n2. B\nhttps://b\nt')
    expect(r.citations).toEqual([
      { title: 'A', url: 'https://a', source: 'Wolfram site' },
      { title: 'B', url: 'https://b', source: 'wolfram' },
    ])
  })

  it('a blank query answers its message without a call; a command failure propagates', async () => {
    const core = coreWith({ ai_research_tool_request: failing('Wolfram Alpha AppID 不能为空') })
    expect(await tool('query_pubmed').execute({ query: ' ' }, { source: 'ai-creation-agent', model: 'm' })).toEqual({ ok: false, error: '查询内容不能为空' })
    expect(core.calls).toEqual([])
    await expect(tool('ask_wolfram_alpha').execute({ query: 'x' }, { source: 'ai-creation-agent', model: 'm' })).rejects.toThrow('Wolfram Alpha AppID 不能为空')
  })
})

describe('fetch_webpage', () => {
  it.each<[string, object, object, Partial<{ displayText: string; citations: object[] }>]>([
    [
      'a full, truncated page',
      { url: ' https://x.example/a ', maxChars: 2000 },
      { url: 'https://x.example/a', finalUrl: 'https://x.example/b', title: '页', contentType: 'text/html', format: 'markdown', content: '正文', truncated: true },
      { displayText: '标题：页\nURL：https://x.example/b\n类型：text/html\n格式：markdown\n内容：以下内容已截断，请围绕关键字段继续判断。\n正文', citations: [{ title: '页', url: 'https://x.example/b', source: 'webpage' }] },
    ],
    [
      'a page without a title is cited by its final URL',
      { url: 'https://x.example/a' },
      { url: 'https://x.example/a', finalUrl: 'https://x.example/final', content: '{}', truncated: false },
      { displayText: 'URL：https://x.example/final\n内容：\n{}', citations: [{ title: 'https://x.example/final', url: 'https://x.example/final', source: 'webpage' }] },
    ],
  ])('%s', async (_, args, answer, expected) => {
    const core = coreWith({ fetch_webpage: () => answer })
    const r = await fetchWebpageTool.execute(args, { source: 'ai-creation-agent', model: 'm' })
    expect(core.calls[0]).toEqual({ cmd: 'fetch_webpage', args: { url: 'https://x.example/a', ...('maxChars' in args ? { maxChars: 2000 } : {}) } })
    expect(r).toEqual({ ok: true, data: answer, ...expected })
  })

  it('a blank URL calls nothing; the address guard refusal passes through', async () => {
    const core = coreWith({ fetch_webpage: failing('禁止访问内网地址') })
    expect(await fetchWebpageTool.execute({ url: '' }, { source: 'ai-creation-agent', model: 'm' })).toEqual({ ok: false, error: 'URL 不能为空' })
    expect(core.calls).toEqual([])
    await expect(fetchWebpageTool.execute({ url: 'http://10.0.0.1' }, { source: 'ai-creation-agent', model: 'm' })).rejects.toThrow('禁止访问内网地址')
  })
})
