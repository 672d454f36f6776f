// The tools that read and change settings for the user: web search, the AI image service, the
// model providers and the editor's preferences. No answer ever carries a secret: keys come
// back as "configured" or "missing". Tests never keep what they were given; the provider test
// runs on a copy in memory, so untested settings are never written.

import { coreInvoke } from '../core'
import { builtinTool, objectSchema } from './toolKit'
import { AIService, modelService } from '../models'
import {
  aiProviderService, AIProviderService, newModelRecord, PROVIDERS_CONFIG_KEY, type ProviderProtocol, type ProviderRecord, type ProviderStore,
} from '../providers'
import type { ToolDefinition, ToolResult } from '../toolTypes'
import { CUSTOM_IMAGE_SERVICE as CUSTOM_SERVICE, IMAGE_KEYS, IMAGE_SERVICE_OPTIONS, imageServiceOption, serviceEndpoint } from '../../services/images/aiImages'
import type { AccountEnv, WechatTestResult } from '../../services/wechatAccount'

const ok = (data: unknown, displayText: string): ToolResult => ({ ok: true, data, displayText })
const refuse = (error: string): ToolResult => ({ ok: false, error })
const isText = (v: unknown): v is string => typeof v === 'string'
const trimmed = (v: unknown): string => (isText(v) ? v.trim() : '')
const state = (secret: unknown): 'configured' | 'missing' => (trimmed(secret) ? 'configured' : 'missing')
const normaliseEndpoint = (v: unknown): string => trimmed(v).replace(/\/$/, '')

/** The page's settings store, loaded on first use so the catalogue builds where no page exists. */
async function settingsStore(): Promise<{ get(key: string): Promise<string | null>; set(key: string, value: string): Promise<void>; remove(key: string): Promise<void> }> {
  const { storage } = await import('../../shell/storage')
  return storage
}

/** Where the provider and account tools read and save; tests hand in their own. */
export const settingsServices = {
  providers: aiProviderService as AIProviderService,
  clearModelCache: () => modelService.clearLocalCache(),
  /** The WeChat account's view of the page; null means the page's own. */
  wechatEnv: null as AccountEnv | null,
}

async function wechatAccount() {
  const account = await import('../../services/wechatAccount')
  return { account, env: settingsServices.wechatEnv ?? account.pageAccountEnv }
}

const schema = objectSchema

const tool = builtinTool

// ---------------------------------------------------------------------------------------------
// Web search

export const SEARCH_PROVIDERS = ['metaso', 'tavily', 'brave', 'serper', 'wolfram'] as const
type SearchProvider = (typeof SEARCH_PROVIDERS)[number]

export const NETWORK_SEARCH_PROVIDER_KEY = 'network_search_provider'
export const SEARCH_KEY_NAMES: Record<SearchProvider, string> = {
  metaso: 'metaso_user_api_key',
  tavily: 'tavily_user_api_key',
  brave: 'brave_search_user_api_key',
  serper: 'serper_user_api_key',
  wolfram: 'wolfram_alpha_app_id',
}
const DEFAULT_TEST_QUERIES: Record<SearchProvider, string> = {
  metaso: 'Caldora 公众号排版',
  tavily: 'Caldora 公众号排版',
  brave: 'OpenAI latest news',
  serper: 'OpenAI latest news',
  wolfram: '2+2',
}

async function searchKeyStates(): Promise<Record<SearchProvider, 'configured' | 'missing'>> {
  const store = await settingsStore()
  const out = {} as Record<SearchProvider, 'configured' | 'missing'>
  for (const p of SEARCH_PROVIDERS) out[p] = state(await store.get(SEARCH_KEY_NAMES[p]))
  return out
}

const resultCount = (answer: any): number => {
  const list = Array.isArray(answer?.webpages) ? answer.webpages : Array.isArray(answer?.results) ? answer.results : []
  return list.length
}

/**
 * One search with exactly the tested provider and key: never the fallback chain, so a wrong key
 * cannot pass the test through another service. A failing command fails the test.
 */
async function testSearch(provider: SearchProvider, givenKey: unknown, givenQuery: unknown): Promise<ToolResult> {
  const query = (trimmed(givenQuery) || DEFAULT_TEST_QUERIES[provider]).trim()
  const key = trimmed(givenKey) || trimmed(await (await settingsStore()).get(SEARCH_KEY_NAMES[provider]))
  if (!query) return refuse('测试关键词不能为空')
  if (!key) return refuse(`${provider} 需要先配置 API Key`)
  let answer: unknown
  if (provider === 'metaso') {
    answer = await coreInvoke('metaso_search', { query, size: '5', includeSummary: false, includeRawContent: false, userApiKey: key })
  } else if (provider === 'tavily') {
    answer = await coreInvoke('tavily_search', { query, maxResults: 5, includeAnswer: false, includeRawContent: false, userApiKey: key })
  } else {
    answer = await coreInvoke('ai_research_tool_request', { provider, query, maxResults: 5, userApiKey: key })
  }
  const n = resultCount(answer)
  const text = n > 0 || provider === 'metaso' || provider === 'tavily' ? `搜索配置测试成功，返回 ${n} 条结果。` : '搜索配置测试成功，但没有返回网页结果。'
  return ok({ provider, query, resultCount: n }, text)
}

