import { describe, expect, it } from 'vitest'
import {
  aggregateByModel, aggregateByProvider, buildChatRecord, daily, estimateCost, getRangeStart, lastYearStart, MAX_USAGE_RECORDS,
  normalizeRecord, parseRecords, USAGE_RECORDS_KEY, USAGE_UPDATED_EVENT, UsageStatsService, type UsageRecord, type UsageStore,
} from './usageStats'

class MemoryStore implements UsageStore {
  readonly values = new Map<string, string>()
  async read(key: string) {
    return this.values.get(key) ?? null
  }
  async write(key: string, value: string) {
    this.values.set(key, value)
  }
}

const M = 1_000_000

function ledger(now = () => Date.UTC(2026, 11, 17, 8)) {
  const store = new MemoryStore()
  const target = new EventTarget()
  let updates = 0
  target.addEventListener(USAGE_UPDATED_EVENT, () => updates++)
  const service = new UsageStatsService({ store, target: () => target, now })
  const stored = () => JSON.parse(store.values.get(USAGE_RECORDS_KEY) ?? '[]') as UsageRecord[]
  return { service, store, stored, updates: () => updates }
}

describe('cost of a reply', () => {
  it.each<[string, { inputTokens?: number; outputTokens?: number; cacheReadTokens?: number; cacheWriteTokens?: number }, number]>([
    ['kimi-k2.5', { inputTokens: M, outputTokens: M }, 25],
    ['kimi-k2.5', { inputTokens: M, outputTokens: M, cacheReadTokens: M }, 25.7],
    ['kimi-k2.6', { cacheReadTokens: 2 * M }, 2.2],
    ['deepseek-v4-flash', { inputTokens: M, outputTokens: M }, 3],
    ['deepseek-reasoner', { inputTokens: 500_000, outputTokens: 250_000 }, 6],
    ['gemini-2.5-pro', { inputTokens: M, outputTokens: M }, 78.75],
    ['gpt-4o-mini', { inputTokens: M, outputTokens: M }, 5.25],
    ['claude-3-5-haiku-latest', { inputTokens: M, outputTokens: M }, 33.6],
    // containment, compared lower-case; a cache price the table lacks counts 0
    ['DeepSeek-V4-Flash-0425', { inputTokens: M, outputTokens: M, cacheReadTokens: M, cacheWriteTokens: M }, 3],
    // the longest contained id wins: a dated mini model is not priced as its larger sibling
    ['gpt-4o-mini-2024-07-18', { inputTokens: M }, 1.05],
    ['gpt-4o-2024-08-06', { inputTokens: M }, 17.5],
    ['llama3:8b', { inputTokens: M, outputTokens: M }, 0],
    ['qwen3-max', { inputTokens: -5, outputTokens: Number.NaN }, 0],
  ])('%s %o costs %d yuan', (model, usage, yuan) => {
    expect(estimateCost(model, usage)).toBeCloseTo(yuan, 10)
  })
})

