// The user's model services: which providers, which addresses, which keys, which models are
// switched on, and the resolution of a model id to the provider that serves it. The whole
// document is a credential (it holds the keys), so it lives in the system's credential store.

import { PROVIDER_ICON_BASE, PROVIDER_ORIGINS } from './endpoints'

export type ProviderProtocol = 'openai-compatible' | 'anthropic' | 'google'
export const PROTOCOLS: readonly ProviderProtocol[] = ['openai-compatible', 'anthropic', 'google']

export interface ModelRecord {
  id: string
  label: string
  enabled: boolean
  maxTokens: number
  supportsWebSearch: boolean
  thinkingModeEnabled: boolean
  toolCallsEnabled: boolean
  streamToolCallsEnabled: boolean
}

export interface ProviderRecord {
  id: string
  label: string
  description: string
  icon: string
  provider: string
  protocol: ProviderProtocol
  endpoint: string
  endpoints: Partial<Record<ProviderProtocol, string>>
  apiKey: string
  enabled: boolean
  custom: boolean
  models: ModelRecord[]
}

export interface ModelCapabilities {
  supportsThinking: boolean
  supportsNativeToolCalls: boolean
  toolCallStrategy: 'native' | 'none'
  supportsStreamToolCalls: boolean
}

export const PROVIDERS_CONFIG_KEY = 'cq_ai_providers_config'
export const LEGACY_AI_CONFIG_KEY = 'ai_config'
export const PROVIDERS_UPDATED_EVENT = 'cq-ai-providers-updated'
export const DEFAULT_MODEL_ID = 'deepseek-v4-flash'
export const DEFAULT_MAX_TOKENS = 8000
export const OLLAMA_LOCAL_KEY = 'ollama-local'

const RETIRED_PROVIDER_IDS = new Set([
  '302ai', 'baichuan', 'lingyiwanwu', 'hunyuan', 'ernie', 'moonshot-global', 'zai', 'doubao', 'siliconflow',
])
const PRUNED_MODEL_IDS: Record<string, readonly string[]> = {
  deepseek: ['deepseek-chat', 'deepseek-reasoner'],
  moonshot: ['moonshot-v1-8k', 'moonshot-v1-32k', 'moonshot-v1-128k'],
}

// ---------------------------------------------------------------------------------------
// Capabilities

export function getProviderModelCapabilities(kind: string, modelId: string): ModelCapabilities {
  const K = String(kind ?? '').toUpperCase()
  const m = String(modelId ?? '').toLowerCase()
  const has = (...words: string[]) => words.some((w) => m.includes(w))
  const deepseek = K === 'DEEPSEEK' || has('deepseek')
  const zhipu = K === 'ZHIPU' || has('glm')
  const kimi = K === 'KIMI' || K === 'MOONSHOT' || has('kimi', 'moonshot')
  const qwen = K === 'QWEN' || has('qwen')
  const openai = K === 'OPENAI' || has('gpt', 'o1', 'o3', 'o4')
  const claude = K === 'CLAUDE' || has('claude')
  const gemini = K === 'GEMINI' || has('gemini')
  const grok = K === 'GROK' || has('grok')
  const minimax = K === 'MINIMAX' || has('minimax')
  const supportsThinking =
    deepseek ||
    zhipu ||
    m.startsWith('kimi-k2') ||
    (qwen && ['qwen3-max', 'qwen3.6', 'qwen3.5', 'qwen3-vl'].some((p) => m.startsWith(p))) ||
    m.startsWith('minimax-m3')
  const supportsNativeToolCalls =
    K !== 'OLLAMA' && (openai || claude || gemini || grok || minimax || qwen || zhipu || kimi || deepseek)
  return {
    supportsThinking,
    supportsNativeToolCalls,
    toolCallStrategy: supportsNativeToolCalls ? 'native' : 'none',
    supportsStreamToolCalls: zhipu,
  }
}

function webSearchByDefault(kind: string, id: string): boolean {
  const K = kind.toUpperCase()
  const m = id.toLowerCase()
  return ['KIMI', 'MOONSHOT', 'QWEN', 'ZHIPU'].includes(K) || ['kimi', 'qwen', 'glm'].some((w) => m.includes(w))
}

