// The list of models the pickers offer, guessed facts about unknown model ids, and the legacy
// settings still read by the connection test.

import { describeModelFailure } from './errorText'
import {
  aiProviderService, DEFAULT_MODEL_ID, LEGACY_AI_CONFIG_KEY, mergeLegacyConfig, type AIProviderService, type EnabledModelOption,
  type LegacyAIConfig, type ProviderStore,
} from './providers'

export const MODEL_CACHE_MS = 300_000

const GUESSES: Array<[(m: string) => boolean, Omit<EnabledModelOption, 'value'>]> = [
  [(m) => m.includes('siliconflow'), { name: '硅基流动', desc: '图片生成专用模型', provider: 'SILICONFLOW', supportsWebSearch: false }],
  [(m) => m.includes('deepseek'), { name: 'DeepSeek', desc: '高性能中文大模型，推理能力强', provider: 'DEEPSEEK', supportsWebSearch: false }],
  [(m) => m.includes('moonshot'), { name: 'Moonshot', desc: 'Moonshot 国际版 Kimi 模型', provider: 'MOONSHOT', supportsWebSearch: true }],
  [(m) => m.includes('kimi'), { name: 'Kimi', desc: '支持超长上下文，联网搜索能力强', provider: 'KIMI', supportsWebSearch: true }],
  [(m) => m.includes('qwen'), { name: '通义千问', desc: '阿里云大模型，支持联网搜索', provider: 'QWEN', supportsWebSearch: true }],
  [(m) => m.includes('glm') || m.includes('zhipu'), { name: '智谱AI', desc: '智谱AI大模型，支持联网搜索', provider: 'ZHIPU', supportsWebSearch: true }],
  [(m) => m.includes('gemini'), { name: 'Gemini', desc: 'Google AI模型，多模态能力强', provider: 'GEMINI', supportsWebSearch: false }],
  [(m) => m.includes('grok'), { name: 'Grok', desc: 'xAI大模型，实时信息获取', provider: 'GROK', supportsWebSearch: false }],
  [(m) => m.includes('gpt'), { name: 'GPT', desc: 'OpenAI GPT系列模型', provider: 'OPENAI', supportsWebSearch: false }],
  [(m) => m.includes('claude'), { name: 'Claude', desc: 'Anthropic Claude系列模型', provider: 'CLAUDE', supportsWebSearch: false }],
]

export class ModelService {
  private cache: { at: number; list: EnabledModelOption[]; all: EnabledModelOption[] } | null = null

  constructor(private readonly providers: AIProviderService = aiProviderService) {}

  private async load(force: boolean) {
    if (!force && this.cache && Date.now() - this.cache.at < MODEL_CACHE_MS) return this.cache
    const [list, all] = await Promise.all([this.providers.getEnabledModels({ keyedOnly: true }), this.providers.getEnabledModels()])
    this.cache = { at: Date.now(), list, all }
    return this.cache
  }

  /** The models a call can be made with now: enabled, and of a provider that has its key. */
  async getAvailableModels(force = false): Promise<EnabledModelOption[]> {
    return (await this.load(force)).list
  }

  /** Every enabled model, keys or not (for the dialog where a model's key is typed). */
  async getConfigurableModels(force = false): Promise<EnabledModelOption[]> {
    return (await this.load(force)).all
  }

  refreshCache(): void {
    this.cache = null
  }

  clearLocalCache(): void {
    this.cache = null
  }

  convertToModelOptions(list: Array<string | { identifier: string; name?: string; provider?: string; supportsWebSearch?: boolean }>): EnabledModelOption[] {
    const out: EnabledModelOption[] = []
    for (const item of list) {
      if (typeof item === 'string') {
        const g = this.guess(item)
        out.push({ value: item, ...g })
      } else if (item && !item.identifier.includes('siliconflow')) {
        const g = this.guess(item.identifier)
        out.push({ value: item.identifier, name: item.name || g.name, desc: g.desc, provider: item.provider || g.provider, supportsWebSearch: item.supportsWebSearch ?? g.supportsWebSearch })
      }
    }
    return out
  }

  async getModelInfoByIdentifier(id: string): Promise<EnabledModelOption> {
    return (await this.providers.getModelInfo(id)) ?? { value: id, ...this.guess(id) }
  }

  private guess(id: string): Omit<EnabledModelOption, 'value'> {
    const m = id.toLowerCase()
    const hit = GUESSES.find(([test]) => test(m))
    return hit ? { ...hit[1] } : { name: id, desc: 'AI语言模型', provider: 'OTHER', supportsWebSearch: false }
  }
}

export const modelService = new ModelService()

export class AIService {
  constructor(
    private readonly store: () => Promise<Pick<ProviderStore, 'read' | 'write'>>,
    private readonly providers: AIProviderService = aiProviderService,
  ) {}

  async getConfig(): Promise<LegacyAIConfig> {
    const raw = await (await this.store()).read(LEGACY_AI_CONFIG_KEY)
    try {
      return mergeLegacyConfig(raw ? JSON.parse(raw) : null)
    } catch {
      return mergeLegacyConfig(null)
    }
  }

  async updateConfig(patch: Partial<LegacyAIConfig>): Promise<LegacyAIConfig> {
    const next = mergeLegacyConfig({ ...(await this.getConfig()), ...patch })
    await (await this.store()).write(LEGACY_AI_CONFIG_KEY, JSON.stringify(next))
    return next
  }

  async getLocalApiKey(modelId: string): Promise<string | null> {
    const resolved = await this.providers.resolveModel(modelId)
    if (resolved?.apiKey) return resolved.apiKey
    const legacy = (await this.getConfig()).apiKeys[modelId]
    return legacy ? legacy : null
  }

  /** One plain call on the model (else the legacy default) with the fixed test prompt. */
  async testConnection(modelId?: string) {
    const model = modelId || (await this.getConfig()).defaultModel || DEFAULT_MODEL_ID
    // The model client loads with the first call: the pages that list models start without it.
    const [{ generateText }, { createAIProvider }] = await Promise.all([import('ai'), import('./modelClient')])
    const client = await createAIProvider({ model }, this.providers)
    try {
      return await generateText({ model: client.model, prompt: '你好，请回复“连接测试成功”。', providerOptions: client.providerOptions as never })
    } catch (error) {
      throw describeModelFailure(error, { label: client.providerLabel, url: client.baseUrl })
    }
  }
}

export const aiService = new AIService(async () => {
  const { storage } = await import('../shell/storage')
  return { read: (k: string) => storage.get(k), write: (k: string, v: string) => storage.set(k, v) }
})
