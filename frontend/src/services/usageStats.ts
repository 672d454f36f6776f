// The local ledger of AI activity: one record per model reply with its tokens and estimated
// cost, one per tool call, image generation or other counted activity. It lives below the
// editor and the agent so that the day book, the image services and the agent all reach it.
// Records hold counts and names only, never prompt or reply text.

export const USAGE_RECORDS_KEY = 'cq_ai_usage_records'
export const USAGE_UPDATED_EVENT = 'cq-ai-usage-updated'
export const MAX_USAGE_RECORDS = 5000

export type UsageKind = 'chat' | 'image' | 'tool' | 'search' | 'mcp'
export type UsageStatus = 'success' | 'error'

export interface UsageRecord {
  id: string
  createdAt: number
  model: string
  provider: string
  providerLabel: string
  kind: UsageKind
  operation: string
  status: UsageStatus
  messageCount: number
  imageCount: number
  toolCallCount: number
  searchCount: number
  mcpCallCount: number
  inputTokens: number
  outputTokens: number
  cacheReadTokens: number
  cacheWriteTokens: number
  reasoningTokens: number
  cost: number
  usageSource: 'provider' | 'missing'
}

export interface TokenUsage {
  inputTokens?: number
  outputTokens?: number
  cacheReadTokens?: number
  cacheWriteTokens?: number
  reasoningTokens?: number
}

export interface ModelPrice {
  input: number
  output: number
  cacheRead?: number
  cacheWrite?: number
}

/** Yuan per million tokens; the order matters for the containment lookup. */
export const MODEL_PRICES: ReadonlyArray<readonly [string, ModelPrice]> = [
  ['deepseek-v4-flash', { input: 1, output: 2 }],
  ['deepseek-v4-pro', { input: 2, output: 8 }],
  ['deepseek-chat', { input: 1, output: 2 }],
  ['deepseek-reasoner', { input: 4, output: 16 }],
  ['qwen3-max', { input: 8, output: 24 }],
  ['qwen-vl-max', { input: 20, output: 60 }],
  ['kimi-k2.6', { input: 6.5, output: 27, cacheRead: 1.1 }],
  ['kimi-k2.5', { input: 4, output: 21, cacheRead: 0.7 }],
  ['kimi-k2-0905-preview', { input: 4, output: 16 }],
  ['glm-4.6', { input: 8, output: 24 }],
  ['glm-4.5v', { input: 20, output: 60 }],
  ['gemini-2.5-pro', { input: 8.75, output: 70 }],
  ['gemini-2.5-flash', { input: 2.1, output: 17.5 }],
  ['grok-4', { input: 21, output: 105 }],
  ['grok-3', { input: 21, output: 105 }],
  ['gpt-4o', { input: 17.5, output: 70 }],
  ['gpt-4o-mini', { input: 1.05, output: 4.2 }],
  ['claude-3-5-sonnet-latest', { input: 21, output: 105 }],
  ['claude-3-5-haiku-latest', { input: 5.6, output: 28 }],
]

const NO_PRICE: ModelPrice = { input: 0, output: 0 }

export function findModelPrice(model: string): ModelPrice {
  const exact = MODEL_PRICES.find(([id]) => id === model)
  if (exact) return exact[1]
  // The longest contained id wins, so a dated gpt-4o-mini is not priced as gpt-4o.
  const lower = model.toLowerCase()
  let best: readonly [string, ModelPrice] | undefined
  for (const entry of MODEL_PRICES) {
    if (lower.includes(entry[0].toLowerCase()) && (!best || entry[0].length > best[0].length)) best = entry
  }
  return best?.[1] ?? NO_PRICE
}

const TOKEN_FIELDS = ['inputTokens', 'outputTokens', 'cacheReadTokens', 'cacheWriteTokens', 'reasoningTokens'] as const
const COUNT_FIELDS = ['messageCount', 'imageCount', 'toolCallCount', 'searchCount', 'mcpCallCount'] as const

const tokens = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0)

export function estimateCost(model: string, usage: TokenUsage): number {
  const p = findModelPrice(model)
  return (
    (tokens(usage.inputTokens) * p.input +
      tokens(usage.outputTokens) * p.output +
      tokens(usage.cacheReadTokens) * (p.cacheRead ?? 0) +
      tokens(usage.cacheWriteTokens) * (p.cacheWrite ?? 0)) /
    1_000_000
  )
}

