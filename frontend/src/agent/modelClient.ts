// Resolution of a model id to a ready client of the call library, with the thinking
// options each provider understands and the network path the provider needs.

import { createAnthropic } from '@ai-sdk/anthropic'
import { createDeepSeek } from '@ai-sdk/deepseek'
import { createGoogleGenerativeAI } from '@ai-sdk/google'
import { createOpenAI } from '@ai-sdk/openai'
import { createOpenAICompatible } from '@ai-sdk/openai-compatible'
import type { LanguageModel } from 'ai'
import { inDesktopShell } from './core'
import { nativeStreamFetch, rewritingFetch, type BodyRewrite } from './nativeStream'
import { aiProviderService, getProviderModelCapabilities, OLLAMA_LOCAL_KEY, type AIProviderService } from './providers'

export interface CreateAIProviderOptions {
  model: string
  thinkingEnabled?: boolean
  thinkingBudget?: number
}

export type ProviderOptions = Record<string, Record<string, unknown>>

export interface AIProviderHandle {
  modelId: string
  provider: string
  providerLabel: string
  /** The address calls go to (for the host in error texts). */
  baseUrl: string
  model: LanguageModel
  providerOptions: ProviderOptions | undefined
  /** Whether thinking survived the capability check. */
  thinkingEnabled: boolean
}

function stripTrailingSlashes(s: string): string {
  return s.trim().replace(/\/+$/, '')
}

/** The chat-completions base: no trailing "/chat/completions"; Ollama always ends in "/v1". */
export function chatCompletionsBase(base: string, kind: string): string {
  let c = stripTrailingSlashes(base)
  if (c.endsWith('/chat/completions')) c = stripTrailingSlashes(c.slice(0, -'/chat/completions'.length))
  if (kind === 'OLLAMA' && !c.endsWith('/v1')) c += '/v1'
  return c
}

function thinkingRewrite(kind: string, modelId: string, budget: number | undefined): BodyRewrite | undefined {
  const hasBudget = typeof budget === 'number' && Number.isFinite(budget) && budget > 0
  if (kind === 'QWEN') {
    return (body) => ({ ...body, enable_thinking: true, ...(hasBudget ? { thinking_budget: budget } : {}) })
  }
  if ((kind === 'KIMI' || kind === 'MOONSHOT') && modelId.toLowerCase().startsWith('kimi-k2')) {
    return (body) => ({ ...body, thinking: { type: 'enabled', ...(hasBudget ? { budget_tokens: budget } : {}) } })
  }
  return undefined
}

export async function createAIProvider(
  options: CreateAIProviderOptions,
  service: AIProviderService = aiProviderService,
): Promise<AIProviderHandle> {
  const modelId = String(options.model ?? '').trim()
  if (!modelId) throw new Error('未指定 AI 模型')
  const resolved = await service.resolveModel(modelId)
  if (!resolved) throw new Error(`模型 ${modelId} 未启用或未配置`)
  const kind = String(resolved.provider.provider ?? '').toUpperCase()
  const apiKey = kind === 'OLLAMA' ? OLLAMA_LOCAL_KEY : String(resolved.apiKey ?? '').trim()
  if (!apiKey) throw new Error(`模型 ${modelId} 的 API 密钥未配置`)

  const caps = getProviderModelCapabilities(kind, modelId)
  const thinking = Boolean(options.thinkingEnabled) && caps.supportsThinking
  const budget = thinking ? options.thinkingBudget : undefined

  const A = stripTrailingSlashes(resolved.localConfig.baseUrl || '')
  const C = chatCompletionsBase(A, kind)
  const rewrite = thinking ? thinkingRewrite(kind, modelId, budget) : undefined
  const protocol = resolved.provider.protocol

  let model: LanguageModel
  if (protocol === 'anthropic') {
    model = createAnthropic({ apiKey, ...(A ? { baseURL: A } : {}) })(modelId)
  } else if (protocol === 'google') {
    model = createGoogleGenerativeAI({ apiKey, ...(A ? { baseURL: A } : {}) })(modelId)
  } else if (kind === 'DEEPSEEK') {
    model = createDeepSeek({ apiKey, baseURL: C }).chat(modelId)
  } else {
    const fetchFn =
      (kind === 'KIMI' || kind === 'MOONSHOT') && inDesktopShell()
        ? nativeStreamFetch({ kind, apiKey, rewrite })
        : rewrite
          ? rewritingFetch(rewrite)
          : undefined
    if (kind === 'OPENAI') {
      model = createOpenAI({ apiKey, baseURL: C, ...(fetchFn ? { fetch: fetchFn } : {}) }).responses(modelId)
    } else {
      model = createOpenAICompatible({
        name: kind.toLowerCase() || 'custom',
        apiKey,
        baseURL: C,
        includeUsage: true,
        ...(fetchFn ? { fetch: fetchFn } : {}),
      }).chatModel(modelId)
    }
  }

  const providerOptions: ProviderOptions | undefined =
    kind === 'DEEPSEEK' && thinking ? { deepseek: { thinking: { type: 'enabled' }, reasoningEffort: 'high' } } : undefined

  return {
    modelId,
    provider: kind,
    providerLabel: resolved.provider.label || kind,
    baseUrl: protocol === 'anthropic' || protocol === 'google' ? A : C,
    model,
    providerOptions,
    thinkingEnabled: thinking,
  }
}
