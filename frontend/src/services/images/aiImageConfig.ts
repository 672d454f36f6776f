// The stored AI image settings: the selected service, its credentials and model, and the size,
// quality and style shared by all services. Keys and secret keys are credential names, so the
// storage service keeps them in the system's credential store.

import { IMAGE_KEYS, IMAGE_SERVICE_OPTIONS, imageServiceOption, serviceEndpoint, createKlingJwt, type ImageServiceSettings, type ImageGenDoor, pageImageDoor } from './aiImages'

export interface SettingsStore {
  get(key: string): Promise<string | null>
  set(key: string, value: string): Promise<void>
  remove(key: string): Promise<void>
}

export interface AIImageConfig {
  type: string
  endpoint: string
  model: string
  apiKey: string
  secretKey: string
  size: string
  quality: string
  style: string
}

export const IMAGE_DEFAULTS = { size: '1024x1024', quality: 'standard', style: 'natural' } as const

const trimmed = (v: unknown): string => (typeof v === 'string' ? v.trim() : '')
const FIRST = IMAGE_SERVICE_OPTIONS[0]!

/** At first start the first service is selected and its first model noted as the default. */
export async function initAIImageConfig(store: SettingsStore): Promise<void> {
  if ((await store.get(IMAGE_KEYS.inited)) === '1') return
  if (!(await store.get(IMAGE_KEYS.type)) && !(await store.get(IMAGE_KEYS.defaultModel))) await store.set(IMAGE_KEYS.type, FIRST.value)
  if (!(await store.get(IMAGE_KEYS.defaultModel))) await store.set(IMAGE_KEYS.defaultModel, FIRST.models[0]!)
  await store.set(IMAGE_KEYS.inited, '1')
}

/** The selected service: "default" or a value naming no service means the first. */
export async function selectedImageType(store: SettingsStore): Promise<string> {
  const stored = trimmed(await store.get(IMAGE_KEYS.type))
  return stored && stored !== 'default' && imageServiceOption(stored) ? stored : FIRST.value
}

/** One service's endpoint, credentials and model. */
export async function serviceSettings(store: SettingsStore, type: string, repairModel = false): Promise<Pick<AIImageConfig, 'endpoint' | 'model' | 'apiKey' | 'secretKey'>> {
  const option = imageServiceOption(type) ?? FIRST
  const endpoint = type === 'custom' ? trimmed(await store.get(IMAGE_KEYS.endpoint(type))) : serviceEndpoint(type)
  const stored = trimmed(await store.get(IMAGE_KEYS.model(type)))
  let model = stored || option.models[0] || ''
  // Selecting a service repairs a model it does not offer; generation uses what is stored, so a
  // model the service cannot take is refused by its generator instead of silently swapped.
  if (repairModel && option.models.length && !option.models.includes(stored)) {
    model = option.models[0]!
    await store.set(IMAGE_KEYS.model(type), model)
  }
  return {
    endpoint,
    model,
    apiKey: trimmed(await store.get(IMAGE_KEYS.key(type))),
    secretKey: trimmed(await store.get(IMAGE_KEYS.secret(type))),
  }
}

export async function loadAIImageConfig(store: SettingsStore): Promise<AIImageConfig> {
  const type = await selectedImageType(store)
  return {
    type,
    ...(await serviceSettings(store, type, true)),
    size: trimmed(await store.get(IMAGE_KEYS.size)) || IMAGE_DEFAULTS.size,
    quality: trimmed(await store.get(IMAGE_KEYS.quality)) || IMAGE_DEFAULTS.quality,
    style: trimmed(await store.get(IMAGE_KEYS.style)) || IMAGE_DEFAULTS.style,
  }
}

/** Stores one edited field under its key (per service for credentials, model and endpoint). */
export async function storeConfigField(store: SettingsStore, config: AIImageConfig, field: keyof AIImageConfig): Promise<void> {
  const value = config[field]
  const keyOf: Record<keyof AIImageConfig, string | null> = {
    type: IMAGE_KEYS.type,
    size: IMAGE_KEYS.size,
    quality: IMAGE_KEYS.quality,
    style: IMAGE_KEYS.style,
    model: IMAGE_KEYS.model(config.type),
    apiKey: IMAGE_KEYS.key(config.type),
    secretKey: IMAGE_KEYS.secret(config.type),
    // Only the custom service has an address of the user's; the others are fixed.
    endpoint: config.type === 'custom' ? IMAGE_KEYS.endpoint(config.type) : null,
  }
  const key = keyOf[field]
  if (!key) return
  const text = field === 'apiKey' || field === 'secretKey' ? value.trim() : value
  if (text) await store.set(key, text)
  else await store.remove(key)
}

/** Selects a service and loads its own credentials and model. */
export async function selectImageService(store: SettingsStore, config: AIImageConfig, type: string): Promise<AIImageConfig> {
  const next = { ...config, type, ...(await serviceSettings(store, type, true)) }
  await store.set(IMAGE_KEYS.type, type)
  return next
}