describe('records', () => {
  it.each<[string, { kind?: string; label?: string } | null, string | undefined, string, string]>([
    ['a configured model is named by its provider', { kind: 'KIMI', label: 'Kimi' }, 'OPENAI', 'KIMI', 'Kimi'],
    ['a provider without a label shows its kind', { kind: 'KIMI' }, undefined, 'KIMI', 'KIMI'],
    ['an unknown model keeps the given provider', null, 'GROK', 'GROK', 'GROK'],
    ['and without one is other', null, undefined, 'OTHER', 'OTHER'],
  ])('chat: %s', (_, resolved, given, provider, label) => {
    const r = buildChatRecord('kimi-k2.5', given, { inputTokens: M, outputTokens: M }, resolved, 1000)
    expect(r).toMatchObject({ provider, providerLabel: label, kind: 'chat', operation: 'kimi-k2.5', status: 'success', messageCount: 1, usageSource: 'provider', cost: 25 })
    expect(r.id).toMatch(/^1000_[0-9a-z]{8}$/)
  })

  it('a reply whose service reported no usage has zero tokens and a missing source', () => {
    const r = buildChatRecord('deepseek-chat', undefined, null, null, 1)
    expect(r).toMatchObject({ inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheWriteTokens: 0, reasoningTokens: 0, cost: 0, usageSource: 'missing' })
  })

  it.each<[string, string, Partial<UsageRecord>]>([
    ['mcp__github__list_issues', 'success', { kind: 'mcp', provider: 'MCP', providerLabel: 'MCP', mcpCallCount: 1, searchCount: 0 }],
    ['search_web', 'success', { kind: 'search', provider: '搜索', providerLabel: '搜索', searchCount: 1, mcpCallCount: 0 }],
    ['fetch_webpage', 'error', { kind: 'search', status: 'error', searchCount: 1 }],
    ['query_arxiv', 'success', { kind: 'search' }],
    ['ask_wolfram_alpha', 'success', { kind: 'search' }],
    ['save_artifact', 'success', { kind: 'tool', provider: '工具', providerLabel: '工具', searchCount: 0, mcpCallCount: 0 }],
    ['', 'success', { kind: 'tool', model: 'unknown_tool', operation: 'unknown_tool' }],
  ])('tool %j (%s)', async (name, status, expected) => {
    const { service } = ledger()
    const r = await service.recordToolCall(name, status as 'success' | 'error')
    expect(r).toMatchObject({ toolCallCount: 1, messageCount: 0, inputTokens: 0, cost: 0, usageSource: 'missing', ...expected })
  })

  it.each<[string | undefined, string | undefined, 'success' | 'error' | undefined, Partial<UsageRecord>]>([
    ['硅基流动', 'Kwai-Kolors/Kolors', undefined, { providerLabel: '硅基流动', model: 'Kwai-Kolors/Kolors', operation: 'Kwai-Kolors/Kolors', status: 'success', imageCount: 1 }],
    ['硅基流动', undefined, 'error', { model: '硅基流动', operation: 'image-generation', status: 'error', imageCount: 0 }],
    [undefined, undefined, undefined, { providerLabel: 'AI 生图', model: 'image-generation', imageCount: 1 }],
  ])('image by %s / %s', async (provider, model, status, expected) => {
    const { service } = ledger()
    expect(await service.recordImageGeneration(provider, model, status)).toMatchObject({ kind: 'image', provider: 'AI 生图', toolCallCount: 0, ...expected })
  })

  it('an activity keeps only the ledger fields, with zero tokens and cost whatever it is given', async () => {
    const { service, stored } = ledger()
    await service.recordActivity({ kind: 'tool', model: 'x', inputTokens: 99, cost: 5, prompt: '秘密的提示词' } as never)
    expect(stored()[0]).toMatchObject({ inputTokens: 0, cost: 0 })
    expect(JSON.stringify(stored())).not.toContain('秘密')
    await service.saveRecords([...stored(), { id: 'z', createdAt: 2, model: 'm', reply: '回复全文' } as never])
    expect(stored()).toHaveLength(2)
    expect(JSON.stringify(stored())).not.toContain('回复全文')
  })
})

