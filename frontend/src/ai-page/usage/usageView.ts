// What the usage panel shows, computed from the ledger's records: number formats, the year heat
// map, the cost shares per provider and the model bars.

import { lastYearStart, localDate, type DailyUsage, type ModelUsage, type ProviderUsage, type UsageRecord } from '../../services/usageStats'

export const RANGE_OPTIONS = [
  { value: 'today', label: '今天' },
  { value: 'week', label: '本周' },
  { value: 'month', label: '本月' },
  { value: 'year', label: '今年' },
  { value: 'all', label: '全部时间' },
] as const

export const PIE_COLORS = ['#5ba88c', '#d88c6d', '#8a7cc8', '#5c9f7b', '#d0a441', '#6278b8', '#b86b8d', '#64748b']
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']

export function formatCost(cost: number): string {
  return `¥${cost.toFixed(cost > 0 && cost < 1 ? 4 : 2)}`
}

export function formatCount(n: number): string {
  return Math.round(n).toLocaleString('zh-CN')
}

export function formatTokens(n: number): string {
  if (n >= 10000) return new Intl.NumberFormat('zh-CN', { notation: 'compact', maximumFractionDigits: 1 }).format(n)
  return formatCount(n)
}

const pad = (n: number) => String(n).padStart(2, '0')

/** "2026/03/04 05:06". */
export function formatDateTime(at: number): string {
  const d = new Date(at)
  return `${d.getFullYear()}/${pad(d.getMonth() + 1)}/${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`
}

export const totalTokens = (r: Pick<UsageRecord, 'inputTokens' | 'outputTokens' | 'cacheReadTokens' | 'cacheWriteTokens'>) =>
  r.inputTokens + r.outputTokens + r.cacheReadTokens + r.cacheWriteTokens

export const recordTokens = (r: UsageRecord) => totalTokens(r) + r.reasoningTokens

export function kindLabel(r: Pick<UsageRecord, 'kind'>): string {
  return { image: 'AI 生图', search: '搜索', mcp: 'MCP', tool: '工具' }[r.kind as string] ?? '文本模型'
}

export interface HeatCell {
  date: string
  /** Outside the one-year window (empty cell). */
  empty: boolean
  level: 0 | 1 | 2 | 3 | 4
  tooltip: string
}

export interface HeatMap {
  weeks: HeatCell[][]
  /** Month label above a week column, by column index. */
  months: { column: number; label: string }[]
  total: number
}

export function heatLevel(tokens: number, busiest: number): HeatCell['level'] {
  if (tokens <= 0 || busiest <= 0) return 0
  const share = tokens / busiest
  return share >= 0.75 ? 4 : share >= 0.5 ? 3 : share >= 0.25 ? 2 : 1
}

/** Week columns (Sunday first) from the week of the window's first day to today. */
export function buildHeatMap(days: DailyUsage[], now: Date): HeatMap {
  const byDate = new Map(days.map((d) => [d.date, d]))
  const start = new Date(lastYearStart(now))
  const first = new Date(start.getFullYear(), start.getMonth(), start.getDate() - start.getDay())
  const today = localDate(now)
  const busiest = Math.max(0, ...days.map(totalTokens))
  const weeks: HeatCell[][] = []
  const months: HeatMap['months'] = []
  let total = 0
  for (let day = new Date(first); localDate(day) <= today; day.setDate(day.getDate() + 1)) {
    if (day.getDay() === 0) weeks.push([])
    const date = localDate(day)
    const empty = day.getTime() < start.getTime()
    const u = empty ? undefined : byDate.get(date)
    const tokens = u ? totalTokens(u) : 0
    total += tokens
    weeks[weeks.length - 1]!.push({
      date,
      empty,
      level: heatLevel(tokens, busiest),
      tooltip: empty ? '' : `${date}：${tokens.toLocaleString('zh-CN')} tokens，${u?.messageCount ?? 0} 条消息，${formatCost(u?.cost ?? 0)}`,
    })
    const column = weeks.length - 1
    if (column === 0 && day.getDay() === 0) months.push({ column, label: MONTHS[start.getMonth()]! })
    else if (day.getDate() === 1 && column > 0) months.push({ column, label: MONTHS[day.getMonth()]! })
  }
  return { weeks, months, total }
}

export interface PieSlice {
  key: string
  label: string
  color: string
  cost: number
  percent: number
}

export function providerSlices(providers: ProviderUsage[]): PieSlice[] {
  const total = providers.reduce((s, p) => s + p.cost, 0)
  return providers.map((p, i) => ({
    key: p.key,
    label: p.providerLabel,
    color: PIE_COLORS[i % PIE_COLORS.length]!,
    cost: p.cost,
    percent: total > 0 ? Math.round((p.cost / total) * 100) : 0,
  }))
}

/** CSS conic gradient of the slices; a grey full circle when nothing cost anything. */
export function pieGradient(slices: PieSlice[]): string {
  const total = slices.reduce((s, p) => s + p.cost, 0)
  if (total <= 0) return 'conic-gradient(#d1d5db 0 100%)'
  let at = 0
  const stops = slices.map((s) => {
    const from = at
    at += (s.cost / total) * 100
    return `${s.color} ${from}% ${at}%`
  })
  return `conic-gradient(${stops.join(', ')})`
}

export interface ModelBar {
  model: ModelUsage
  width: number
}

/** The five most expensive chat models; bars scale by cost, or by messages when nothing cost anything. */
export function topModelBars(models: ModelUsage[]): ModelBar[] {
  const chat = models.filter((m) => m.kind === 'chat')
  const byCost = chat.some((m) => m.cost > 0)
  const top = [...chat].sort((a, b) => (byCost ? b.cost - a.cost : b.messageCount - a.messageCount)).slice(0, 5)
  const max = Math.max(0, ...top.map((m) => (byCost ? m.cost : m.messageCount)))
  return top.map((model) => ({ model, width: max > 0 ? ((byCost ? model.cost : model.messageCount) / max) * 100 : 0 }))
}
