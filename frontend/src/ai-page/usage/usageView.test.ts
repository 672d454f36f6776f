import { describe, expect, it } from 'vitest'
import { aggregateByModel, aggregateByProvider, buildChatRecord, daily, type UsageRecord } from '../../services/usageStats'
import { buildHeatMap, formatCost, formatTokens, heatLevel, kindLabel, pieGradient, providerSlices, topModelBars } from './usageView'

const at = (y: number, m: number, d: number) => new Date(y, m - 1, d, 12).getTime()

function chat(model: string, provider: string, createdAt: number, cost: number, tokens = 100): UsageRecord {
  return { ...buildChatRecord(model, provider, { inputTokens: tokens, outputTokens: 0 }, { label: provider }, createdAt), cost }
}

describe('usage figures', () => {
  it.each<[number, string]>([
    [0.01234, '¥0.0123'],
    [12.5, '¥12.50'],
    [0, '¥0.00'],
    [1, '¥1.00'],
  ])('cost %s reads %s', (cost, text) => expect(formatCost(cost)).toBe(text))

  it.each<[number, string]>([
    [9999, '9,999'],
    [12345, '1.2万'],
    [1234567, '123.5万'],
  ])('tokens %s read %s', (n, text) => expect(formatTokens(n)).toBe(text))

  it.each<[number, number, number]>([
    [0, 100, 0],
    [10, 100, 1],
    [25, 100, 2],
    [50, 100, 3],
    [75, 100, 4],
    [100, 100, 4],
  ])('a day of %s tokens against %s is level %s', (tokens, busiest, level) => expect(heatLevel(tokens, busiest)).toBe(level))

  it.each<[UsageRecord['kind'], string]>([
    ['image', 'AI 生图'], ['search', '搜索'], ['mcp', 'MCP'], ['tool', '工具'], ['chat', '文本模型'],
  ])('kind %s reads %s', (kind, label) => expect(kindLabel({ kind })).toBe(label))
})

describe('year heat map', () => {
  const now = new Date(2026, 11, 17, 10) // Thursday
  const map = buildHeatMap(daily([chat('m', 'p', at(2026, 12, 17), 0.5, 400), chat('m', 'p', at(2026, 6, 1), 0, 100)]), now)

  it('runs in Sunday-first weeks from the window start to today', () => {
    expect(map.weeks.every((w, i) => i === map.weeks.length - 1 || w.length === 7)).toBe(true)
    expect(map.weeks[0]![0]!.date).toBe('2025-12-14')
    expect(map.weeks.at(-1)!.at(-1)!.date).toBe('2026-12-17')
    // The window starts the day after today's date a year ago.
    expect(map.weeks[0]!.filter((c) => c.empty).map((c) => c.date)).toEqual(['2025-12-14', '2025-12-15', '2025-12-16', '2025-12-17'])
  })

  it('levels days against the busiest and totals the year', () => {
    const cells = map.weeks.flat()
    expect(cells.find((c) => c.date === '2026-12-17')!.level).toBe(4)
    expect(cells.find((c) => c.date === '2026-06-01')!.level).toBe(2)
    expect(cells.find((c) => c.date === '2026-12-17')!.tooltip).toBe('2026-12-17：400 tokens，1 条消息，¥0.5000')
    expect(map.total).toBe(500)
  })

  it('labels the first week and every week holding a 1st', () => {
    expect(map.months.map((m) => m.label)).toEqual(['Dec', 'Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'])
  })
})

describe('shares and bars', () => {
  it('splits cost by provider in colours and whole percent', () => {
    const slices = providerSlices(aggregateByProvider([chat('a', 'DeepSeek', 1, 3), chat('b', 'Qwen', 1, 1)]))
    expect(slices.map((s) => [s.label, s.color, s.percent])).toEqual([['DeepSeek', '#5ba88c', 75], ['Qwen', '#d88c6d', 25]])
    expect(pieGradient(slices)).toBe('conic-gradient(#5ba88c 0% 75%, #d88c6d 75% 100%)')
  })

  it('is a grey circle and bars by messages when nothing cost anything', () => {
    const records = [chat('a', 'P', 1, 0), chat('a', 'P', 2, 0), chat('b', 'P', 3, 0)]
    expect(pieGradient(providerSlices(aggregateByProvider(records)))).toBe('conic-gradient(#d1d5db 0 100%)')
    expect(topModelBars(aggregateByModel(records)).map((b) => [b.model.model, b.width])).toEqual([['a', 100], ['b', 50]])
  })

  it('keeps the five most expensive chat models', () => {
    const records = [1, 2, 3, 4, 5, 6].map((c) => chat(`m${c}`, 'P', 1, c))
    expect(topModelBars(aggregateByModel(records)).map((b) => b.model.model)).toEqual(['m6', 'm5', 'm4', 'm3', 'm2'])
  })
})
