// Fresh-source grounding: a request about recent facts is answered only from evidence the
// program found itself, at least two usable results from two different sites, fetched
// before the model sees the request.

import { coreInvoke } from '../core'
import { toError } from '../errors'
import type { AgentEventHandler } from '../events'
import { aiToolRegistry, type AiToolRegistry } from '../registry'
import { resolveCurrentDateTimeSnapshot } from '../systemPrompt'
import type { Citation, ToolResult } from '../toolTypes'

const TOPIC_RE = /新闻|资讯|事件|动态|进展|趋势|政策|法规|市场|行业|公司|产品|发布|版本|价格|行情|数据|报告|研究|榜单|比赛|人物|融资|财报|技术|AI|人工智能|互联网|科技|医疗|金融|教育|汽车|房地产|消费/i
const RELATIVE_TIME_RE = /今天|今日|现在|当前|最新|刚刚|近期|最近|本周|本月|今年|截至目前|实时|热点|热搜/i
const WRITING_RE = /创作|写|撰写|生成|整理|盘点|分析|文章|长文|报告|推文|公众号|稿件|综述/i
const EXPLICIT_DATE_RE = /(?:19|20)\d{2}(?:[-/.年]\d{1,2}(?:[-/.月]\d{1,2}日?)?)?|截至\s*(?:19|20)\d{2}|\d{1,2}月\d{1,2}日/
const FULL_DATE_RE = /((?:19|20)\d{2})[-/.年](\d{1,2})[-/.月](\d{1,2})日?/
const MONTH_DAY_RE = /(\d{1,2})月(\d{1,2})日/
const YEAR_RE = /((?:19|20)\d{2})年/

export const MAX_QUERY_CHARS = 360
export const MAX_PAGE_EXCERPT_CHARS = 3500
const SEARCH_RESULTS_ASKED = 10
const ITEMS_KEPT = 8
const EVIDENCE_PAGES = 3
const EVIDENCE_PAGE_CHARS = 6000

export function requiresFreshnessGrounding(text: string): boolean {
  const t = text.trim()
  if (!t || !TOPIC_RE.test(t)) return false
  return RELATIVE_TIME_RE.test(t) || (EXPLICIT_DATE_RE.test(t) && WRITING_RE.test(t))
}

const pad = (n: string) => n.padStart(2, '0')

/** The date the evidence must hold for: the one the request names, else today in the user's zone. */
export function resolveGroundingDate(text: string, now: Date = new Date(), timeZone?: string): string {
  const full = FULL_DATE_RE.exec(text)
  if (full) return `${full[1]}-${pad(full[2]!)}-${pad(full[3]!)}`
  const today = resolveCurrentDateTimeSnapshot(now, undefined, timeZone)
  const monthDay = MONTH_DAY_RE.exec(text)
  if (monthDay) return `${today.year}-${pad(monthDay[1]!)}-${pad(monthDay[2]!)}`
  const year = YEAR_RE.exec(text)
  if (year) return year[1]!
  return today.isoDate
}

export interface GroundingItem {
  title: string
  url: string
  snippet: string
  source: string
  pageExcerpt?: string
}

export interface FreshnessGrounding {
  required: true
  asOfDate: string
  query: string
  provider: string
  items: GroundingItem[]
  citations: Citation[]
  contextText: string
}

export interface NetworkSearchInput {
  query: string
  maxResults: number
  includeAnswer: boolean
  includeRawContent: boolean
}

export interface GroundingServices {
  /** The web search; the window's `search_web` tool by default. */
  search?: (input: NetworkSearchInput, signal: AbortSignal) => Promise<ToolResult>
  /** One page as text; the core's web-page command (with its address guard) by default. */
  fetchPage?: (url: string, maxChars: number) => Promise<{ content?: unknown }>
  registry?: AiToolRegistry
  now?: Date
  timeZone?: string
}