export function newModelRecord(kind: string, id: string): ModelRecord {
  const caps = getProviderModelCapabilities(kind, id)
  return {
    id,
    label: id,
    enabled: true,
    maxTokens: DEFAULT_MAX_TOKENS,
    supportsWebSearch: webSearchByDefault(kind, id),
    thinkingModeEnabled: caps.supportsThinking,
    toolCallsEnabled: caps.toolCallStrategy !== 'none',
    streamToolCallsEnabled: caps.supportsStreamToolCalls,
  }
}

// ---------------------------------------------------------------------------------------
// Built-ins

interface BuiltinSpec {
  id: string
  label: string
  description: string
  icon: string
  provider: string
  protocol: ProviderProtocol
  endpoints: Partial<Record<ProviderProtocol, string>>
  models: string[]
  enabled?: boolean
}

const O = PROVIDER_ORIGINS
const BUILTINS: readonly BuiltinSpec[] = [
  {
    id: 'deepseek', label: 'DeepSeek', description: 'DeepSeek 官方模型，适合通用写作、推理和代码任务', icon: 'deepseek-color',
    provider: 'DEEPSEEK', protocol: 'openai-compatible',
    endpoints: { 'openai-compatible': O.deepseek, anthropic: `${O.deepseek}/anthropic` },
    models: ['deepseek-v4-flash', 'deepseek-v4-pro'],
  },
  {
    id: 'openai', label: 'OpenAI', description: 'OpenAI GPT 系列模型', icon: 'openai', provider: 'OPENAI',
    protocol: 'openai-compatible', endpoints: { 'openai-compatible': `${O.openai}/v1` },
    models: ['gpt-4.1', 'gpt-4.1-mini', 'gpt-4.1-nano', 'gpt-4-turbo', 'gpt-4o', 'gpt-5'],
  },
  {
    id: 'qwen', label: '通义千问', description: '通义千问原生模型，支持联网搜索与工具调用', icon: 'qwen-color', provider: 'QWEN',
    protocol: 'openai-compatible', endpoints: { 'openai-compatible': `${O.dashscope}/compatible-mode/v1` },
    models: ['qwen3-max', 'qwen3.6-plus', 'qwen3.6-flash', 'qwen3-coder-plus', 'qwen3-vl-plus', 'qwen3-vl-flash'],
  },
  {
    id: 'bigmodel', label: '智谱 AI', description: '智谱 GLM 原生模型，支持联网搜索与工具调用', icon: 'zhipu-color', provider: 'ZHIPU',
    protocol: 'openai-compatible', endpoints: { 'openai-compatible': `${O.zhipu}/api/paas/v4` },
    models: ['glm-4.6', 'glm-4.5', 'glm-4.5v', 'glm-4.5-air', 'glm-4.5-airx', 'glm-4.5-flash'],
  },
  {
    id: 'moonshot', label: 'Kimi', description: '月之暗面 Kimi 原生模型，支持长上下文与联网搜索', icon: 'moonshot', provider: 'KIMI',
    protocol: 'openai-compatible', endpoints: { 'openai-compatible': `${O.moonshot}/v1` }, models: ['kimi-k2.6', 'kimi-k2.5'],
  },
  {
    id: 'minimax', label: 'MiniMax', description: 'MiniMax M 系列模型，支持 Agent 推理、工具调用、代码和长上下文任务',
    icon: 'minimax-color', provider: 'MINIMAX', protocol: 'openai-compatible',
    endpoints: { 'openai-compatible': `${O.minimax}/v1`, anthropic: `${O.minimax}/anthropic` },
    models: ['MiniMax-M3', 'MiniMax-M2.7', 'MiniMax-M2.7-highspeed', 'MiniMax-M2.5', 'MiniMax-M2.5-highspeed'],
  },
  {
    id: 'gemini', label: 'Google Gemini', description: 'Google Gemini 模型服务', icon: 'gemini-color', provider: 'GEMINI',
    protocol: 'google', endpoints: { google: `${O.gemini}/v1beta` },
    models: ['gemini-2.5-pro', 'gemini-2.5-flash', 'gemini-1.5-pro', 'gemini-1.5-flash'],
  },
  {
    id: 'anthropic', label: 'Anthropic', description: 'Anthropic Claude 系列模型', icon: 'anthropic', provider: 'CLAUDE',
    protocol: 'anthropic', endpoints: { anthropic: `${O.anthropic}/v1` },
    models: ['claude-3-5-sonnet-latest', 'claude-3-5-haiku-latest', 'claude-3-opus-latest'],
  },
  {
    id: 'grok', label: 'Grok', description: 'xAI Grok OpenAI 兼容接口', icon: 'grok', provider: 'GROK',
    protocol: 'openai-compatible', endpoints: { 'openai-compatible': `${O.xai}/v1` }, models: ['grok-4', 'grok-3'],
  },
  {
    id: 'ollama', label: 'Ollama', description: '本机 Ollama 本地模型服务', icon: 'ollama', provider: 'OLLAMA',
    protocol: 'openai-compatible', endpoints: { 'openai-compatible': O.ollama },
    models: ['llama3.2:3b', 'qwen2.5:7b', 'mistral:latest'],
  },
  {
    id: 'custom', label: 'Custom Provider', description: '自定义 OpenAI 兼容服务', icon: '', provider: 'OTHER',
    protocol: 'openai-compatible', endpoints: {}, models: [], enabled: false,
  },
]

