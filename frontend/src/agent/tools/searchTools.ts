// Web search through the preferred service with its fallbacks, the page reader, and the
// research tools bound to one source each. The searches themselves run in the native core;
// failures of the last step propagate so that the engine retries the read once.

import { coreInvoke } from '../core'
import { builtinConfirmation } from '../catalog'
import type { Citation, ToolDefinition, ToolResult } from '../toolTypes'
import { clampInt, readSetting, trimmed } from './toolKit'

export interface NetworkSearchItem {
  title: string
  url: string
  snippet: string
  source: string
  raw: unknown
}

export interface NetworkSearchResult {
  provider: string
  query: string
  answer?: string
  results: NetworkSearchItem[]
}

export interface NetworkSearchInput {
  query: string
  provider?: 'auto' | 'metaso' | 'tavily' | string
  apiKey?: string
  maxResults?: number
  includeAnswer?: boolean
  includeImages?: boolean
  includeRawContent?: boolean
}

function firstText(item: Record<string, unknown>, keys: string[]): string {
  for (const k of keys) {
    const v = item[k]
    if (v !== undefined && v !== null && String(v) !== '') return String(v)
  }
  return ''
}

/** One result shape from any search service's answer. */
export function normalizeSearchAnswer(answer: unknown, provider: string, query: string, sourceFallback = ''): NetworkSearchResult {
  const body = answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : {}
  const list = Array.isArray(body.webpages) ? body.webpages : Array.isArray(body.results) ? body.results : []
  const results: NetworkSearchItem[] = []
  for (const raw of list) {
    const item = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {}
    const entry = {
      title: firstText(item, ['title', 'name', 'siteName', 'url']),
      url: firstText(item, ['url', 'link', 'href']),
      snippet: firstText(item, ['snippet', 'summary', 'content', 'text', 'description']),
      source: firstText(item, ['source', 'provider']) || sourceFallback,
      raw,
    }
    if (entry.title || entry.url || entry.snippet) results.push(entry)
  }
  return { provider, query, ...(typeof body.answer === 'string' ? { answer: body.answer } : {}), results }
}

const numbered = (results: NetworkSearchItem[]): string[] => results.map((r, i) => `${i + 1}. ${r.title}\n${r.url}\n${r.snippet}`)

async function fallbackSearch(query: string, n: number): Promise<NetworkSearchResult> {
  for (const [provider, key] of [['brave', 'brave_search_user_api_key'], ['serper', 'serper_user_api_key']] as const) {
    const userApiKey = await readSetting(key)
    if (!userApiKey) continue
    try {
      const found = normalizeSearchAnswer(await coreInvoke('ai_research_tool_request', { provider, query, maxResults: n, userApiKey }), provider, query)
      if (found.results.length) return found
    } catch (error) {
      console.warn(`[search_web] fallback provider ${provider} failed:`, error)
    }
  }
  return normalizeSearchAnswer(
    await coreInvoke('ai_research_tool_request', { provider: 'duckduckgo', query, maxResults: n, userApiKey: null }),
    'duckduckgo',
    query,
  )
}

/** The general web search: the preferred service first, then Brave, Serper and DuckDuckGo. */
export async function runNetworkSearch(input: NetworkSearchInput): Promise<ToolResult> {
  const query = trimmed(input.query)
  if (!query) return { ok: false, error: '搜索关键词不能为空' }
  const provider =
    input.provider && input.provider !== 'auto' ? input.provider : (await readSetting('network_search_provider')) === 'tavily' ? 'tavily' : 'metaso'
  const key = trimmed(input.apiKey) || (await readSetting(provider === 'tavily' ? 'tavily_user_api_key' : 'metaso_user_api_key'))
  const n = clampInt(input.maxResults || 10, 1, 20, 10)

  let result: NetworkSearchResult | null = null
  if (provider !== 'tavily' || key) {
    try {
      const answer =
        provider === 'tavily'
          ? await coreInvoke('tavily_search', {
              query, maxResults: n, includeAnswer: input.includeAnswer ?? false, includeImages: input.includeImages ?? false,
              includeRawContent: input.includeRawContent ?? false, userApiKey: key,
            })
          : await coreInvoke('metaso_search', {
              query, scope: input.includeImages ? 'image' : 'webpage', size: String(n), includeSummary: input.includeAnswer ?? false,
              includeRawContent: input.includeRawContent ?? false, conciseSnippet: false, userApiKey: key || null,
            })
      result = normalizeSearchAnswer(answer, provider, query)
    } catch (error) {
      console.warn('[search_web] primary provider failed, fallback to secondary providers:', error)
    }
  }
  if (!result || result.results.length === 0) result = await fallbackSearch(query, n)
  // A service may answer more than was asked for: only the first n go on.
  result = { ...result, results: result.results.slice(0, n) }

  const citations: Citation[] = result.results.map((r) => ({ title: r.title, url: r.url, source: result.provider }))
  return { ok: true, data: result, displayText: numbered(result.results).join('\n\n'), citations }
}

export const searchWebTool: ToolDefinition = {
  name: 'search_web',
  description: '联网搜索工具。用于获取最新资讯、实时数据、近期事件、价格行情、官方文档、版本信息、热点趋势或外部引用资料，返回标准化搜索结果。',
  scopes: ['editor', 'agent'],
  inputSchema: {
    type: 'object',
    properties: {
      query: { type: 'string', description: '搜索关键词或问题' },
      provider: { type: 'string', enum: ['auto', 'metaso', 'tavily'] },
      // The text states the real default (10), which the search applies when none is given.
      maxResults: { type: 'number', minimum: 1, maximum: 20, description: '最多返回条数，默认 10' },
      includeAnswer: { type: 'boolean', description: '是否请求搜索摘要' },
      includeImages: { type: 'boolean', description: '是否包含图片结果' },
      includeRawContent: { type: 'boolean', description: '是否包含原始内容' },
    },
    required: ['query'],
    additionalProperties: false,
  },
  ...builtinConfirmation('search_web'),
  execute: (args: NetworkSearchInput) => runNetworkSearch(args),
}

