// The logic behind the "提供商" settings: list order and search, the status of an entry, the
// connection test of an edited (unsaved) provider list, and the DeepSeek balance text.

import { AIService } from '../../agent/models'
import {
  AIProviderService, PROVIDERS_CONFIG_KEY, type ProviderRecord, type ProviderStore,
} from '../../agent/providers'

export function isConfigured(p: ProviderRecord): boolean {
  return p.enabled && p.provider.toUpperCase() !== 'OLLAMA' && p.apiKey.trim() !== ''
}

const latin = (s: string) => /^[A-Za-z]/.test(s)
const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' })

/** Custom last; configured first; Latin labels before others; then by label. */
export function sortProviders(list: ProviderRecord[]): ProviderRecord[] {
  const rank = (p: ProviderRecord) => [p.id === 'custom' ? 1 : 0, isConfigured(p) ? 0 : 1, latin(p.label) ? 0 : 1]
  return [...list].sort((a, b) => {
    const ra = rank(a)
    const rb = rank(b)
    for (let i = 0; i < ra.length; i++) if (ra[i] !== rb[i]) return ra[i] - rb[i]
    return collator.compare(a.label, b.label)
  })
}

export function filterProviders(list: ProviderRecord[], query: string): ProviderRecord[] {
  const q = query.trim().toLowerCase()
  if (!q) return list
  const hit = (s: string) => s.toLowerCase().includes(q)
  return list.filter(
    (p) => hit(p.label) || hit(p.description) || hit(p.provider) || p.models.some((m) => hit(m.id) || hit(m.label)),
  )
}

export function providerStatus(p: ProviderRecord): string {
  if (!p.enabled) return '已停用'
  if (p.provider.toUpperCase() === 'OLLAMA') return '本地'
  return p.apiKey.trim() ? '已配置' : '待配置'
}

/** Checks a provider before its test; answers the message that blocks it, else null. */
export function testBlocker(p: ProviderRecord): string | null {
  if (!p.endpoint.trim()) return '请先配置 Base URL'
  if (p.provider.toUpperCase() !== 'OLLAMA' && !p.apiKey.trim()) return '请先配置 API Key'
  return null
}

/**
 * One small model call with the edited settings, held only in memory: the stored providers are
 * not touched, so a failed test never leaves a half-made configuration behind. The tested
 * provider and model are switched on in the copy so the call reaches them.
 */
export async function testProviderDraft(list: ProviderRecord[], providerId: string, modelId: string): Promise<void> {
  const draft: ProviderRecord[] = JSON.parse(JSON.stringify(list))
  const provider = draft.find((p) => p.id === providerId)
  const model = provider?.models.find((m) => m.id === modelId)
  if (!provider || !model) throw new Error('连接失败')
  // Only the tested provider serves the call, so a same-named model elsewhere cannot answer.
  for (const p of draft) p.enabled = p === provider
  for (const m of provider.models) m.enabled = m === model
  const values = new Map([[PROVIDERS_CONFIG_KEY, JSON.stringify({ schemaVersion: 1, updatedAt: 0, providers: draft })]])
  const store: ProviderStore = {
    read: async (key) => values.get(key) ?? null,
    write: async (key, value) => void values.set(key, value),
    keepAside: async (key) => key,
  }
  const service = new AIProviderService(async () => store, () => {}, () => undefined)
  await new AIService(async () => store, service).testConnection(modelId)
}

export interface BalanceInfo {
  currency: string
  totalBalance: string
}
export interface BalanceAnswer {
  isAvailable: boolean
  balanceInfos: BalanceInfo[]
}

const SYMBOLS: Record<string, string> = { USD: '$', CNY: '¥', RMB: '¥', CNH: '¥' }

/** The balance line: USD preferred, then the yuan codes, then the first entry. */
export function balanceText(answer: BalanceAnswer): string {
  const infos = Array.isArray(answer?.balanceInfos) ? answer.balanceInfos : []
  const code = (i: BalanceInfo) => String(i.currency ?? '').toUpperCase()
  const info =
    infos.find((i) => code(i) === 'USD') ?? infos.find((i) => ['CNY', 'RMB', 'CNH'].includes(code(i))) ?? infos[0]
  if (!info) return answer?.isAvailable ? '暂无余额信息' : '账户当前不可用'
  const amount = Number(info.totalBalance)
  const raw = String(info.totalBalance ?? '')
  if (raw.trim() === '' || !Number.isFinite(amount)) return raw
  const number = amount.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 4 })
  const symbol = SYMBOLS[code(info)]
  return symbol ? `${symbol}${number}` : `${code(info)} ${number}`
}