function builtinSpec(id: string): BuiltinSpec | undefined {
  return BUILTINS.find((b) => b.id === id)
}

function builtinAddress(id: string, protocol: ProviderProtocol): string {
  return builtinSpec(id)?.endpoints[protocol] ?? ''
}

function cleanAddress(value: unknown): string {
  if (typeof value !== 'string') return ''
  const t = value.trim()
  return t.endsWith('/') ? t.slice(0, -1) : t
}

function buildBuiltin(spec: BuiltinSpec): ProviderRecord {
  return {
    id: spec.id,
    label: spec.label,
    description: spec.description,
    icon: spec.icon,
    provider: spec.provider,
    protocol: spec.protocol,
    endpoint: spec.endpoints[spec.protocol] ?? '',
    endpoints: { ...spec.endpoints },
    apiKey: '',
    enabled: spec.enabled ?? true,
    custom: false,
    models: spec.models.map((m) => newModelRecord(spec.provider, m)),
  }
}

export function orderProviders<T extends { id: string }>(list: T[]): T[] {
  const rest = list.filter((p) => p.id !== 'custom')
  const custom = list.filter((p) => p.id === 'custom')
  return [...rest, ...custom]
}

export function getDefaultProviders(): ProviderRecord[] {
  return orderProviders(BUILTINS.map(buildBuiltin))
}

// ---------------------------------------------------------------------------------------
// Merging stored settings over the built-ins

type Stored = Record<string, unknown>
const isObject = (v: unknown): v is Stored => Boolean(v) && typeof v === 'object' && !Array.isArray(v)
const text = (v: unknown): string => (typeof v === 'string' ? v : '')
const has = (o: Stored, k: string) => Object.prototype.hasOwnProperty.call(o, k) && o[k] !== undefined