export const testNetworkSearchConfigTool = tool(
  'test_network_search_config',
  '测试网络搜索服务配置，不保存输入，不返回 API Key。',
  schema(
    {
      provider: { type: 'string', enum: [...SEARCH_PROVIDERS], description: '要测试的搜索服务' },
      apiKey: { type: 'string', description: '要测试的 API Key，留空使用已保存的 Key' },
      query: { type: 'string', description: '测试关键词，留空使用默认测试词' },
    },
    ['provider'],
  ),
  (args: { provider: SearchProvider; apiKey?: string; query?: string }) => testSearch(args.provider, args.apiKey, args.query),
)

interface SearchConfigArgs {
  provider?: SearchProvider
  metasoApiKey?: string
  tavilyApiKey?: string
  braveApiKey?: string
  serperApiKey?: string
  wolframAlphaAppId?: string
  testAfterSave?: boolean
  testQuery?: string
  saveOnTestFailure?: boolean
}

export const configureNetworkSearchTool = tool(
  'configure_network_search',
  '配置 Caldora 网络搜索服务和各搜索 Provider 的 API Key，可保存前测试。敏感字段不会返回。',
  schema({
    provider: { type: 'string', enum: [...SEARCH_PROVIDERS], description: '首选搜索服务' },
    metasoApiKey: { type: 'string', description: '秘塔搜索 API Key，空字符串表示清除' },
    tavilyApiKey: { type: 'string', description: 'Tavily API Key，空字符串表示清除' },
    braveApiKey: { type: 'string', description: 'Brave Search API Key，空字符串表示清除' },
    serperApiKey: { type: 'string', description: 'Serper API Key，空字符串表示清除' },
    wolframAlphaAppId: { type: 'string', description: 'Wolfram Alpha AppID，空字符串表示清除' },
    testAfterSave: { type: 'boolean', description: '给出 provider 时是否先测试，默认 true' },
    testQuery: { type: 'string', description: '测试关键词' },
    saveOnTestFailure: { type: 'boolean', description: '测试失败时是否仍然保存，默认 false' },
  }),
  async (args: SearchConfigArgs) => {
    const given: Record<SearchProvider, unknown> = {
      metaso: args.metasoApiKey,
      tavily: args.tavilyApiKey,
      brave: args.braveApiKey,
      serper: args.serperApiKey,
      wolfram: args.wolframAlphaAppId,
    }
    let test: ToolResult | null = null
    if (args.provider && args.testAfterSave !== false) {
      test = await testSearch(args.provider, given[args.provider], args.testQuery)
      if (!test.ok && !args.saveOnTestFailure) {
        const error = test.error || '网络搜索配置测试失败，未保存配置'
        return { ok: false, data: { saved: false, test }, error, displayText: `网络搜索配置测试失败，配置未保存：${error}` }
      }
    }
    const store = await settingsStore()
    if (args.provider) await store.set(NETWORK_SEARCH_PROVIDER_KEY, args.provider)
    for (const p of SEARCH_PROVIDERS) {
      if (!isText(given[p])) continue
      const key = trimmed(given[p])
      if (key) await store.set(SEARCH_KEY_NAMES[p], key)
      else await store.remove(SEARCH_KEY_NAMES[p])
    }
    const provider = args.provider || trimmed(await store.get(NETWORK_SEARCH_PROVIDER_KEY)) || 'metaso'
    const data = { saved: true, provider, apiKeys: await searchKeyStates(), test }
    if (!test) return ok(data, '网络搜索配置已保存。')
    if (test.ok) return ok(data, `网络搜索配置已保存并测试成功：${provider}`)
    const error = test.error || '未知错误'
    return { ok: false, data, error, displayText: `网络搜索配置已保存，但测试失败：${error}` }
  },
)

// ---------------------------------------------------------------------------------------------
// AI images

const CUSTOM_IMAGE_SERVICE = CUSTOM_SERVICE
const imageService = imageServiceOption

interface ServiceSettings {
  serviceType: string
  serviceLabel: string
  endpoint: string
  model: string
  apiKey: string
  secretKey: string
}

async function serviceSettings(value: string): Promise<ServiceSettings> {
  const store = await settingsStore()
  const option = imageService(value)!
  const endpoint = value === 'custom' ? trimmed(await store.get(IMAGE_KEYS.endpoint(value))) : serviceEndpoint(value)
  return {
    serviceType: value,
    serviceLabel: option.label,
    endpoint,
    model: trimmed(await store.get(IMAGE_KEYS.model(value))) || option.models[0] || '',
    apiKey: trimmed(await store.get(IMAGE_KEYS.key(value))),
    secretKey: trimmed(await store.get(IMAGE_KEYS.secret(value))),
  }
}