describe('reading stored records', () => {
  it.each<[string, unknown, Partial<UsageRecord> | null]>([
    ['no id', { createdAt: 1, model: 'm' }, null],
    ['a text time', { id: 'a', createdAt: '1', model: 'm' }, null],
    ['no model', { id: 'a', createdAt: 1 }, null],
    ['bare old entry', { id: 'a', createdAt: 1, model: 'm' },
      { provider: 'OTHER', providerLabel: 'OTHER', kind: 'chat', operation: 'm', status: 'success', cost: 0, inputTokens: 0, messageCount: 0, usageSource: 'missing' }],
    ['kind from the provider', { id: 'a', createdAt: 1, model: 'm', provider: '搜索' }, { kind: 'search', providerLabel: '搜索' }],
    ['unknown kind', { id: 'a', createdAt: 1, model: 'm', provider: 'MCP', kind: 'weird' }, { kind: 'mcp' }],
    ['stored kind wins', { id: 'a', createdAt: 1, model: 'm', provider: 'MCP', kind: 'image' }, { kind: 'image' }],
    ['odd status and source', { id: 'a', createdAt: 1, model: 'm', status: 'failed', usageSource: 'x' }, { status: 'success', usageSource: 'missing' }],
    ['kept values', { id: 'a', createdAt: 1, model: 'm', status: 'error', usageSource: 'provider', cost: 0.5, outputTokens: 7 },
      { status: 'error', usageSource: 'provider', cost: 0.5, outputTokens: 7 }],
  ])('%s', (_, raw, expected) => {
    const r = normalizeRecord(raw)
    if (expected === null) expect(r).toBeNull()
    else expect(r).toMatchObject(expected)
  })

  it('drops fields that are not the ledger own, and reads unparsable storage as no records', () => {
    const [r] = parseRecords(JSON.stringify([{ id: 'a', createdAt: 1, model: 'm', reply: '全文', messages: ['x'] }]))
    expect(Object.keys(r!)).not.toContain('reply')
    expect(Object.keys(r!)).not.toContain('messages')
    expect(parseRecords('{oops')).toEqual([])
    expect(parseRecords('{"a":1}')).toEqual([])
    expect(parseRecords(null)).toEqual([])
  })
})

describe('the ledger', () => {
  it('keeps the newest records within the limit and announces every save', async () => {
    const { service, store, stored, updates } = ledger()
    const old = Array.from({ length: MAX_USAGE_RECORDS }, (_, i) => ({ id: `r${i}`, createdAt: i, model: 'm' }))
    store.values.set(USAGE_RECORDS_KEY, JSON.stringify(old))
    await service.recordToolCall('wait', 'success')
    const list = stored()
    expect(list).toHaveLength(MAX_USAGE_RECORDS)
    expect(list[0]!.id).toBe('r1')
    expect(list.at(-1)!.model).toBe('wait')
    expect(updates()).toBe(1)
  })

  it('counts calls made at once, one by one, and keeps what another window stored', async () => {
    const { service, store, stored } = ledger()
    store.values.set(USAGE_RECORDS_KEY, JSON.stringify([{ id: 'other', createdAt: 1, model: 'm' }]))
    await Promise.all([
      service.recordChatCompletion('deepseek-v4-flash', undefined, { inputTokens: 10 }),
      service.recordToolCall('search_web', 'success'),
      service.recordImageGeneration('p', 'i'),
    ])
    expect(stored().map((r) => r.kind)).toEqual(['chat', 'chat', 'search', 'image'])
  })

  it('names the provider through its resolver, and a failing resolver or store breaks nothing', async () => {
    const { service, stored } = ledger()
    service.setModelResolver(async (m) => (m === 'kimi-k2.5' ? { kind: 'KIMI', label: 'Kimi' } : null))
    await service.recordChatCompletion('kimi-k2.5', undefined, { inputTokens: M })
    service.setModelResolver(async () => {
      throw new Error('keyring locked')
    })
    await service.recordChatCompletion('grok-4', 'GROK', null)
    expect(stored().map((r) => [r.provider, r.providerLabel, r.cost])).toEqual([['KIMI', 'Kimi', 4], ['GROK', 'GROK', 0]])

    const broken = new UsageStatsService({ store: { read: async () => null, write: async () => { throw new Error('quota') } }, target: () => undefined })
    expect(await broken.recordToolCall('wait', 'success')).toBeNull()
    expect(await broken.recordToolCall('wait', 'success')).toBeNull()
  })

  it('summarises one local day for the day book and the past year from the day after a year ago', async () => {
    const now = new Date(2026, 11, 17, 10).getTime()
    const { service, store } = ledger(() => now)
    const at = (y: number, m: number, d: number, h = 12) => new Date(y, m, d, h).getTime()
    store.values.set(USAGE_RECORDS_KEY, JSON.stringify([
      { id: 'a', createdAt: at(2025, 11, 17), model: 'm', inputTokens: 1 },
      { id: 'b', createdAt: at(2025, 11, 18, 0), model: 'm', inputTokens: 2 },
      { id: 'c', createdAt: at(2026, 11, 17, 23), model: 'm', inputTokens: 3, cost: 0.25, messageCount: 1 },
      { id: 'd', createdAt: at(2026, 11, 17, 1), model: 'm', outputTokens: 4, status: 'error' },
    ]))
    expect(await service.summarizeDay('2026-12-17')).toMatchObject({ inputTokens: 3, outputTokens: 4, cost: 0.25, messageCount: 1, errorCount: 1 })
    expect((await service.getLastYearDailyUsage()).map((d) => [d.date, d.inputTokens])).toEqual([['2025-12-18', 2], ['2026-12-17', 3]])
  })
})