function mergeModels(S: Stored, B: ProviderRecord): ModelRecord[] {
  const kind = text(S.provider) || B.provider
  const pruned = new Set(PRUNED_MODEL_IDS[B.id] ?? [])
  const builtinIds = new Set(builtinSpec('qwen')?.models ?? [])
  const storedModels = (Array.isArray(S.models) ? S.models : []).filter(
    (m): m is Stored => isObject(m) && typeof m.id === 'string' && !pruned.has(m.id) && (B.id !== 'qwen' || builtinIds.has(m.id)),
  )
  const byId = new Map(storedModels.map((m) => [m.id as string, m]))
  const out: ModelRecord[] = B.models.map((base) => {
    const s = byId.get(base.id)
    const caps = getProviderModelCapabilities(kind, base.id)
    const merged = { ...base, ...(s ?? {}) } as ModelRecord
    merged.id = base.id
    merged.label = text(s?.label) || base.label
    merged.thinkingModeEnabled = caps.supportsThinking
    merged.toolCallsEnabled = caps.toolCallStrategy !== 'none'
    merged.streamToolCallsEnabled = caps.supportsStreamToolCalls
    return merged
  })
  const baseIds = new Set(B.models.map((m) => m.id))
  for (const s of storedModels) {
    const id = s.id as string
    if (baseIds.has(id)) continue
    const fresh = newModelRecord(kind, id)
    out.push({
      id,
      label: text(s.label) || id,
      enabled: typeof s.enabled === 'boolean' ? s.enabled : true,
      maxTokens: typeof s.maxTokens === 'number' && s.maxTokens > 0 ? s.maxTokens : DEFAULT_MAX_TOKENS,
      supportsWebSearch: typeof s.supportsWebSearch === 'boolean' ? s.supportsWebSearch : fresh.supportsWebSearch,
      thinkingModeEnabled: typeof s.thinkingModeEnabled === 'boolean' ? s.thinkingModeEnabled : fresh.thinkingModeEnabled,
      toolCallsEnabled: typeof s.toolCallsEnabled === 'boolean' ? s.toolCallsEnabled : fresh.toolCallsEnabled,
      streamToolCallsEnabled:
        typeof s.streamToolCallsEnabled === 'boolean' ? s.streamToolCallsEnabled : fresh.streamToolCallsEnabled,
    })
  }
  return out
}

function mergeProvider(S: Stored, B: ProviderRecord): ProviderRecord {
  const models = mergeModels(S, B)
  const storedProtocol = text(S.protocol)
  let protocol: ProviderProtocol = storedProtocol === 'anthropic' || storedProtocol === 'google' ? storedProtocol : B.protocol
  if (B.id === 'gemini' && protocol === 'openai-compatible') {
    if (!storedProtocol || cleanAddress(S.endpoint) === builtinAddress('gemini', 'google')) protocol = 'google'
  }

  const endpoints: Partial<Record<ProviderProtocol, string>> = {}
  for (const p of PROTOCOLS) {
    const b = builtinAddress(B.id, p)
    if (b) endpoints[p] = b
  }
  if (!endpoints['openai-compatible'] && B.endpoint) endpoints['openai-compatible'] = B.endpoint
  const overlay = (src: unknown) => {
    if (!isObject(src)) return
    for (const p of PROTOCOLS) if (typeof src[p] === 'string') endpoints[p] = src[p] as string
  }
  overlay(B.endpoints)
  overlay(S.endpoints)

  let d = cleanAddress(S.endpoint)
  if (B.id === 'deepseek' && d === `${PROVIDER_ORIGINS.deepseek}/v1`) d = builtinAddress('deepseek', 'openai-compatible')
  if (d && !PROTOCOLS.some((p) => p !== protocol && builtinAddress(B.id, p) === d)) endpoints[protocol] = d
  const endpoint = endpoints[protocol] || builtinAddress(B.id, protocol) || d || B.endpoint

  const result = { ...B, ...S } as unknown as ProviderRecord
  result.id = B.id
  result.label = B.id === 'custom' ? 'Custom Provider' : B.custom ? text(S.label) || B.label : B.label
  result.icon = B.icon
  result.provider = text(S.provider) || B.provider
  result.protocol = protocol
  result.endpoints = endpoints
  result.endpoint = endpoint
  result.models = models
  result.apiKey = has(S, 'apiKey') ? text(S.apiKey) : B.apiKey
  result.enabled = typeof S.enabled === 'boolean' ? S.enabled : B.enabled
  result.custom = typeof S.custom === 'boolean' ? S.custom : B.custom
  result.description = typeof result.description === 'string' ? result.description : B.description
  return result
}

function userBase(S: Stored): ProviderRecord {
  const protocol = text(S.protocol)
  return {
    id: text(S.id),
    label: text(S.label) || text(S.id),
    description: text(S.description) || '自定义模型提供商',
    icon: text(S.icon),
    provider: text(S.provider) || 'OTHER',
    protocol: protocol === 'anthropic' || protocol === 'google' ? protocol : 'openai-compatible',
    endpoint: text(S.endpoint),
    endpoints: isObject(S.endpoints) ? (S.endpoints as Partial<Record<ProviderProtocol, string>>) : {},
    apiKey: text(S.apiKey),
    enabled: typeof S.enabled === 'boolean' ? S.enabled : true,
    custom: true,
    models: [],
  }
}