const serviceConfigured = (s: ServiceSettings) => Boolean(s.endpoint && s.model && s.apiKey && (s.serviceType !== 'kling' || s.secretKey))

async function selectedImageService(): Promise<string> {
  const stored = trimmed(await (await settingsStore()).get(IMAGE_KEYS.type))
  return imageService(stored) ? stored : IMAGE_SERVICE_OPTIONS[0]?.value ?? 'openai'
}

/** What is set up for AI images, with every secret shown only as its state. */
async function imageSnapshot() {
  const store = await settingsStore()
  const selected = await selectedImageService()
  const mine = await serviceSettings(selected)
  const order = [selected, ...[...IMAGE_SERVICE_OPTIONS, CUSTOM_IMAGE_SERVICE].map((o) => o.value).filter((v) => v !== selected)]
  const configuredServices = []
  for (const value of order) {
    const s = await serviceSettings(value)
    const configured = serviceConfigured(s)
    if (!configured && value !== selected) continue
    configuredServices.push({
      serviceType: s.serviceType, serviceLabel: s.serviceLabel, endpoint: s.endpoint, model: s.model, configured,
      apiKey: state(s.apiKey), ...(value === 'kling' ? { secretKey: state(s.secretKey) } : {}),
    })
  }
  return {
    serviceType: selected,
    serviceLabel: mine.serviceLabel,
    endpoint: mine.endpoint,
    model: mine.model,
    apiKey: state(mine.apiKey),
    ...(selected === 'kling' ? { secretKey: state(mine.secretKey) } : {}),
    configured: serviceConfigured(mine),
    configuredServices,
    supportedServices: IMAGE_SERVICE_OPTIONS.map((o) => ({ serviceType: o.value, serviceLabel: o.label, endpoint: o.endpoint, defaultModel: o.models[0] ?? '' })),
    size: trimmed(await store.get(IMAGE_KEYS.size)) || '1024x1024',
    quality: trimmed(await store.get(IMAGE_KEYS.quality)) || 'standard',
    style: trimmed(await store.get(IMAGE_KEYS.style)) || 'natural',
  }
}

interface ImageArgs {
  serviceType?: string
  apiKey?: string
  secretKey?: string
  endpoint?: string
  model?: string
  size?: string
  quality?: string
  style?: string
}

function isWebAddress(value: string): boolean {
  try {
    const u = new URL(value)
    return u.protocol === 'http:' || u.protocol === 'https:'
  } catch {
    return false
  }
}

/** Checks an image configuration for completeness; no image is generated, nothing is spent. */
async function validateImageConfig(args: ImageArgs): Promise<ToolResult> {
  const service = trimmed(args.serviceType) || (await selectedImageService())
  const option = imageService(service)
  if (!option) return refuse(`不支持的 AI 生图服务：${service}`)
  const snapshot = await imageSnapshot()
  const stored = await serviceSettings(service)
  const endpoint = normaliseEndpoint(trimmed(args.endpoint) || (service === 'custom' ? stored.endpoint : serviceEndpoint(service)))
  if (!endpoint) return refuse('AI 生图 API 地址不能为空')
  if (!isWebAddress(endpoint)) return refuse('AI 生图 API 地址格式有误')
  const model = trimmed(args.model) || (service === snapshot.serviceType ? snapshot.model : '') || option.models[0] || ''
  if (!model) return refuse('AI 生图模型不能为空')
  if (!(trimmed(args.apiKey) || stored.apiKey)) return refuse(service === 'kling' ? '可灵 Access Key 不能为空' : 'AI 生图 API Key 不能为空')
  if (service === 'kling' && !(trimmed(args.secretKey) || stored.secretKey)) return refuse('可灵 Secret Key 不能为空')
  const data = {
    serviceType: service,
    serviceLabel: option.label,
    endpoint,
    model,
    apiKey: 'configured',
    ...(service === 'kling' ? { secretKey: 'configured' } : {}),
    size: trimmed(args.size) || snapshot.size,
    quality: trimmed(args.quality) || snapshot.quality,
    style: trimmed(args.style) || snapshot.style,
  }
  return ok(data, `AI 生图配置校验通过：${option.label} / ${model}`)
}

const imageProperties = {
  serviceType: { type: 'string', description: 'AI 生图服务：openai/tuzi/openrouter/siliconflow-image/kling/custom' },
  apiKey: { type: 'string', description: 'API Key（可灵为 Access Key）' },
  secretKey: { type: 'string', description: '可灵 Secret Key' },
  endpoint: { type: 'string', description: '自定义服务的 API 地址' },
  model: { type: 'string', description: '模型' },
  size: { type: 'string', description: '图像尺寸或画幅比例' },
  quality: { type: 'string', description: '图像质量' },
  style: { type: 'string', description: '图像风格：natural 或 vivid' },
}

