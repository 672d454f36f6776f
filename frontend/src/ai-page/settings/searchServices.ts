// The web search services the settings can test, each with the command of its own provider, so a
// test answers for exactly the service the user is looking at.

import { core } from '../../shell/coreCommands'
import { errorMessage } from '../../shell/ipc'

export interface SearchService {
  id: string
  label: string
  description: string
  needsKey: boolean
  /** Storage name of the user's key. */
  keyName?: string
  researchProvider?: string
  testQuery: string
  placeholder: string
  hint: string
}

const KEYLESS_HINT = '无需 API Key，适合快速查询百科条目和相关主题。'
const KEY_HINT = '用于模型工具调用、联网创作等网络检索场景。'

export const SEARCH_SERVICES: readonly SearchService[] = [
  { id: 'metaso', label: '秘塔', description: 'Metaso 搜索服务', needsKey: true, keyName: 'metaso_user_api_key', testQuery: 'Caldora 公众号排版', placeholder: '输入秘塔 API Key（以 mk- 开头）', hint: KEY_HINT },
  { id: 'tavily', label: 'Tavily', description: '面向 AI 的搜索 API', needsKey: true, keyName: 'tavily_user_api_key', testQuery: 'Caldora 公众号排版', placeholder: '输入 Tavily API Key', hint: KEY_HINT },
  { id: 'duckduckgo', label: 'DuckDuckGo', description: '免密钥即时搜索', needsKey: false, researchProvider: 'duckduckgo', testQuery: 'OpenAI', placeholder: '', hint: KEYLESS_HINT },
  { id: 'brave', label: 'Brave Search', description: '独立网页搜索 API', needsKey: true, keyName: 'brave_search_user_api_key', researchProvider: 'brave', testQuery: 'OpenAI latest news', placeholder: '输入 Brave Search API Key', hint: KEY_HINT },
  { id: 'serper', label: 'Google Serper', description: 'Google 搜索结果 API', needsKey: true, keyName: 'serper_user_api_key', researchProvider: 'serper', testQuery: 'OpenAI latest news', placeholder: '输入 Serper API Key', hint: KEY_HINT },
  { id: 'wikipedia', label: 'Wikipedia', description: '百科条目检索', needsKey: false, researchProvider: 'wikipedia', testQuery: 'OpenAI', placeholder: '', hint: KEYLESS_HINT },
  { id: 'arxiv', label: 'ArXiv', description: '预印本论文检索', needsKey: false, researchProvider: 'arxiv', testQuery: 'large language models', placeholder: '', hint: KEYLESS_HINT },
  { id: 'pubmed', label: 'PubMed', description: '医学文献检索', needsKey: false, researchProvider: 'pubmed', testQuery: 'diabetes treatment', placeholder: '', hint: KEYLESS_HINT },
  { id: 'wolfram', label: 'Wolfram Alpha', description: '计算与知识引擎', needsKey: true, keyName: 'wolfram_alpha_app_id', researchProvider: 'wolfram', testQuery: '2+2', placeholder: '输入 Wolfram Alpha AppID', hint: KEY_HINT },
]

export const NETWORK_SEARCH_PROVIDER_KEY = 'network_search_provider'
export const DEFAULT_SEARCH_SERVICE = 'metaso'

export interface SearchTestHit {
  title: string
  url: string
  snippet: string
}

export interface SearchTestResult {
  ok: boolean
  message: string
  hits: SearchTestHit[]
}

/** The core's search commands a test runs; tests hand in their own. */
export type SearchCommands = Pick<typeof core, 'tavilySearch' | 'metasoSearch' | 'aiResearchToolRequest'>

const str = (v: unknown) => (typeof v === 'string' ? v : '')

/** Runs the service's test query through its own command. */
export async function testSearchService(service: SearchService, key: string, commands: SearchCommands = core): Promise<SearchTestResult> {
  const userApiKey = key.trim()
  if (service.needsKey && !userApiKey) return { ok: false, message: `请先配置 ${service.label} API Key`, hits: [] }
  let answer: unknown
  try {
    if (service.id === 'tavily') {
      answer = await commands.tavilySearch({ query: service.testQuery, maxResults: 5, includeAnswer: false, includeImages: false, includeRawContent: false, userApiKey })
    } else if (service.id === 'metaso') {
      answer = await commands.metasoSearch({ query: service.testQuery, scope: 'webpage', size: '5', includeSummary: false, includeRawContent: false, conciseSnippet: false, userApiKey })
    } else {
      answer = await commands.aiResearchToolRequest({ provider: service.researchProvider!, query: service.testQuery, maxResults: 5, userApiKey: userApiKey || null })
    }
  } catch (error) {
    return { ok: false, message: errorMessage(error) || '测试失败', hits: [] }
  }
  const rec = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>
  const list = Array.isArray(rec.webpages) ? rec.webpages : Array.isArray(rec.results) ? rec.results : []
  const hits = list.slice(0, 5).map((raw, i) => {
    const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>
    return { title: str(r.title) || `搜索结果 ${i + 1}`, url: str(r.url) || str(r.link), snippet: str(r.snippet) || str(r.content) }
  })
  return { ok: true, message: hits.length ? `测试成功，返回 ${hits.length} 条结果` : '测试成功，但没有返回网页结果', hits }
}