interface WebPageAnswer {
  url?: string
  finalUrl?: string
  title?: string
  contentType?: string
  format?: string
  content?: string
  truncated?: boolean
}

export const fetchWebpageTool: ToolDefinition = {
  name: 'fetch_webpage',
  description: [
    '打开并读取指定网页、官方文档、GitHub Release 页面、公共软件包仓库页面或 API JSON 的正文。',
    '当问题涉及最新版本号、Release、下载地址、官方公告、具体页面内容或搜索摘要不够可靠时，必须先用搜索找到官方/仓库链接，再调用本工具读取来源页面后回答。',
    '查询 GitHub 项目的最新版本时，读取该项目的 releases/latest 页面或 releases 页面，并以 finalUrl、tag 或页面正文为准。',
  ].join(' '),
  scopes: ['agent'],
  inputSchema: {
    type: 'object',
    properties: {
      url: { type: 'string', description: '要读取的 http/https URL' },
      maxChars: { type: 'number', minimum: 1000, maximum: 40000, description: '最多返回正文字符数，默认 12000' },
    },
    required: ['url'],
    additionalProperties: false,
  },
  ...builtinConfirmation('fetch_webpage'),
  async execute(args: { url: string; maxChars?: number }) {
    const url = trimmed(args.url)
    if (!url) return { ok: false, error: 'URL 不能为空' }
    const page = (await coreInvoke('fetch_webpage', { url, ...(args.maxChars === undefined ? {} : { maxChars: args.maxChars }) })) as WebPageAnswer
    const shownUrl = page.finalUrl || page.url || url
    const lines = [
      page.title ? `标题：${page.title}` : '',
      `URL：${shownUrl}`,
      page.contentType ? `类型：${page.contentType}` : '',
      page.format ? `格式：${page.format}` : '',
      page.truncated ? '内容：以下内容已截断，请围绕关键字段继续判断。' : '内容：',
      page.content ?? '',
    ]
    return {
      ok: true,
      data: page,
      displayText: lines.filter((l) => l !== '').join('\n'),
      citations: [{ title: page.title || shownUrl, url: shownUrl, source: 'webpage' }],
    }
  },
}

interface ResearchSource {
  name: string
  provider: string
  description: string
  keySetting?: string
}

const RESEARCH_SOURCES: ResearchSource[] = [
  { name: 'search_duckduckgo', provider: 'duckduckgo', description: '使用 DuckDuckGo Instant Answer 检索公开网页、百科条目和相关主题。适合无需 API Key 的快速外部信息查询。' },
  { name: 'search_brave', provider: 'brave', keySetting: 'brave_search_user_api_key', description: '使用 Brave Search API 检索网页结果。适合需要较新网页结果、新闻线索和引用来源的查询。需要 Brave Search API Key。' },
  { name: 'search_google_serper', provider: 'serper', keySetting: 'serper_user_api_key', description: '使用 Google Serper API 获取 Google 搜索结果。适合查找最新网页、官方资料和新闻线索。需要 Serper API Key。' },
  { name: 'query_wikipedia', provider: 'wikipedia', description: '查询 Wikipedia 条目。适合获取人物、组织、概念、历史事件等百科背景信息。' },
  { name: 'query_arxiv', provider: 'arxiv', description: '查询 ArXiv 论文。适合获取机器学习、物理、数学、计算机科学等预印本论文信息。' },
  { name: 'query_pubmed', provider: 'pubmed', description: '查询 PubMed 医学和生命科学文献。适合获取论文标题、期刊和 PubMed 链接。' },
  { name: 'ask_wolfram_alpha', provider: 'wolfram', keySetting: 'wolfram_alpha_app_id', description: '调用 Wolfram Alpha 计算和知识引擎。适合数学、单位换算、事实计算和结构化知识查询。需要 Wolfram Alpha AppID。' },
]

function researchTool(source: ResearchSource): ToolDefinition {
  return {
    name: source.name,
    description: source.description,
    scopes: ['agent'],
    inputSchema: {
      type: 'object',
      properties: {
        query: { type: 'string', description: '查询关键词或问题' },
        maxResults: { type: 'number', minimum: 1, maximum: 20, description: '最多返回条数，默认 8' },
        apiKey: { type: 'string', description: '可选 API Key；未传入时使用本地设置中保存的 key' },
      },
      required: ['query'],
      additionalProperties: false,
    },
    ...builtinConfirmation(source.name),
    async execute(args: { query: string; maxResults?: number; apiKey?: string }) {
      const query = trimmed(args.query)
      if (!query) return { ok: false, error: '查询内容不能为空' }
      const key = trimmed(args.apiKey) || (source.keySetting ? await readSetting(source.keySetting) : '')
      const n = clampInt(args.maxResults || 8, 1, 20, 8)
      const answer = await coreInvoke('ai_research_tool_request', { provider: source.provider, query, maxResults: n, userApiKey: key || null })
      const found = normalizeSearchAnswer(answer, source.provider, query, source.provider)
      const result = { ...found, results: found.results.slice(0, n) }
      const parts = [...(result.answer ? [`摘要：${result.answer}`] : []), ...numbered(result.results)]
      return {
        ok: true,
        data: result,
        displayText: parts.join('\n\n'),
        citations: result.results.map((r) => ({ title: r.title, url: r.url, source: r.source || source.provider })),
      }
    },
  }
}

export const researchTools: ToolDefinition[] = RESEARCH_SOURCES.map(researchTool)