export const testAiImageConfigTool = tool(
  'test_ai_image_config',
  '校验 AI 生图配置完整性和端点格式；不发起图片生成，不消耗额度，不返回密钥。',
  schema(imageProperties),
  validateImageConfig,
)

export const configureAiImageServiceTool = tool(
  'configure_ai_image_service',
  '配置 AI 生图服务、密钥、模型和默认生成参数。保存前会校验配置，不返回密钥。',
  schema({ ...imageProperties, validateBeforeSave: { type: 'boolean', description: '保存前是否校验，默认 true' } }, ['serviceType']),
  async (args: ImageArgs & { serviceType: string; validateBeforeSave?: boolean }) => {
    const service = trimmed(args.serviceType)
    const option = imageService(service)
    if (!option) return refuse(`不支持的 AI 生图服务：${service}`)
    let validation: ToolResult | null = null
    if (args.validateBeforeSave !== false) {
      validation = await validateImageConfig({ ...args, serviceType: service })
      if (!validation.ok) {
        return { ok: false, data: { saved: false, validation }, error: validation.error, displayText: `AI 生图配置校验失败，未保存：${validation.error}` }
      }
    }
    const store = await settingsStore()
    await store.set(IMAGE_KEYS.type, service)
    if (trimmed(args.size)) await store.set(IMAGE_KEYS.size, trimmed(args.size))
    if (trimmed(args.quality)) await store.set(IMAGE_KEYS.quality, trimmed(args.quality))
    if (trimmed(args.style)) await store.set(IMAGE_KEYS.style, trimmed(args.style))
    const model = trimmed(args.model) || option.models[0] || ''
    if (model) await store.set(IMAGE_KEYS.model(service), model)
    if (isText(args.apiKey)) await store.set(IMAGE_KEYS.key(service), args.apiKey.trim())
    if (isText(args.secretKey)) await store.set(IMAGE_KEYS.secret(service), args.secretKey.trim())
    const endpoint = normaliseEndpoint(args.endpoint)
    if (service === 'custom' && endpoint) await store.set(IMAGE_KEYS.endpoint(service), endpoint)
    const config = await imageSnapshot()
    return ok(
      { saved: true, config, validation },
      validation?.displayText ?? `AI 生图配置已保存：${option.label} / ${model || '未指定模型'}`,
    )
  },
)

// ---------------------------------------------------------------------------------------------
// Model providers

function providerSummary(p: ProviderRecord) {
  return {
    id: p.id,
    label: p.label,
    provider: p.provider,
    protocol: p.protocol,
    endpoint: p.endpoint,
    enabled: p.enabled,
    apiKey: p.provider.toUpperCase() === 'OLLAMA' ? 'local' : state(p.apiKey),
    enabledModels: p.models.filter((m) => m.enabled).map((m) => m.id),
    modelCount: p.models.length,
  }
}

interface ProviderArgs {
  providerId: string
  label?: string
  provider?: string
  apiKey?: string
  endpoint?: string
  protocol?: string
  enabled?: boolean
  models?: string[]
  enabledModels?: string[]
  disabledModels?: string[]
  modelId?: string
  testModelId?: string
  testAfterSave?: boolean
  saveOnTestFailure?: boolean
}

const protocolOf = (v: unknown): ProviderProtocol => (v === 'anthropic' ? 'anthropic' : 'openai-compatible')

function applyConnection(p: ProviderRecord, args: ProviderArgs): void {
  if (isText(args.protocol)) p.protocol = protocolOf(args.protocol)
  if (isText(args.endpoint)) {
    p.endpoint = normaliseEndpoint(args.endpoint)
    p.endpoints = { ...p.endpoints, [p.protocol]: p.endpoint }
  }
  if (isText(args.apiKey)) p.apiKey = args.apiKey.trim()
}

const firstModel = (p: ProviderRecord) => (p.models.find((m) => m.enabled) ?? p.models[0])?.id ?? ''

/** A provider service over one provider held in memory: nothing it does reaches the stored settings. */
function memoryProviders(p: ProviderRecord): { providers: AIProviderService; store: ProviderStore } {
  const values = new Map<string, string>([[PROVIDERS_CONFIG_KEY, JSON.stringify({ schemaVersion: 1, updatedAt: Date.now(), providers: [p] })]])
  const store: ProviderStore = {
    read: async (key) => values.get(key) ?? null,
    write: async (key, value) => void values.set(key, value),
    keepAside: async (key) => key,
  }
  return { providers: new AIProviderService(async () => store, () => {}, () => undefined), store }
}

