import { describe, expect, it } from 'vitest'
import { SEARCH_SERVICES, testSearchService, type SearchCommands } from './searchServices'

const service = (id: string) => SEARCH_SERVICES.find((s) => s.id === id)!

function recorder(answer: unknown) {
  const calls: [string, object][] = []
  const answering = (command: string) => async (args: object): Promise<any> => {
    calls.push([command, args])
    if (answer instanceof Error) throw answer
    return answer
  }
  const call: SearchCommands = { tavilySearch: answering('tavily_search'), metasoSearch: answering('metaso_search'), aiResearchToolRequest: answering('ai_research_tool_request') }
  return { calls, call }
}

describe('search service test', () => {
  it.each<[string, string, [string, object]]>([
    ['tavily', ' tv-key ', ['tavily_search', { query: 'Caldora 公众号排版', maxResults: 5, includeAnswer: false, includeImages: false, includeRawContent: false, userApiKey: 'tv-key' }]],
    ['metaso', 'mk-1', ['metaso_search', { query: 'Caldora 公众号排版', scope: 'webpage', size: '5', includeSummary: false, includeRawContent: false, conciseSnippet: false, userApiKey: 'mk-1' }]],
    ['brave', 'bk', ['ai_research_tool_request', { provider: 'brave', query: 'OpenAI latest news', maxResults: 5, userApiKey: 'bk' }]],
    ['wikipedia', '', ['ai_research_tool_request', { provider: 'wikipedia', query: 'OpenAI', maxResults: 5, userApiKey: null }]],
    ['wolfram', 'APPID', ['ai_research_tool_request', { provider: 'wolfram', query: '2+2', maxResults: 5, userApiKey: 'APPID' }]],
  ])('%s calls its own provider', async (id, key, expected) => {
    const r = recorder({ results: [] })
    await testSearchService(service(id), key, r.call)
    expect(r.calls).toEqual([expected])
  })

  it('asks for a missing key without calling anything', async () => {
    const r = recorder({})
    expect(await testSearchService(service('serper'), '  ', r.call)).toEqual({ ok: false, message: '请先配置 Google Serper API Key', hits: [] })
    expect(r.calls).toEqual([])
  })

  it.each<[string, unknown, string, number]>([
    ['webpages first', { webpages: [{ title: 'A', link: 'https://a.test', snippet: 's' }], results: [{}, {}] }, '测试成功，返回 1 条结果', 1],
    ['results capped at five', { results: Array.from({ length: 7 }, () => ({ url: 'u', content: 'c' })) }, '测试成功，返回 5 条结果', 5],
    ['nothing found', { results: [] }, '测试成功，但没有返回网页结果', 0],
    ['an odd answer', 'text', '测试成功，但没有返回网页结果', 0],
  ])('lists %s', async (_name, answer, message, count) => {
    const r = await testSearchService(service('duckduckgo'), '', recorder(answer).call)
    expect([r.ok, r.message, r.hits.length]).toEqual([true, message, count])
  })

  it('names untitled hits and takes link and content as fallbacks', async () => {
    const r = await testSearchService(service('arxiv'), '', recorder({ results: [{ link: 'https://x.test', content: 'body' }] }).call)
    expect(r.hits).toEqual([{ title: '搜索结果 1', url: 'https://x.test', snippet: 'body' }])
  })

  it('shows a failure as its message', async () => {
    const r = await testSearchService(service('tavily'), 'k', recorder(new Error('Tavily API 错误 (401)')).call)
    expect(r).toEqual({ ok: false, message: 'Tavily API 错误 (401)', hits: [] })
  })
})