function registrySearch(registry: AiToolRegistry) {
  return async (input: NetworkSearchInput, signal: AbortSignal): Promise<ToolResult> => {
    const tool = registry.get('search_web')
    if (!tool) return { ok: false }
    return tool.execute(input, { source: 'ai-creation-agent', model: '', signal })
  }
}

const corePage = async (url: string, maxChars: number) => (await coreInvoke('fetch_webpage', { url, maxChars })) as { content?: unknown }

/** Settles with the promise, or rejects with the signal's reason when that comes first. */
function untilAborted<T>(promise: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(signal.reason)
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(signal.reason)
    signal.addEventListener('abort', onAbort, { once: true })
    promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort))
  })
}

function siteOf(url: string): string | null {
  try {
    return new URL(url).hostname.toLowerCase().replace(/^www\./, '')
  } catch {
    return null
  }
}

const GROUNDING_RULES = [
  '- 这是涉及指定日期、今天或最新资讯的高时效任务。正文中的新闻、日期、数字、人物、机构、产品、政策和事件结论只能来自下面的证据。',
  '- 不得用模型记忆补充证据包中不存在的事实，不得虚构引语、数据、发布日期、事件或来源。',
  '- 如果不同来源冲突，明确写出差异；无法确认的内容必须删除或标注“尚无法核实”。',
  '- 完整文章必须在文末包含“资料来源”小节，并至少列出两个下面提供的 URL。',
  '- “今天”“当前”“截至目前”统一指核验日期，不得使用其他年份或日期冒充当前时间。',
]

export function buildGroundingContext(g: { asOfDate: string; query: string; provider: string; items: GroundingItem[] }): string {
  const evidence = g.items.map((item, i) =>
    [
      `### 证据 ${i + 1}`,
      `标题：${item.title || '未命名来源'}`,
      `URL：${item.url}`,
      ...(item.source ? [`来源：${item.source}`] : []),
      ...(item.snippet ? [`搜索摘要：${item.snippet}`] : []),
      ...(item.pageExcerpt ? [`页面摘录：\n${item.pageExcerpt}`] : []),
    ].join('\n'),
  )
  return [
    '【强制时效性证据包】',
    `核验日期：${g.asOfDate}`,
    `检索式：${g.query}`,
    `检索服务：${g.provider || 'unknown'}`,
    '',
    '硬性规则：',
    ...GROUNDING_RULES,
    '',
    ...evidence,
  ].join('\n\n')
}

interface SearchResultRow {
  title?: unknown
  url?: unknown
  snippet?: unknown
  source?: unknown
}