/** Tries one model of a provider record as given, on a copy in memory. */
async function connectionTest(candidate: ProviderRecord, modelId: string): Promise<ToolResult> {
  const model = modelId
  if (!model) return refuse(`请先为 ${candidate.label} 配置至少一个模型`)
  const trial: ProviderRecord = structuredClone(candidate)
  if (!trial.endpoint && !trial.endpoints?.[trial.protocol]) return refuse(`请先配置 ${trial.label} Base URL`)
  if (trial.provider.toUpperCase() !== 'OLLAMA' && !trial.apiKey.trim()) return refuse(`请先配置 ${trial.label} API Key`)
  // The test call needs the provider and the model switched on, in the copy only.
  trial.enabled = true
  if (!trial.models.some((m) => m.id === model)) trial.models.push(newModelRecord(trial.provider, model))
  for (const m of trial.models) if (m.id === model) m.enabled = true
  const { providers, store } = memoryProviders(trial)
  const data = { provider: providerSummary(candidate), modelId: model }
  try {
    await new AIService(async () => store, providers).testConnection(model)
    return ok(data, `${candidate.label} / ${model} 连接测试成功。`)
  } catch (error) {
    const message = (error instanceof Error ? error.message : String(error ?? '')) || '连接失败'
    return { ok: false, data, error: message, displayText: `${candidate.label} / ${model} 连接测试失败：${message}` }
  }
}

export const testAiProviderConfigTool = tool(
  'test_ai_provider_config',
  '测试模型 Provider 的 Base URL、API Key 和模型连通性；测试后恢复原配置，不返回 API Key。',
  schema(
    {
      providerId: { type: 'string', description: 'Provider ID，例如 deepseek、openai、qwen' },
      apiKey: { type: 'string', description: '要测试的 API Key，留空使用已保存的 Key' },
      endpoint: { type: 'string', description: '要测试的 Base URL' },
      protocol: { type: 'string', enum: ['openai-compatible', 'anthropic'], description: '接口协议' },
      modelId: { type: 'string', description: '测试用模型 ID' },
    },
    ['providerId'],
  ),
  async (args: ProviderArgs) => {
    const list = await settingsServices.providers.getProviders()
    const id = trimmed(args.providerId)
    const found = list.find((p) => p.id === id)
    if (!found) return refuse(`找不到模型提供商：${id}`)
    const candidate = structuredClone(found)
    applyConnection(candidate, args)
    return connectionTest(candidate, trimmed(args.modelId) || firstModel(candidate))
  },
)

export const configureAiProviderTool = tool(
  'configure_ai_provider',
  '配置模型 Provider 的 API Key、Base URL、协议、启用状态和模型列表，并可立即测试连接。不返回 API Key。',
  schema(
    {
      providerId: { type: 'string', description: 'Provider ID，例如 deepseek、openai、qwen、bigmodel、moonshot、anthropic、gemini、grok、ollama、custom 或新的 ID' },
      label: { type: 'string', description: '显示名称' },
      provider: { type: 'string', description: '新 Provider 的类型，例如 OPENAI、OTHER' },
      apiKey: { type: 'string', description: 'API Key' },
      endpoint: { type: 'string', description: 'Base URL' },
      protocol: { type: 'string', enum: ['openai-compatible', 'anthropic'], description: '接口协议' },
      enabled: { type: 'boolean', description: '是否启用' },
      models: { type: 'array', items: { type: 'string' }, description: '要添加的模型 ID' },
      enabledModels: { type: 'array', items: { type: 'string' }, description: '要启用的模型 ID' },
      disabledModels: { type: 'array', items: { type: 'string' }, description: '要停用的模型 ID' },
      testModelId: { type: 'string', description: '测试用模型 ID' },
      testAfterSave: { type: 'boolean', description: '保存前是否测试连接，默认 true' },
      saveOnTestFailure: { type: 'boolean', description: '测试失败时是否仍然保存，默认 false' },
    },
    ['providerId'],
  ),
  async (args: ProviderArgs) => {
    const id = trimmed(args.providerId)
    if (!id) return refuse('Provider ID 不能为空')
    const services = settingsServices
    const list = structuredClone(await services.providers.getProviders())
    let p = list.find((x) => x.id === id)
    if (!p) {
      const protocol = protocolOf(args.protocol)
      const endpoint = normaliseEndpoint(args.endpoint)
      p = {
        id,
        label: trimmed(args.label) || id,
        description: 'Agent 创建的自定义模型提供商',
        icon: '',
        provider: trimmed(args.provider).toUpperCase() || 'OTHER',
        protocol,
        endpoint,
        endpoints: endpoint ? { [protocol]: endpoint } : {},
        apiKey: trimmed(args.apiKey),
        enabled: args.enabled ?? true,
        custom: true,
        models: [],
      }
      list.push(p)
    }
    if (trimmed(args.label)) p.label = trimmed(args.label)
    if (trimmed(args.provider)) p.provider = trimmed(args.provider).toUpperCase()
    applyConnection(p, args)
    if (typeof args.enabled === 'boolean') p.enabled = args.enabled
    for (const m of new Set((args.models ?? []).map((x) => x.trim()).filter(Boolean))) {
      if (!p.models.some((x) => x.id === m)) p.models.push(newModelRecord(p.provider, m))
    }
    const on = new Set(args.enabledModels ?? [])
    const off = new Set(args.disabledModels ?? [])
    for (const m of p.models) {
      if (on.has(m.id)) m.enabled = true
      else if (off.has(m.id)) m.enabled = false
    }
    const testModel = trimmed(args.testModelId) || firstModel(p)
    // Tested before anything is written: a failing configuration is never stored, even briefly.
    const test = args.testAfterSave === false ? null : await connectionTest(p, testModel)
    if (test && !test.ok && !args.saveOnTestFailure) {
      const error = test.error || '模型 Provider 测试失败，已回滚配置'
      return { ok: false, data: { saved: false, provider: providerSummary(p), test }, error, displayText: `模型 Provider 测试失败，配置已回滚：${error}` }
    }
    await services.providers.saveProviders(list)
    services.clearModelCache()
    const data = { saved: true, provider: providerSummary(p), test }
    if (!test) return ok(data, `模型 Provider 已保存：${p.label}`)
    if (test.ok) return ok(data, `模型 Provider 已保存并测试成功：${p.label} / ${testModel}`)
    return { ok: false, data, error: test.error, displayText: `模型 Provider 已保存，但测试失败：${test.error || '未知错误'}` }
  },
)