/** Merges a parsed stored document's providers over the built-ins. */
export function mergeStoredProviders(storedList: unknown[]): ProviderRecord[] {
  const stored = storedList.filter((p): p is Stored => isObject(p) && typeof p.id === 'string' && p.id !== '' && !RETIRED_PROVIDER_IDS.has(p.id))
  const byId = new Map(stored.map((s) => [s.id as string, s]))
  const out: ProviderRecord[] = []
  for (const b of getDefaultProviders()) {
    const s = byId.get(b.id)
    out.push(s ? mergeProvider(s, b) : b)
    byId.delete(b.id)
  }
  for (const s of stored) if (byId.has(s.id as string)) out.push(mergeProvider(s, userBase(s)))
  return structuredClone(orderProviders(out))
}

// ---------------------------------------------------------------------------------------
// Legacy settings

export interface LegacyAIConfig {
  defaultModel: string
  apiKeys: Record<string, string>
  ollama: { baseURL: string; selectedModel: string; availableModels: string[] }
  timeout: number
  maxRetries: number
}

export function defaultLegacyConfig(): LegacyAIConfig {
  const keys = ['deepseek-v4-flash', 'deepseek-v4-pro', 'kimi-k2.6', 'kimi-k2.5', 'kimi-k2-0905-preview', 'qwen3-max', 'qwen-vl-max', 'glm-4.6', 'ollama']
  return {
    defaultModel: DEFAULT_MODEL_ID,
    apiKeys: Object.fromEntries(keys.map((k) => [k, ''])),
    ollama: { baseURL: PROVIDER_ORIGINS.ollama, selectedModel: 'llama3.2:3b', availableModels: [] },
    timeout: 180,
    maxRetries: 2,
  }
}

export function mergeLegacyConfig(stored: unknown): LegacyAIConfig {
  const base = defaultLegacyConfig()
  if (!isObject(stored)) return base
  return {
    ...base,
    ...stored,
    apiKeys: { ...base.apiKeys, ...(isObject(stored.apiKeys) ? (stored.apiKeys as Record<string, string>) : {}) },
    ollama: { ...base.ollama, ...(isObject(stored.ollama) ? (stored.ollama as object) : {}) },
  } as LegacyAIConfig
}

// ---------------------------------------------------------------------------------------
// The service

/** Where the provider document is kept. */
export interface ProviderStore {
  read(key: string): Promise<string | null>
  write(key: string, value: string): Promise<void>
  /** Keeps a text that could not be read somewhere safe; answers where. */
  keepAside(key: string, value: string): Promise<string>
}

export interface EnabledModelOption {
  value: string
  name: string
  desc: string
  provider: string
  supportsWebSearch: boolean
}

export interface LocalModelConfig {
  name: string
  baseUrl: string
  model: string
  maxTokens: number
  provider: string
  protocol: ProviderProtocol
  supportsWebSearch: boolean
  thinkingModeEnabled: boolean
  toolCallsEnabled: boolean
  streamToolCallsEnabled: boolean
}

export interface ResolvedModel {
  provider: ProviderRecord
  model: ModelRecord
  apiKey: string
  localConfig: LocalModelConfig
}

/** Whether calls can be made with the provider's settings: a key, or a local Ollama. */
export function providerHasKey(p: Pick<ProviderRecord, 'provider' | 'apiKey'>): boolean {
  return String(p.provider ?? '').toUpperCase() === 'OLLAMA' || String(p.apiKey ?? '').trim() !== ''
}

export const UNREADABLE_PROVIDERS_NOTICE = 'AI 服务商配置无法读取，已暂用内置配置；原有配置已另存，不会被覆盖'

export class AIProviderService {
  constructor(
    private readonly store: () => Promise<ProviderStore>,
    private readonly notify: (message: string) => void = () => {},
    private readonly target: () => EventTarget | undefined = () => (typeof window === 'undefined' ? undefined : window),
  ) {}