export async function collectFreshnessGrounding(text: string, signal: AbortSignal, services: GroundingServices = {}): Promise<FreshnessGrounding> {
  const search = services.search ?? registrySearch(services.registry ?? aiToolRegistry)
  const fetchPage = services.fetchPage ?? corePage
  const asOfDate = resolveGroundingDate(text, services.now, services.timeZone)
  const query = `${text.replace(/\s+/g, ' ').trim().slice(0, MAX_QUERY_CHARS)} 截至 ${asOfDate} 可靠来源`

  const found = await untilAborted(search({ query, maxResults: SEARCH_RESULTS_ASKED, includeAnswer: true, includeRawContent: false }, signal), signal)
  const data = found?.data as { provider?: unknown; results?: unknown } | undefined
  if (!found?.ok || !data) throw new Error(found?.error || '联网搜索失败')
  const provider = typeof data.provider === 'string' ? data.provider : ''

  const seen = new Set<string>()
  const valid: Array<SearchResultRow & { url: string }> = []
  for (const r of Array.isArray(data.results) ? (data.results as SearchResultRow[]) : []) {
    const url = typeof r?.url === 'string' ? r.url.trim() : ''
    if (!/^https?:\/\//i.test(url) || seen.has(url) || siteOf(url) === null) continue
    seen.add(url)
    valid.push({ ...r, url })
  }
  const sites = new Set(valid.map((r) => siteOf(r.url)))
  if (valid.length < 2 || sites.size < 2) {
    throw new Error(`只找到 ${valid.length} 个有效结果、${sites.size} 个独立来源，无法对高时效内容做交叉核验`)
  }

  const str = (v: unknown) => (typeof v === 'string' ? v : '')
  const items: GroundingItem[] = valid.slice(0, ITEMS_KEPT).map((r) => ({
    title: str(r.title),
    url: r.url,
    snippet: str(r.snippet),
    source: str(r.source) || provider,
  }))
  await Promise.all(
    items.slice(0, EVIDENCE_PAGES).map(async (item) => {
      try {
        const page = await untilAborted(fetchPage(item.url, EVIDENCE_PAGE_CHARS), signal)
        const content = typeof page?.content === 'string' ? page.content.trim() : ''
        if (content) item.pageExcerpt = content.slice(0, MAX_PAGE_EXCERPT_CHARS)
      } catch {
        // a page that cannot be read is left out; the search snippet still stands
      }
    }),
  )
  if (signal.aborted) throw signal.reason

  return {
    required: true,
    asOfDate,
    query,
    provider,
    items,
    citations: items.map((i) => ({ title: i.title, url: i.url, source: i.source })),
    contextText: buildGroundingContext({ asOfDate, query, provider, items }),
  }
}

export const GROUNDING_OFFLINE_REFUSAL =
  '这个任务依赖指定日期或最新资讯，但当前已禁止联网。为避免编造事实，我没有生成文章。请开启“智能联网”后重试。'

export const groundingFailedRefusal = (message: string) =>
  `这个任务依赖指定日期或最新资讯，但本轮没有取得足够的可靠来源（${message}）。为避免编造事实，我没有生成文章。请检查联网搜索配置后重试。`

/**
 * The run's first stage: a request about recent facts gets its evidence here, or the run's
 * polite refusal (already emitted as the run's answer).
 */
export async function runFreshnessGate(
  input: { requestText: string; memoryRequestText?: string; webSearchEnabled?: boolean; sessionId?: string; groundingServices?: GroundingServices },
  signal: AbortSignal,
  emit: AgentEventHandler,
): Promise<{ grounding: FreshnessGrounding | null; refusal?: string }> {
  // Freshness is the asker's question: decided and searched on their own words, never on the
  // wording a channel puts around them (a hub task's notes say 报告, 定时, 刚 of themselves).
  const asked = input.memoryRequestText?.trim() || input.requestText
  if (!requiresFreshnessGrounding(asked)) return { grounding: null }
  const refuse = (content: string) => {
    emit({ type: 'text_delta', delta: content, full: content })
    emit({ type: 'done', sessionId: input.sessionId, content, usage: null })
    return { grounding: null, refusal: content }
  }
  if (!input.webSearchEnabled) return refuse(GROUNDING_OFFLINE_REFUSAL)

  const id = `mandatory_freshness_search_${Date.now()}`
  const card = { id, name: 'search_web', title: 'search_web', input: { query: `${asked.slice(0, MAX_QUERY_CHARS)} 可靠来源`, maxResults: 10, includeAnswer: true } }
  emit({ type: 'tool_call_started', toolCallId: id, invocation: { ...card, state: 'input-available' } })
  try {
    const g = await collectFreshnessGrounding(asked, signal, input.groundingServices)
    const output = { ok: true, data: { query: g.query, asOfDate: g.asOfDate, provider: g.provider, results: g.items }, citations: g.citations }
    emit({ type: 'tool_call_finished', toolCallId: id, invocation: { ...card, state: 'output-available', output } })
    return { grounding: g }
  } catch (failure) {
    if (signal.aborted) throw signal.reason
    const message = toError(failure).message
    emit({ type: 'tool_call_finished', toolCallId: id, invocation: { ...card, state: 'output-error', errorText: message, output: { ok: false, error: message } } })
    return refuse(groundingFailedRefusal(message))
  }
}