// ---------------------------------------------------------------------------------------------
// Editor preferences

async function pageStores() {
  const [{ useUIStore }, typesetting] = await Promise.all([import('../../editor/stores/ui'), import('../../typesetting')])
  return { ui: useUIStore(), theme: typesetting.useThemeStore(), typesetting }
}

function editorPreferences(ui: any, theme: any) {
  return {
    darkMode: ui.isDark,
    editOnLeft: ui.isEditOnLeft,
    editorFontFamily: ui.editorFontFamily,
    editorFontSize: ui.editorFontSize,
    publishWatermarkEnabled: ui.publishWatermarkEnabled,
    startup: {
      minimizeToTrayEnabled: ui.minimizeToTrayEnabled,
      closeToTrayEnabled: ui.closeToTrayEnabled,
      autoLaunchEnabled: ui.autoLaunchEnabled,
      startMinimizedToTrayEnabled: ui.startMinimizedToTrayEnabled,
    },
    articleTheme: { themeId: theme.theme, fontFamily: theme.fontFamily, fontSize: theme.fontSize, primaryColor: theme.primaryColor, previewWidth: theme.previewWidth },
  }
}

const UI_FLAGS: Record<string, string> = {
  editOnLeft: 'isEditOnLeft',
  publishWatermarkEnabled: 'publishWatermarkEnabled',
  minimizeToTrayEnabled: 'minimizeToTrayEnabled',
  closeToTrayEnabled: 'closeToTrayEnabled',
  autoLaunchEnabled: 'autoLaunchEnabled',
  startMinimizedToTrayEnabled: 'startMinimizedToTrayEnabled',
}
const THEME_TEXTS: Record<string, string> = {
  fontFamily: 'fontFamily',
  fontSize: 'fontSize',
  primaryColor: 'primaryColor',
  previewWidth: 'previewWidth',
  paragraphLineHeight: 'paragraphLineHeight',
  paragraphLetterSpacing: 'paragraphLetterSpacing',
  unorderedListStyle: 'unorderedListStyle',
  headingAlign: 'headingAlign',
  codeBlockTheme: 'codeBlockTheme',
}
const THEME_FLAGS: Record<string, string> = {
  showLineNumbers: 'isShowLineNumber',
  citeExternalLinks: 'isCiteStatus',
  countWordsAndReadingTime: 'isCountStatus',
  useIndent: 'isUseIndent',
  useJustify: 'isUseJustify',
}

