// Token figures as the providers report them, made uniform, and the seam through which the
// usage records learn of model and tool calls.

import type { UsageStatsService } from '../services/usageStats'
import type { AgentUsage } from './events'
import type { AIProviderService } from './providers'

type Bag = Record<string, unknown>

function firstNumber(sources: Array<Bag | undefined>, keys: string[]): number | undefined {
  for (const src of sources) {
    if (!src) continue
    for (const k of keys) {
      const v = src[k]
      if (typeof v === 'number' && Number.isFinite(v)) return Math.max(0, v)
    }
  }
  return undefined
}

const nested = (o: Bag, k: string): Bag | undefined => (o[k] && typeof o[k] === 'object' ? (o[k] as Bag) : undefined)

export function normalizeUsage(raw: unknown): AgentUsage | null {
  if (!raw || typeof raw !== 'object') return null
  const u = raw as Bag
  const out: AgentUsage = {}
  const set = (k: keyof AgentUsage, v: number | undefined) => {
    if (v !== undefined) out[k] = v
  }
  set('inputTokens', firstNumber([u], ['inputTokens', 'input_tokens', 'prompt_tokens', 'promptTokens']))
  set('outputTokens', firstNumber([u], ['outputTokens', 'output_tokens', 'completion_tokens', 'completionTokens']))
  set(
    'cacheReadTokens',
    firstNumber([u], ['cacheReadTokens', 'cache_read_tokens', 'cachedInputTokens', 'cached_input_tokens']) ??
      firstNumber([nested(u, 'prompt_tokens_details'), nested(u, 'input_tokens_details')], ['cached_tokens']),
  )
  set('cacheWriteTokens', firstNumber([u], ['cacheWriteTokens', 'cache_write_tokens', 'cacheCreationInputTokens', 'cache_creation_input_tokens']))
  set(
    'reasoningTokens',
    firstNumber([u], ['reasoningTokens', 'reasoning_tokens']) ??
      firstNumber([nested(u, 'completion_tokens_details'), nested(u, 'output_tokens_details')], ['reasoning_tokens']),
  )
  return Object.values(out).some((v) => (v ?? 0) > 0) ? out : null
}

export function mergeUsage(a: AgentUsage | null, b: AgentUsage | null): AgentUsage | null {
  if (!a) return b ? { ...b } : null
  if (!b) return { ...a }
  const out: AgentUsage = {}
  for (const k of ['inputTokens', 'outputTokens', 'cacheReadTokens', 'cacheWriteTokens', 'reasoningTokens'] as const) {
    if (a[k] !== undefined || b[k] !== undefined) out[k] = (a[k] ?? 0) + (b[k] ?? 0)
  }
  return out
}

export interface UsageRecorder {
  recordChatCompletion(model: string, usage: AgentUsage | null): unknown
  recordToolCall(name: string, status: 'success' | 'error'): unknown
}

type Ledger = Pick<UsageStatsService, 'recordChatCompletion' | 'recordToolCall' | 'setModelResolver'>

/** A recorder that writes to a ledger, naming each model's provider from the provider settings. */
export function ledgerRecorder(ledger: Ledger | Promise<Ledger>, providers: () => Promise<AIProviderService>): UsageRecorder {
  const ready = Promise.resolve(ledger).then((l) => {
    l.setModelResolver(async (model) => {
      const resolved = await (await providers()).resolveModel(model)
      return resolved ? { kind: resolved.provider.provider, label: resolved.provider.label } : null
    })
    return l
  })
  const failed = (error: unknown) => console.warn('[CreationAgent] usage record failed:', error)
  return {
    recordChatCompletion: (model, usage) => ready.then((l) => l.recordChatCompletion(model, undefined, usage)).catch(failed),
    recordToolCall: (name, status) => ready.then((l) => l.recordToolCall(name, status)).catch(failed),
  }
}

// The page's ledger; where there is no page (a test without a window) nothing is counted
// unless a recorder is set.
function pageLedgerRecorder(): UsageRecorder | null {
  if (typeof window === 'undefined') return null
  return ledgerRecorder(
    import('../services/usageStats').then((m) => m.usageStatsService),
    () => import('./providers').then((m) => m.aiProviderService),
  )
}

let recorder: UsageRecorder | null | undefined

/** Replaces where model and tool calls are counted; null counts nothing. */
export function setUsageRecorder(next: UsageRecorder | null): void {
  recorder = next
}

function current(): UsageRecorder | null {
  if (recorder === undefined) recorder = pageLedgerRecorder()
  return recorder
}

export function recordChatCompletion(model: string, usage: AgentUsage | null): void {
  try {
    void current()?.recordChatCompletion(model, usage)
  } catch (error) {
    console.warn('[CreationAgent] usage record failed:', error)
  }
}

export function recordToolCall(name: string, status: 'success' | 'error'): void {
  try {
    void current()?.recordToolCall(name, status)
  } catch (error) {
    console.warn('[CreationAgent] usage record failed:', error)
  }
}