describe('ranges and aggregates', () => {
  const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m, d, h, min)

  it.each<[string, Date, Date | 0]>([
    ['today', local(2026, 11, 17, 15, 30), local(2026, 11, 17)],
    ['week', local(2026, 11, 17, 15), local(2026, 11, 14)], // Thursday → Monday
    ['week', local(2026, 11, 20, 23, 59), local(2026, 11, 14)], // Sunday counts as day 7
    ['week', local(2026, 11, 14, 0, 1), local(2026, 11, 14)],
    ['week', local(2027, 0, 2), local(2026, 11, 28)], // across the year's end
    ['month', local(2026, 11, 17), local(2026, 11, 1)],
    ['year', local(2026, 11, 17), local(2026, 0, 1)],
    ['all', local(2026, 11, 17), 0],
    ['decade', local(2026, 11, 17), 0],
  ])('%s at %s starts at %s', (range, now, start) => {
    expect(getRangeStart(range, now)).toBe(start === 0 ? 0 : start.getTime())
  })

  it.each<[Date, Date]>([
    [local(2026, 11, 17, 9), local(2025, 11, 18)],
    [local(2028, 1, 29), local(2027, 2, 1)],
    [local(2027, 0, 1), local(2026, 0, 2)],
  ])('the past year of %s starts at %s', (now, start) => {
    expect(lastYearStart(now)).toBe(start.getTime())
  })

  it('groups by provider label, by provider and model, and by local date', () => {
    const rec = (over: Partial<UsageRecord>): UsageRecord => normalizeRecord({ id: 'x', createdAt: 0, model: 'm', ...over })!
    const records = [
      rec({ provider: 'KIMI', providerLabel: 'Kimi', model: 'kimi-k2.5', cost: 1, createdAt: local(2026, 0, 2, 23).getTime(), messageCount: 1 }),
      rec({ provider: 'KIMI', providerLabel: 'Kimi', model: 'kimi-k2.6', cost: 2, createdAt: local(2026, 0, 1, 0).getTime(), messageCount: 1 }),
      rec({ provider: 'DEEPSEEK', providerLabel: 'DeepSeek', model: 'kimi-k2.5', cost: 2.5, createdAt: local(2026, 0, 2, 1).getTime() }),
      rec({ provider: '搜索', model: 'search_web', kind: 'search', status: 'error', createdAt: local(2026, 0, 1, 12).getTime() }),
    ]
    expect(aggregateByProvider(records).map((g) => [g.key, g.cost])).toEqual([['Kimi', 3], ['DeepSeek', 2.5], ['搜索', 0]])
    expect(aggregateByModel(records).map((g) => [g.key, g.cost, g.providerLabel])).toEqual([
      ['DEEPSEEK:kimi-k2.5', 2.5, 'DeepSeek'], ['KIMI:kimi-k2.6', 2, 'Kimi'], ['KIMI:kimi-k2.5', 1, 'Kimi'], ['搜索:search_web', 0, '搜索'],
    ])
    expect(daily(records).map((g) => [g.date, g.cost, g.messageCount, g.errorCount])).toEqual([['2026-01-01', 2, 1, 1], ['2026-01-02', 3.5, 1, 0]])
  })
})