/** "清空": the shared choices back to their defaults and every service's stored entries gone. */
export async function resetAIImageConfig(store: SettingsStore): Promise<AIImageConfig> {
  await store.set(IMAGE_KEYS.type, FIRST.value)
  await store.set(IMAGE_KEYS.size, IMAGE_DEFAULTS.size)
  await store.set(IMAGE_KEYS.quality, IMAGE_DEFAULTS.quality)
  await store.set(IMAGE_KEYS.style, IMAGE_DEFAULTS.style)
  for (const o of [...IMAGE_SERVICE_OPTIONS, { value: 'custom' }]) {
    for (const key of [IMAGE_KEYS.key(o.value), IMAGE_KEYS.secret(o.value), IMAGE_KEYS.model(o.value), IMAGE_KEYS.endpoint(o.value)]) await store.remove(key)
  }
  return loadAIImageConfig(store)
}

function isUrl(value: string): boolean {
  try {
    new URL(value)
    return true
  } catch {
    return false
  }
}

/** " 保存 ": fields are already stored as edited, so saving only checks them. */
export function saveMessage(c: AIImageConfig): string {
  if (!c.endpoint.trim() || !c.model.trim()) return '❌ 请检查配置项是否完整'
  if (!c.apiKey.trim()) return c.type === 'kling' ? '❌ 请输入 Access Key' : '❌ 请输入 API Key'
  if (c.type === 'kling' && !c.secretKey.trim()) return '❌ 请输入 Secret Key'
  if (!isUrl(c.endpoint.trim())) return '❌ 端点格式有误'
  return '✅ 配置已保存'
}

/** What "测试配置" says it does, beside the button. */
export function testHint(type: string): string {
  if (type === 'kling') return '生成 JWT，不发起扣费生图请求'
  if (type === 'custom') return '发送一次图像生成测试请求'
  return '仅校验配置格式，不发起扣费生图请求'
}

/** "测试配置": no credits are spent for the known services; a custom service gets one test request. */
export async function testAIImageConfig(c: AIImageConfig, door: ImageGenDoor = pageImageDoor): Promise<string> {
  try {
    const label = imageServiceOption(c.type)?.label ?? c.type
    switch (c.type) {
      case 'kling':
        await createKlingJwt(c.apiKey, c.secretKey)
        return '✅ 可灵 JWT 鉴权参数有效'
      case 'openai':
      case 'tuzi':
        if (!c.apiKey.trim()) return c.type === 'tuzi' ? '❌ 请输入兔子 API Key' : '❌ 请输入 OpenAI API Key'
        return `✅ ${label} 配置格式有效，生成图片时会进行接口验证`
      case 'openrouter':
        return c.apiKey.trim() ? '✅ OpenRouter 配置格式有效，生成图片时会进行接口验证' : '❌ 请输入 OpenRouter API Key'
      case 'siliconflow-image':
        return c.apiKey.trim() ? '✅ 硅基流动配置格式有效，生成图片时会进行接口验证' : '❌ 请输入硅基流动 API Key'
      default: {
        const base = c.endpoint.trim().replace(/\/+$/, '')
        const url = base.includes('/images/') ? base : `${base}/images/generations`
        const headers: Record<string, string> = { 'Content-Type': 'application/json' }
        if (c.apiKey.trim()) headers.Authorization = `Bearer ${c.apiKey.trim()}`
        const response = await door.fetch(url, {
          method: 'POST',
          headers,
          redirect: 'error',
          body: JSON.stringify({ model: c.model, prompt: 'test connection', size: c.size, quality: c.quality, style: c.style, n: 1 }),
        })
        if (response.ok) return '✅ 连接成功'
        return `❌ 连接失败：${response.status} ${await response.text()}`
      }
    }
  } catch (error) {
    return `❌ 连接失败：${error instanceof Error ? error.message : String(error)}`
  }
}

/** The services that can be used, the selected one first, then in list order, each with the shared choices. */
export async function configuredImageServices(store: SettingsStore): Promise<ImageServiceSettings[]> {
  const selected = await selectedImageType(store)
  const shared = {
    size: trimmed(await store.get(IMAGE_KEYS.size)) || IMAGE_DEFAULTS.size,
    quality: trimmed(await store.get(IMAGE_KEYS.quality)) || IMAGE_DEFAULTS.quality,
    style: trimmed(await store.get(IMAGE_KEYS.style)) || IMAGE_DEFAULTS.style,
  }
  const order = [selected, ...[...IMAGE_SERVICE_OPTIONS.map((o) => o.value), 'custom'].filter((v) => v !== selected)]
  const out: ImageServiceSettings[] = []
  for (const type of order) {
    const s = await serviceSettings(store, type)
    if (!s.endpoint || !s.model || !s.apiKey || (type === 'kling' && !s.secretKey)) continue
    out.push({ type, label: imageServiceOption(type)!.label, ...s, ...shared })
  }
  return out
}

/** The selected service with the stored settings, ready for its generator. */
export function settingsOf(c: AIImageConfig): ImageServiceSettings {
  return { ...c, label: imageServiceOption(c.type)?.label ?? c.type }
}