export const configureEditorPreferencesTool = tool(
  'configure_editor_preferences',
  '配置 Caldora 编辑器外观、文章主题、窗口启动行为和发布偏好。不会处理密钥。',
  schema({
    darkMode: { type: 'boolean', description: '深色模式' },
    editOnLeft: { type: 'boolean', description: '编辑区在左侧' },
    editorFontFamily: { type: 'string', description: '编辑器字体（文章字体选项之一）' },
    editorFontSize: { type: 'string', description: '编辑器字号，14px 到 18px' },
    editorCaretColor: { type: 'string', description: '编辑器光标颜色' },
    publishWatermarkEnabled: { type: 'boolean', description: '复制和发布时追加水印' },
    minimizeToTrayEnabled: { type: 'boolean', description: '最小化到托盘' },
    closeToTrayEnabled: { type: 'boolean', description: '关闭时隐藏到托盘' },
    autoLaunchEnabled: { type: 'boolean', description: '开机启动' },
    startMinimizedToTrayEnabled: { type: 'boolean', description: '启动后最小化到托盘' },
    themeId: { type: 'string', description: '内置主题 ID，如 w001' },
    fontFamily: { type: 'string', description: '文章字体' },
    fontSize: { type: 'string', description: '文章字号' },
    primaryColor: { type: 'string', description: '主色' },
    previewWidth: { type: 'string', description: '预览宽度' },
    paragraphLineHeight: { type: 'string', description: '段落行高' },
    paragraphLetterSpacing: { type: 'string', description: '段落字间距' },
    unorderedListStyle: { type: 'string', description: '无序列表样式' },
    headingAlign: { type: 'string', enum: ['theme', 'left', 'center', 'right'], description: '标题对齐' },
    codeBlockTheme: { type: 'string', description: '代码高亮主题样式表 URL' },
    showLineNumbers: { type: 'boolean', description: '代码块显示行号' },
    citeExternalLinks: { type: 'boolean', description: '外链转脚注' },
    countWordsAndReadingTime: { type: 'boolean', description: '显示字数和阅读时间' },
    useIndent: { type: 'boolean', description: '首行缩进' },
    useJustify: { type: 'boolean', description: '两端对齐' },
    applyThemeNow: { type: 'boolean', description: '是否立即应用主题，默认 true' },
  }),
  async (args: Record<string, unknown>) => {
    const { ui, theme, typesetting } = await pageStores()
    const fonts = typesetting.FONT_FAMILY_OPTIONS.map((o) => o.value)
    const sizes = typesetting.FONT_SIZE_OPTIONS.map((o) => o.value)
    const checks: Array<[string, readonly string[], string]> = [
      ['editorFontFamily', fonts, '不支持的编辑器字体'],
      ['editorFontSize', sizes, '不支持的编辑器字号'],
      ['themeId', typesetting.BUILTIN_THEME_IDS, '不支持的内置主题'],
      ['fontFamily', fonts, '不支持的文章字体'],
      ['fontSize', sizes, '不支持的文章字号'],
      ['previewWidth', typesetting.PREVIEW_WIDTH_OPTIONS.map((o) => o.value), '不支持的预览宽度'],
    ]
    for (const [field, allowed, message] of checks) {
      const v = args[field]
      if (isText(v) && v && !allowed.includes(v)) return refuse(`${message}：${v}`)
    }
    if (typeof args.darkMode === 'boolean') ui.toggleDark(args.darkMode)
    const uiFields = ui as unknown as Record<string, unknown>
    for (const [field, key] of Object.entries(UI_FLAGS)) if (typeof args[field] === 'boolean') uiFields[key] = args[field]
    for (const field of ['editorFontFamily', 'editorFontSize', 'editorCaretColor']) if (isText(args[field])) uiFields[field] = (args[field] as string).trim()
    if (isText(args.themeId) && args.themeId) theme.setBuiltinTheme(args.themeId)
    for (const [field, key] of Object.entries(THEME_TEXTS)) if (isText(args[field])) (theme as any)[key] = (args[field] as string).trim()
    for (const [field, key] of Object.entries(THEME_FLAGS)) if (typeof args[field] === 'boolean') (theme as any)[key] = args[field]
    if (isText(args.codeBlockTheme)) theme.updateCodeTheme()
    if (args.applyThemeNow !== false) theme.applyCurrentTheme()
    return ok(editorPreferences(ui, theme), '编辑器偏好和文章主题配置已保存。')
  },
)

// ---------------------------------------------------------------------------------------------
// WeChat Official Account

const testText = (t: WechatTestResult) =>
  t.ok ? `${t.account?.nickname || '未知账号'}（${t.account?.accountType || '未知类型'}）` : t.error || '未知错误'

export const testWechatAccountConfigTool = tool(
  'test_wechat_account_config',
  '测试微信公众号 AppID/AppSecret/proxyOrigin 是否可用；不保存输入，不返回 AppSecret/access_token。',
  schema({
    appId: { type: 'string', description: '公众号 AppID，留空使用已保存的' },
    appSecret: { type: 'string', description: '公众号 AppSecret，留空使用已保存的' },
    proxyOrigin: { type: 'string', description: '代理地址，留空使用已保存的设置（未保存则直连）' },
    author: { type: 'string', description: '默认作者' },
  }),
  async (args: { appId?: string; appSecret?: string; proxyOrigin?: string; author?: string }) => {
    const { account, env } = await wechatAccount()
    // Empty fields fall back to the saved account.
    const given = Object.fromEntries(Object.entries(args).filter(([, v]) => trimmed(v)).map(([k, v]) => [k, trimmed(v)]))
    const test = await account.testWechatMpConfig(given, env)
    if (test.ok) return ok(test, `公众号配置测试成功：${testText(test)}`)
    return { ok: false, data: test, error: test.error, displayText: `公众号配置测试失败：${testText(test)}` }
  },
)