const KINDS: ReadonlySet<string> = new Set(['image', 'tool', 'search', 'mcp'])
const KIND_OF_PROVIDER: Record<string, UsageKind> = { MCP: 'mcp', 搜索: 'search', 工具: 'tool', 'AI 生图': 'image' }

const text = (v: unknown): string => (typeof v === 'string' ? v : '')
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0)

/** One stored entry made whole, keeping only the ledger's own fields; null drops it. */
export function normalizeRecord(raw: unknown): UsageRecord | null {
  if (!raw || typeof raw !== 'object') return null
  const r = raw as Record<string, unknown>
  if (typeof r.id !== 'string' || typeof r.createdAt !== 'number' || !Number.isFinite(r.createdAt) || typeof r.model !== 'string') return null
  const provider = text(r.provider) || 'OTHER'
  const kind: UsageKind = KINDS.has(text(r.kind)) ? (r.kind as UsageKind) : (KIND_OF_PROVIDER[provider] ?? 'chat')
  const out = {
    id: r.id,
    createdAt: r.createdAt,
    model: r.model,
    provider,
    providerLabel: text(r.providerLabel) || provider || '其他',
    kind,
    operation: text(r.operation) || r.model,
    status: r.status === 'error' ? 'error' : 'success',
    cost: num(r.cost),
    usageSource: r.usageSource === 'provider' ? 'provider' : 'missing',
  } as UsageRecord
  for (const k of [...COUNT_FIELDS, ...TOKEN_FIELDS]) out[k] = num(r[k])
  return out
}

export function parseRecords(stored: string | null): UsageRecord[] {
  if (!stored) return []
  let list: unknown
  try {
    list = JSON.parse(stored)
  } catch {
    return []
  }
  if (!Array.isArray(list)) return []
  return list.map(normalizeRecord).filter((r): r is UsageRecord => r !== null)
}

function newId(now: number): string {
  let tail = ''
  while (tail.length < 8) tail += Math.random().toString(36).slice(2)
  return `${now}_${tail.slice(0, 8)}`
}

function blank(now: number): Omit<UsageRecord, 'model' | 'provider' | 'providerLabel' | 'kind' | 'operation'> {
  return {
    id: newId(now), createdAt: now, status: 'success',
    messageCount: 0, imageCount: 0, toolCallCount: 0, searchCount: 0, mcpCallCount: 0,
    inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheWriteTokens: 0, reasoningTokens: 0,
    cost: 0, usageSource: 'missing',
  }
}

/** What a model's provider is called; null when the model is not configured. */
export type ModelProviderResolver = (model: string) => Promise<{ kind?: string; label?: string } | null>

export function buildChatRecord(
  model: string,
  provider: string | undefined,
  usage: TokenUsage | null | undefined,
  resolved: { kind?: string; label?: string } | null,
  now: number,
): UsageRecord {
  const counts: TokenUsage = {}
  for (const k of TOKEN_FIELDS) counts[k] = tokens(usage?.[k])
  const kind = resolved ? resolved.kind || provider || 'OTHER' : provider || 'OTHER'
  const label = resolved ? resolved.label || kind || '其他' : kind
  return {
    ...blank(now),
    ...(counts as Required<TokenUsage>),
    model,
    provider: kind,
    providerLabel: label,
    kind: 'chat',
    operation: model,
    messageCount: 1,
    cost: estimateCost(model, counts),
    usageSource: usage ? 'provider' : 'missing',
  }
}

export type ActivityFields = Partial<Pick<UsageRecord,
  'model' | 'provider' | 'providerLabel' | 'kind' | 'operation' | 'status' | (typeof COUNT_FIELDS)[number]>>

/** A non-chat record: zero tokens and cost, whatever the caller passes beside the listed fields. */
export function buildActivityRecord(fields: ActivityFields, now: number): UsageRecord {
  const provider = text(fields.provider) || 'OTHER'
  const model = text(fields.model) || text(fields.operation) || 'unknown'
  const record: UsageRecord = {
    ...blank(now),
    model,
    provider,
    providerLabel: text(fields.providerLabel) || provider,
    kind: KINDS.has(text(fields.kind)) ? (fields.kind as UsageKind) : (KIND_OF_PROVIDER[provider] ?? 'tool'),
    operation: text(fields.operation) || model,
    status: fields.status === 'error' ? 'error' : 'success',
  }
  for (const k of COUNT_FIELDS) record[k] = tokens(fields[k])
  return record
}