  getDefaultProviders(): ProviderRecord[] {
    return getDefaultProviders()
  }

  orderProviders<T extends { id: string }>(list: T[]): T[] {
    return orderProviders(list)
  }

  /** Reads the stored document: `null` when absent, `undefined` when present but unreadable. */
  private async readDocument(): Promise<{ raw: string | null; list: unknown[] | undefined }> {
    const raw = await (await this.store()).read(PROVIDERS_CONFIG_KEY)
    if (raw === null || raw === '') return { raw: null, list: undefined }
    try {
      const doc: unknown = JSON.parse(raw)
      if (isObject(doc) && Array.isArray(doc.providers)) return { raw, list: doc.providers }
    } catch {
      // handled below
    }
    return { raw, list: undefined }
  }

  async getProviders(): Promise<ProviderRecord[]> {
    try {
      const { raw, list } = await this.readDocument()
      if (raw === null) return await this.migrateLegacyConfig(getDefaultProviders())
      if (!list) {
        console.error('加载 AI Provider 配置失败:', 'stored document is not readable')
        this.notify(UNREADABLE_PROVIDERS_NOTICE)
        return getDefaultProviders()
      }
      return mergeStoredProviders(list)
    } catch (error) {
      console.error('加载 AI Provider 配置失败:', error instanceof Error ? error.message : String(error))
      return getDefaultProviders()
    }
  }

  async saveProviders(list: ProviderRecord[]): Promise<void> {
    const store = await this.store()
    // A document we could not read is never silently replaced: it goes aside first.
    const { raw, list: readable } = await this.readDocument().catch(() => ({ raw: null, list: undefined }))
    if (raw !== null && !readable) {
      await store.keepAside(PROVIDERS_CONFIG_KEY, raw)
      this.notify(UNREADABLE_PROVIDERS_NOTICE)
    }
    const doc = { schemaVersion: 1, updatedAt: Date.now(), providers: list }
    await store.write(PROVIDERS_CONFIG_KEY, JSON.stringify(doc))
    this.target()?.dispatchEvent(new Event(PROVIDERS_UPDATED_EVENT))
  }

  async resetProviders(): Promise<ProviderRecord[]> {
    const list = getDefaultProviders()
    await this.saveProviders(list)
    return list
  }

  /**
   * Every enabled model of every enabled provider. With `keyedOnly`, only those a call can be made
   * with: a provider without a key (Ollama needs none) has nothing available to offer.
   */
  async getEnabledModels(options: { keyedOnly?: boolean } = {}): Promise<EnabledModelOption[]> {
    const out: EnabledModelOption[] = []
    for (const p of await this.getProviders()) {
      if (!p.enabled) continue
      if (options.keyedOnly && !providerHasKey(p)) continue
      for (const m of p.models) {
        if (!m.enabled) continue
        out.push({ value: m.id, name: m.label || m.id, desc: p.description, provider: p.provider, supportsWebSearch: Boolean(m.supportsWebSearch) })
      }
    }
    return out
  }

  getEndpointForProtocol(provider: ProviderRecord, protocol: ProviderProtocol): string {
    const own = provider.endpoints?.[protocol]
    if (own) return cleanAddress(own)
    const builtin = builtinAddress(provider.id, protocol)
    if (builtin) return cleanAddress(builtin)
    if (protocol === 'openai-compatible' && provider.endpoint) return cleanAddress(provider.endpoint)
    return ''
  }

  async resolveModel(modelId: string): Promise<ResolvedModel | null> {
    for (const p of await this.getProviders()) {
      if (!p.enabled) continue
      const m = p.models.find((x) => x.enabled && x.id === modelId)
      if (!m) continue
      const kind = p.provider.toUpperCase()
      return {
        provider: p,
        model: m,
        apiKey: kind === 'OLLAMA' ? OLLAMA_LOCAL_KEY : p.apiKey,
        localConfig: {
          name: m.label,
          baseUrl: this.getEndpointForProtocol(p, p.protocol),
          model: m.id,
          maxTokens: m.maxTokens || DEFAULT_MAX_TOKENS,
          provider: p.provider,
          protocol: p.protocol,
          supportsWebSearch: Boolean(m.supportsWebSearch),
          thinkingModeEnabled: Boolean(m.thinkingModeEnabled),
          toolCallsEnabled: Boolean(m.toolCallsEnabled),
          streamToolCallsEnabled: Boolean(m.streamToolCallsEnabled),
        },
      }
    }
    return null
  }