export const configureWechatAccountTool = tool(
  'configure_wechat_account',
  '写入微信公众号配置，并可立即测试连接结果。敏感字段只写入配置，不会在工具结果中返回。',
  schema(
    {
      appId: { type: 'string', description: '公众号 AppID' },
      appSecret: { type: 'string', description: '公众号 AppSecret' },
      proxyOrigin: { type: 'string', description: '代理地址，留空表示直连' },
      author: { type: 'string', description: '默认作者，最多 16 个字符' },
      testAfterSave: { type: 'boolean', description: '保存前是否测试，默认 true' },
      saveOnTestFailure: { type: 'boolean', description: '测试失败时是否仍然保存，默认 false' },
    },
    ['appId', 'appSecret'],
  ),
  async (args: { appId: string; appSecret: string; proxyOrigin?: string; author?: string; testAfterSave?: boolean; saveOnTestFailure?: boolean }) => {
    const appId = trimmed(args.appId)
    const appSecret = trimmed(args.appSecret)
    if (!appId || !appSecret) return refuse('AppID 和 AppSecret 不能为空')
    const author = trimmed(args.author)
    if ([...author].length > 16) return refuse('作者长度不能超过 16 个字符')
    const config = { appId, appSecret, proxyOrigin: trimmed(args.proxyOrigin), author }
    const { account, env } = await wechatAccount()
    const test = args.testAfterSave === false ? null : await account.testWechatMpConfig(config, env)
    if (test && !test.ok && !args.saveOnTestFailure) {
      const error = test.error || '公众号配置测试失败，未保存配置'
      return { ok: false, data: { saved: false, test }, error, displayText: `公众号配置测试失败，配置未保存：${error}` }
    }
    const saved = await account.saveWechatMpConfig(config, env)
    const data = { saved: true, config: { proxyOrigin: saved.proxyOrigin, author: saved.author, appId: 'configured', appSecret: 'configured' }, test }
    if (!test) return ok(data, '公众号配置已保存。')
    if (test.ok) return ok(data, `公众号配置已保存并测试成功：${testText(test)}`)
    return { ok: false, data, error: test.error, displayText: `公众号配置已保存，但测试失败：${testText(test)}` }
  },
)

async function wechatStatus(sensitive: boolean) {
  const { account, env } = await wechatAccount()
  const config = await account.getWechatMpConfig(env)
  return {
    configured: Boolean(config.appId && config.appSecret),
    proxyOrigin: config.proxyOrigin || '',
    author: config.author || '',
    ...(sensitive ? { appId: state(config.appId), appSecret: state(config.appSecret) } : {}),
  }
}

// ---------------------------------------------------------------------------------------------
// Status

export const getCaldoraSettingsStatusTool = tool(
  'get_caldora_settings_status',
  '读取 Caldora 可由 Agent 管理的设置状态，只返回是否已配置和脱敏摘要，不返回密钥明文。AI 生图会返回当前选中服务、所有已配置服务和支持服务列表。',
  schema({ includeSensitiveStatus: { type: 'boolean', description: '是否返回各密钥的配置状态，默认 true' } }),
  async (args: { includeSensitiveStatus?: boolean }) => {
    const sensitive = args.includeSensitiveStatus !== false
    const store = await settingsStore()
    const providers = await settingsServices.providers.getProviders()
    const configured = providers.filter((p) => p.provider.toUpperCase() === 'OLLAMA' || p.apiKey.trim())
    const { ui, theme } = await pageStores()
    const data = {
      wechatMp: await wechatStatus(sensitive),
      networkSearch: {
        selectedProvider: trimmed(await store.get(NETWORK_SEARCH_PROVIDER_KEY)) || 'metaso',
        ...(sensitive ? { apiKeys: await searchKeyStates() } : {}),
      },
      aiImage: await imageSnapshot(),
      aiProviders: { configuredCount: configured.length, configuredProviders: configured.map(providerSummary), totalProviders: providers.length },
      editorPreferences: editorPreferences(ui, theme),
      supportedActions: SETTINGS_ACTIONS,
    }
    return ok(data, '已读取 Caldora 设置状态：公众号、网络搜索、AI 生图当前服务与已配置服务、模型 Provider、编辑器外观/启动行为均可由 Agent 管理。')
  },
)

const SETTINGS_ACTIONS = [
  'test_wechat_account_config', 'configure_wechat_account', 'test_network_search_config', 'configure_network_search', 'test_ai_image_config',
  'configure_ai_image_service', 'test_ai_provider_config', 'configure_ai_provider', 'configure_editor_preferences',
]

export const settingsTools: ToolDefinition[] = [
  getCaldoraSettingsStatusTool,
  testWechatAccountConfigTool,
  configureWechatAccountTool,
  testNetworkSearchConfigTool,
  configureNetworkSearchTool,
  testAiImageConfigTool,
  configureAiImageServiceTool,
  testAiProviderConfigTool,
  configureAiProviderTool,
  configureEditorPreferencesTool,
]