export function toolActivity(name: string, status: UsageStatus): ActivityFields {
  const n = name || 'unknown_tool'
  const kind: UsageKind = n.startsWith('mcp__') ? 'mcp' : /^(search_|fetch_|query_|ask_)/.test(n) ? 'search' : 'tool'
  const provider = kind === 'mcp' ? 'MCP' : kind === 'search' ? '搜索' : '工具'
  return {
    kind, provider, providerLabel: provider, model: n, operation: n, status,
    toolCallCount: 1, searchCount: kind === 'search' ? 1 : 0, mcpCallCount: kind === 'mcp' ? 1 : 0,
  }
}

export function imageActivity(provider: string | undefined, model: string | undefined, status: UsageStatus = 'success'): ActivityFields {
  const m = model || provider || 'image-generation'
  return {
    kind: 'image', provider: 'AI 生图', providerLabel: provider || 'AI 生图', model: m,
    operation: model || 'image-generation', status, imageCount: status === 'error' ? 0 : 1,
  }
}

// ---- ranges and aggregates --------------------------------------------------------------

export type UsageRange = 'today' | 'week' | 'month' | 'year' | 'all'

export function getRangeStart(range: string, now: Date = new Date()): number {
  const y = now.getFullYear()
  const m = now.getMonth()
  const d = now.getDate()
  switch (range) {
    case 'today':
      return new Date(y, m, d).getTime()
    case 'week': {
      const weekday = now.getDay() === 0 ? 7 : now.getDay()
      return new Date(y, m, d - (weekday - 1)).getTime()
    }
    case 'month':
      return new Date(y, m, 1).getTime()
    case 'year':
      return new Date(y, 0, 1).getTime()
    default:
      return 0
  }
}

export function filterRecords(records: UsageRecord[], range: string, now: Date = new Date()): UsageRecord[] {
  const start = getRangeStart(range, now)
  return start === 0 ? [...records] : records.filter((r) => r.createdAt >= start)
}

export interface UsageSummary {
  cost: number
  messageCount: number
  imageCount: number
  toolCallCount: number
  searchCount: number
  mcpCallCount: number
  errorCount: number
  inputTokens: number
  outputTokens: number
  cacheReadTokens: number
  cacheWriteTokens: number
  reasoningTokens: number
}

export function summarize(records: UsageRecord[]): UsageSummary {
  const s: UsageSummary = {
    cost: 0, messageCount: 0, imageCount: 0, toolCallCount: 0, searchCount: 0, mcpCallCount: 0, errorCount: 0,
    inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheWriteTokens: 0, reasoningTokens: 0,
  }
  for (const r of records) {
    s.cost += r.cost
    for (const k of [...COUNT_FIELDS, ...TOKEN_FIELDS]) s[k] += r[k]
    if (r.status === 'error') s.errorCount++
  }
  return s
}

function groupBy<T extends object>(records: UsageRecord[], key: (r: UsageRecord) => string, head: (r: UsageRecord, key: string) => T) {
  const groups = new Map<string, { head: T; records: UsageRecord[] }>()
  for (const r of records) {
    const k = key(r)
    const g = groups.get(k)
    if (g) g.records.push(r)
    else groups.set(k, { head: head(r, k), records: [r] })
  }
  return [...groups.values()].map((g) => ({ ...g.head, ...summarize(g.records) }))
}

export type ProviderUsage = UsageSummary & { key: string; providerLabel: string }
export type ModelUsage = UsageSummary & { key: string; provider: string; providerLabel: string; model: string; kind: UsageKind }
export type DailyUsage = UsageSummary & { date: string }

export function aggregateByProvider(records: UsageRecord[]): ProviderUsage[] {
  return groupBy(records, (r) => r.providerLabel || r.provider, (_, key) => ({ key, providerLabel: key })).sort((a, b) => b.cost - a.cost)
}

export function aggregateByModel(records: UsageRecord[]): ModelUsage[] {
  return groupBy(
    records,
    (r) => `${r.provider}:${r.model}`,
    (r, key) => ({ key, provider: r.provider, providerLabel: r.providerLabel, model: r.model, kind: r.kind }),
  ).sort((a, b) => b.cost - a.cost)
}

export function localDate(at: number | Date): string {
  const d = new Date(at)
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

export function daily(records: UsageRecord[]): DailyUsage[] {
  return groupBy(records, (r) => localDate(r.createdAt), (_, date) => ({ date })).sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0))
}

/** Local midnight of the day after today's date one year ago (29 February falls back to the 28th). */
export function lastYearStart(now: Date = new Date()): number {
  const y = now.getFullYear() - 1
  const m = now.getMonth()
  const lastDay = new Date(y, m + 1, 0).getDate()
  return new Date(y, m, Math.min(now.getDate(), lastDay) + 1).getTime()
}