  async getModelInfo(modelId: string): Promise<EnabledModelOption | undefined> {
    return (await this.getEnabledModels()).find((m) => m.value === modelId)
  }

  getProviderIconUrl(provider: Pick<ProviderRecord, 'icon'>): string {
    return provider.icon && PROVIDER_ICON_BASE ? `${PROVIDER_ICON_BASE}/${provider.icon}.svg` : ''
  }

  async getProviderIconUrlForModel(modelId: string, kindHint?: string): Promise<string> {
    const providers = await this.getProviders()
    const holder = providers.find((p) => p.models.some((m) => m.id === modelId))
    if (holder) return this.getProviderIconUrl(holder)
    if (!kindHint) return ''
    const aliases: Record<string, string> = { LOCAL: 'OLLAMA', CLAUDE: 'ANTHROPIC', GOOGLE: 'GEMINI', XAI: 'GROK', ALIBABA: 'QWEN' }
    const hint = kindHint.toUpperCase()
    const wanted = aliases[hint] ?? hint
    const match = providers.find((p) => [p.provider, p.id, p.label].some((v) => v.toUpperCase() === wanted))
    return match ? this.getProviderIconUrl(match) : ''
  }

  async updateProviderForModel(modelId: string, patch: Partial<ProviderRecord>): Promise<void> {
    const list = await this.getProviders()
    const p = list.find((x) => x.models.some((m) => m.id === modelId))
    if (!p) return
    Object.assign(p, patch)
    if (typeof patch.endpoint === 'string') p.endpoints = { ...p.endpoints, [p.protocol]: patch.endpoint }
    await this.saveProviders(list)
  }

  async migrateLegacyConfig(list: ProviderRecord[]): Promise<ProviderRecord[]> {
    try {
      const store = await this.store()
      const raw = await store.read(LEGACY_AI_CONFIG_KEY)
      if (raw === null || raw === '') return list
      const legacy = mergeLegacyConfig(JSON.parse(raw))
      const out = structuredClone(list)
      for (const p of out) {
        const ids = [...p.models.map((m) => m.id), ...(p.id === 'moonshot' ? ['moonshot-v1-8k', 'moonshot-v1-32k', 'moonshot-v1-128k'] : [])]
        const key = ids.map((id) => legacy.apiKeys[id]).find((k) => typeof k === 'string' && k !== '')
        if (key) p.apiKey = key
        if (p.id === 'ollama') {
          if (legacy.ollama.baseURL) {
            p.endpoint = legacy.ollama.baseURL
            p.endpoints = { ...p.endpoints, 'openai-compatible': legacy.ollama.baseURL }
          }
          const sel = legacy.ollama.selectedModel
          if (sel && !p.models.some((m) => m.id === sel)) p.models.unshift(newModelRecord(p.provider, sel))
        }
      }
      const ordered = orderProviders(out)
      await this.saveProviders(ordered)
      return ordered
    } catch {
      return list
    }
  }
}

// The page's instance reads and writes through the storage service, whose credential keys
// (this document is one) go to the system's credential store.
async function pageStore(): Promise<ProviderStore> {
  const { storage } = await import('../shell/storage')
  return {
    read: (key) => storage.get(key),
    write: (key, value) => storage.set(key, value),
    async keepAside(key, value) {
      const aside = `${key}.unreadable.${Date.now()}`
      await storage.credentials.set(aside, value)
      return aside
    },
  }
}

async function pageNotice(message: string): Promise<void> {
  const { toast } = await import('../shell/toast')
  toast.warning(message, { id: 'cq-ai-providers-unreadable' })
}

export const aiProviderService = new AIProviderService(pageStore, (m) => void pageNotice(m).catch(() => {}))