// ---- the ledger -------------------------------------------------------------------------

export interface UsageStore {
  read(key: string): Promise<string | null>
  write(key: string, value: string): Promise<void>
}

export interface UsageStatsOptions {
  store?: UsageStore
  target?: () => EventTarget | undefined
  now?: () => number
}

export class UsageStatsService {
  private readonly store: UsageStore
  private readonly target: () => EventTarget | undefined
  private readonly now: () => number
  private resolver: ModelProviderResolver | null = null
  // Writes of one window go one after another, each re-reading what other windows stored.
  private queue: Promise<unknown> = Promise.resolve()

  constructor(options: UsageStatsOptions = {}) {
    // The page's storage is loaded on first use, so the ledger's arithmetic imports anywhere.
    const page = () => import('../shell/storage').then((m) => m.storage)
    this.store = options.store ?? { read: async (k) => (await page()).get(k), write: async (k, v) => (await page()).set(k, v) }
    this.target = options.target ?? (() => (typeof window === 'undefined' ? undefined : window))
    this.now = options.now ?? Date.now
  }

  /** The agent tells the ledger how to name a model's provider. */
  setModelResolver(resolver: ModelProviderResolver | null): void {
    this.resolver = resolver
  }

  async getRecords(): Promise<UsageRecord[]> {
    try {
      return parseRecords(await this.store.read(USAGE_RECORDS_KEY))
    } catch (error) {
      console.warn('[Usage] Failed to read usage records:', error instanceof Error ? error.message : String(error))
      return []
    }
  }

  /** Stores the list (only the ledger's own fields of each record), newest within the limit. */
  async saveRecords(list: UsageRecord[]): Promise<void> {
    const clean = list.map(normalizeRecord).filter((r): r is UsageRecord => r !== null)
    const kept = clean.length > MAX_USAGE_RECORDS ? clean.slice(clean.length - MAX_USAGE_RECORDS) : clean
    await this.store.write(USAGE_RECORDS_KEY, JSON.stringify(kept))
    this.target()?.dispatchEvent(new Event(USAGE_UPDATED_EVENT))
  }

  /** Appends one record; a statistic never breaks the work it counts, so failures are logged. */
  private append(build: () => Promise<UsageRecord> | UsageRecord): Promise<UsageRecord | null> {
    const run = this.queue.then(async () => {
      const record = await build()
      await this.saveRecords([...(await this.getRecords()), record])
      return record
    })
    this.queue = run.catch(() => {})
    return run.catch((error) => {
      console.warn('[Usage] Failed to record usage:', error instanceof Error ? error.message : String(error))
      return null
    })
  }

  recordChatCompletion(model: string, provider: string | undefined, usage: TokenUsage | null | undefined): Promise<UsageRecord | null> {
    return this.append(async () => {
      let resolved: { kind?: string; label?: string } | null = null
      try {
        resolved = this.resolver ? await this.resolver(model) : null
      } catch {
        resolved = null
      }
      return buildChatRecord(model, provider, usage, resolved, this.now())
    })
  }

  recordImageGeneration(provider?: string, model?: string, status: UsageStatus = 'success'): Promise<UsageRecord | null> {
    return this.recordActivity(imageActivity(provider, model, status))
  }

  recordToolCall(name: string, status: UsageStatus): Promise<UsageRecord | null> {
    return this.recordActivity(toolActivity(name, status))
  }

  recordActivity(fields: ActivityFields): Promise<UsageRecord | null> {
    return this.append(() => buildActivityRecord(fields, this.now()))
  }

  filterRecords(records: UsageRecord[], range: string): UsageRecord[] {
    return filterRecords(records, range, new Date(this.now()))
  }

  getRangeStart(range: string): number {
    return getRangeStart(range, new Date(this.now()))
  }

  summarize = summarize
  aggregateByProvider = aggregateByProvider
  aggregateByModel = aggregateByModel
  daily = daily

  async getLastYearDailyUsage(): Promise<DailyUsage[]> {
    const start = lastYearStart(new Date(this.now()))
    return daily((await this.getRecords()).filter((r) => r.createdAt >= start))
  }

  /** The summed records created on one local date ("YYYY-MM-DD"), as the day book shows them. */
  async summarizeDay(date: string): Promise<UsageSummary> {
    return summarize((await this.getRecords()).filter((r) => localDate(r.createdAt) === date))
  }
}

export const usageStatsService = new UsageStatsService()
