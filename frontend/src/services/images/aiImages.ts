// AI image services: their options and stored settings keys, the size and quality choices per
// service and model, and one generator per protocol. Requests a web page may not make go through
// the core's relays inside the desktop shell; everything else is a direct request whose keys never
// follow a redirect.

import { core } from '../../shell/coreCommands'
import { isInShell } from '../../shell/ipc'

export interface ImageServiceOption {
  value: string
  label: string
  endpoint: string
  models: readonly string[]
}

// The image services with their public API bases; the first model of each is its default.
export const IMAGE_SERVICE_OPTIONS: readonly ImageServiceOption[] = [
  { value: 'openai', label: 'OpenAI', endpoint: 'https://api.openai.com/v1', models: ['gpt-image-1.5', 'gpt-image-1', 'gpt-image-1-mini', 'dall-e-3', 'dall-e-2'] },
  { value: 'tuzi', label: '兔子', endpoint: 'https://api.tu-zi.com/v1', models: ['gpt-image-2-vip', 'gpt-image-2', 'gpt-image-1.5-vip', 'gpt-image-1.5', 'gpt-image-1'] },
  {
    value: 'openrouter',
    label: 'OpenRouter',
    endpoint: 'https://openrouter.ai/api/v1',
    models: [
      'openai/gpt-5.4-image-2', 'openai/gpt-5-image', 'openai/gpt-5-image-mini', 'google/gemini-3.1-flash-image-preview',
      'google/gemini-3-pro-image-preview', 'google/gemini-2.5-flash-image', 'black-forest-labs/flux.2-max', 'black-forest-labs/flux.2-pro',
      'black-forest-labs/flux.2-flex', 'bytedance-seed/seedream-4.5', 'sourceful/riverflow-v2-pro', 'sourceful/riverflow-v2-fast',
      'sourceful/riverflow-v2-standard-preview',
    ],
  },
  {
    value: 'siliconflow-image',
    label: '硅基流动',
    endpoint: 'https://api.siliconflow.cn/v1',
    models: ['Tongyi-MAI/Z-Image-Turbo', 'Tongyi-MAI/Z-Image', 'Qwen/Qwen-Image', 'Kwai-Kolors/Kolors', 'baidu/ERNIE-Image-Turbo'],
  },
  { value: 'kling', label: '可灵 AI', endpoint: 'https://api-beijing.klingai.com', models: ['kling-v3', 'kling-v2-1', 'kling-v2-new', 'kling-v2', 'kling-v1-5', 'kling-v1'] },
]

/** A service of the user's own address speaking the OpenAI-compatible images API. */
export const CUSTOM_IMAGE_SERVICE: ImageServiceOption = { value: 'custom', label: 'Custom Image Provider', endpoint: '', models: [] }

export const ALL_IMAGE_SERVICES: readonly ImageServiceOption[] = [...IMAGE_SERVICE_OPTIONS, CUSTOM_IMAGE_SERVICE]

export function imageServiceOption(value: string): ImageServiceOption | undefined {
  return ALL_IMAGE_SERVICES.find((o) => o.value === value)
}

/**
 * A service's fixed endpoint. The installation (or the test rig) may name another origin for a
 * service as `images.<service>`; the service's own path is kept behind it.
 */
export function serviceEndpoint(value: string): string {
  const option = imageServiceOption(value)
  if (!option?.endpoint) return ''
  const endpoints = (globalThis as { __CALDORA_IPC__?: { endpoints?: Record<string, unknown> } }).__CALDORA_IPC__?.endpoints
  const origin = endpoints?.[`images.${value}`]
  if (typeof origin !== 'string' || !origin.trim()) return option.endpoint
  return origin.trim().replace(/\/+$/, '') + new URL(option.endpoint).pathname.replace(/\/+$/, '')
}

export const IMAGE_KEYS = {
  type: 'openai_image_type',
  size: 'openai_image_size',
  quality: 'openai_image_quality',
  style: 'openai_image_style',
  defaultModel: 'openai_image_model_default',
  inited: 'openai_image_config_inited_v2',
  endpoint: (s: string) => `openai_image_endpoint_${s}`,
  model: (s: string) => `openai_image_model_${s}`,
  key: (s: string) => `openai_image_key_${s}`,
  secret: (s: string) => `openai_image_secret_key_${s}`,
}

// ---------------------------------------------------------------------------------------------
// Choices

// A type, not an interface: the select components take it as one of their option shapes.
export type Choice = {
  value: string
  label: string
}

const choice = (value: string, label = value): Choice => ({ value, label })

export const OPENROUTER_RATIOS = ['1:1', '16:9', '9:16', '4:3', '3:4', '3:2', '2:3', '4:5', '5:4', '21:9']
export const KLING_RATIOS = ['1:1', '16:9', '9:16', '4:3', '3:4', '3:2', '2:3']
const OPENROUTER_OUTPUT_SIZES = [choice('1K', '标准 (1K)'), choice('2K', '高清 (2K)'), choice('4K', '超清 (4K)')]

const SILICONFLOW_SIZES: Record<string, Choice[]> = {
  'kwai-kolors/kolors': [choice('1024x1024', '1024x1024 (1:1)'), choice('960x1280', '960x1280 (3:4)'), choice('768x1024', '768x1024 (3:4)'), choice('720x1440', '720x1440 (1:2)'), choice('720x1280', '720x1280 (9:16)')],
  'qwen/qwen-image': [
    choice('1328x1328', '1328x1328 (1:1)'), choice('1664x928', '1664x928 (16:9)'), choice('928x1664', '928x1664 (9:16)'), choice('1472x1140', '1472x1140 (4:3)'),
    choice('1140x1472', '1140x1472 (3:4)'), choice('1584x1056', '1584x1056 (3:2)'), choice('1056x1584', '1056x1584 (2:3)'),
  ],
  'tongyi-mai/z-image-turbo': [choice('1024x1024', '1024x1024 (1:1)')],
  'tongyi-mai/z-image': [choice('1024x1024', '1024x1024 (1:1)')],
  'baidu/ernie-image-turbo': [choice('1024x1024', '1024x1024 (1:1)')],
}

const DALLE3_SIZES = [choice('1024x1024', '正方形 (1024x1024)'), choice('1792x1024', '横版 (1792x1024)'), choice('1024x1792', '竖版 (1024x1792)')]

/** Sizes and qualities of the OpenAI-compatible images API by model. */
export function openAiChoices(model: string): { sizes: Choice[]; qualities: Choice[] } {
  if (model.startsWith('gpt-image-')) {
    return {
      sizes: [choice('auto', '自动'), choice('1024x1024', '正方形 (1024x1024)'), choice('1536x1024', '横版 (1536x1024)'), choice('1024x1536', '竖版 (1024x1536)')],
      qualities: [choice('auto', '自动'), choice('low', '低'), choice('medium', '中'), choice('high', '高')],
    }
  }
  if (model === 'dall-e-2') return { sizes: ['1024x1024', '512x512', '256x256'].map((s) => choice(s, `正方形 (${s})`)), qualities: [] }
  return { sizes: DALLE3_SIZES, qualities: model === 'dall-e-3' ? [choice('standard', '标准'), choice('hd', '高清')] : [] }
}

/**
 * The size choices offered for a service and model. The image dialog offers Kling the three
 * pixel sizes (turned into aspect ratios when sent); the settings views offer its ratios.
 */
export function imageSizeChoices(type: string, model: string, view: 'settings' | 'dialog' = 'settings'): Choice[] {
  if (type === 'kling') return view === 'dialog' ? DALLE3_SIZES : KLING_RATIOS.map((r) => choice(r))
  if (type === 'openrouter') return OPENROUTER_RATIOS.map((r) => choice(r))
  if (type === 'siliconflow-image') return SILICONFLOW_SIZES[model.toLowerCase()] ?? [choice('1024x1024', '1024x1024 (1:1)')]
  if (type === 'tuzi' && view === 'settings') {
    return [choice('1200x900', '横版 (1200x900)'), choice('1024x1024', '正方形 (1024x1024)'), choice('1536x1024', '横版 (1536x1024)'), choice('1024x1536', '竖版 (1024x1536)'), choice('auto', '自动')]
  }
  return openAiChoices(model).sizes
}

export function imageQualityChoices(type: string, model: string): Choice[] {
  if (type === 'openrouter') return OPENROUTER_OUTPUT_SIZES
  if (type === 'kling' || type === 'siliconflow-image') return []
  return openAiChoices(model).qualities
}

export const STYLE_CHOICES: Choice[] = [choice('natural', '自然'), choice('vivid', '鲜明')]

export const styleSupported = (model: string) => model === 'dall-e-3'

/** The stored value when it is among the choices, else the first choice (or the value when there are none). */
export function keptChoice(value: string, choices: Choice[]): string {
  if (!choices.length || choices.some((c) => c.value === value)) return value
  return choices[0]!.value
}

// ---------------------------------------------------------------------------------------------
// Generators

export interface ImageServiceSettings {
  type: string
  label: string
  endpoint: string
  model: string
  apiKey: string
  secretKey: string
  size: string
  quality: string
  style: string
}

/** How generators reach the core's relays and the network; tests hand in their own. */
export interface ImageGenDoor extends Pick<typeof core, 'openaiImageApiRequest' | 'klingImageApiRequest' | 'httpGetImageBytes'> {
  inShell(): boolean
  fetch(input: string, init: RequestInit): Promise<Response>
}

export const pageImageDoor: ImageGenDoor = {
  openaiImageApiRequest: (args) => core.openaiImageApiRequest(args),
  klingImageApiRequest: (args) => core.klingImageApiRequest(args),
  httpGetImageBytes: (args) => core.httpGetImageBytes(args),
  inShell: () => isInShell(),
  fetch: (input, init) => fetch(input, init),
}

const trimmed = (v: unknown): string => (typeof v === 'string' ? v.trim() : '')
const withoutSlash = (v: string) => v.trim().replace(/\/$/, '')
const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : '')
const asDataUrl = (b64: string) => `data:image/png;base64,${b64}`

// A key must reach only the address it was configured for: a redirect is refused, not followed.
function keyedRequest(door: ImageGenDoor, url: string, init: RequestInit): Promise<Response> {
  return door.fetch(url, { ...init, redirect: 'error' })
}

async function postJson(door: ImageGenDoor, url: string, headers: Record<string, string>, body: unknown, names: { service: string; fallback: string }, signal?: AbortSignal): Promise<any> {
  const response = await keyedRequest(door, url, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body), signal })
  const text = await response.text()
  let answer: any
  try {
    answer = JSON.parse(text)
  } catch {
    throw new Error(text || `${names.service}返回了无法解析的响应`)
  }
  if (!response.ok) {
    const detail = answer?.error?.message || answer?.message || answer?.detail || names.fallback
    throw new Error(`${names.service}图像请求失败 (${response.status})：${typeof detail === 'string' ? detail : JSON.stringify(detail)}`)
  }
  return answer
}

/** The size an OpenAI-compatible request carries. */
export function openAiRequestSize(model: string, size: string): string {
  const sizes = openAiChoices(model).sizes.map((c) => c.value)
  return sizes.includes(size) || /^\d+x\d+$/.test(size) || size === 'auto' ? size : sizes[0] ?? '1024x1024'
}

/** OpenAI-compatible images ("openai", "tuzi" through the relay in the shell; a custom service directly). */
export async function generateOpenAIImage(s: ImageServiceSettings, prompt: string, signal?: AbortSignal, door: ImageGenDoor = pageImageDoor, n = 1): Promise<string[]> {
  if (!s.apiKey.trim()) throw new Error('请先配置图像服务 API Key')
  if (!s.model) throw new Error('请先选择图像模型')
  const base = withoutSlash(s.endpoint)
  if (!base) throw new Error('请先配置 OpenAI API 地址')
  const url = base.endsWith('/v1/images/generations') ? base : `${base}/images/generations`
  const qualities = openAiChoices(s.model).qualities.map((c) => c.value)
  const body: Record<string, unknown> = { model: s.model, prompt, n, size: openAiRequestSize(s.model, s.size) }
  if (qualities.length) body.quality = qualities.includes(s.quality) ? s.quality : qualities[0]
  if (s.model === 'dall-e-3' && s.style) body.style = s.style
  let answer: any
  // The relay only reaches the known hosts; a service of the user's own address is asked directly.
  if (door.inShell() && s.type !== 'custom') {
    try {
      answer = await door.openaiImageApiRequest({ url, apiKey: s.apiKey.trim(), body })
    } catch (error) {
      throw new Error(errorText(error) || 'OpenAI 图像请求失败')
    }
  } else {
    answer = await postJson(door, url, { Authorization: `Bearer ${s.apiKey.trim()}` }, body, { service: 'OpenAI ', fallback: 'OpenAI 图像生成失败' }, signal)
  }
  const images = (Array.isArray(answer?.data) ? answer.data : [])
    .map((d: any) => trimmed(d?.url) || (trimmed(d?.b64_json) ? asDataUrl(trimmed(d.b64_json)) : ''))
    .filter(Boolean)
  if (!images.length) throw new Error('OpenAI 未返回图像 URL 或 Base64 图像数据')
  return images
}

const base64url = (bytes: Uint8Array | string) => {
  const raw = typeof bytes === 'string' ? new TextEncoder().encode(bytes) : bytes
  let text = ''
  for (const b of raw) text += String.fromCharCode(b)
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

/** The signed token Kling expects: HS256 over the access key, valid for half an hour. */
export async function createKlingJwt(accessKey: string, secretKey: string, nowMs = Date.now()): Promise<string> {
  const ak = accessKey.trim()
  const sk = secretKey.trim()
  if (!ak || !sk) throw new Error('请先配置可灵 Access Key 和 Secret Key')
  const now = Math.floor(nowMs / 1000)
  const unsigned = `${base64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }))}.${base64url(JSON.stringify({ iss: ak, exp: now + 1800, nbf: now - 5 }))}`
  const key = await crypto.subtle.importKey('raw', new TextEncoder().encode(sk), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign'])
  const signature = new Uint8Array(await crypto.subtle.sign('HMAC', key, new TextEncoder().encode(unsigned)))
  return `${unsigned}.${base64url(signature)}`
}

export function klingAspectRatio(size: string): string {
  const s = size.trim()
  if (!s) return '16:9'
  if (/^\d+:\d+$/.test(s)) return s
  const m = /^(\d+)x(\d+)$/.exec(s)
  if (!m) return '16:9'
  const [w, h] = [Number(m[1]), Number(m[2])]
  return w === h ? '1:1' : w > h ? '16:9' : '9:16'
}

function klingImages(answer: any): string[] {
  const places = [answer?.data?.task_result?.images, answer?.task_result?.images, answer?.data?.images, answer?.images, answer?.data]
  const found = places.find((p) => p !== undefined && p !== null)
  if (Array.isArray(found)) {
    return found
      .flatMap((e: any) => {
        if (typeof e === 'string') return [e]
        if (Array.isArray(e?.url)) return e.url
        return [e?.url || e?.image_url || e?.b64_json]
      })
      .filter((v: unknown): v is string => typeof v === 'string' && v.trim() !== '')
  }
  const single = answer?.data?.url ?? answer?.url
  return typeof single === 'string' && single.trim() ? [single] : []
}

/** How long Kling is polled for a task, and how often; tests shorten them. */
export const klingPolling = { intervalMs: 3000, deadlineMs: 180_000 }

function pause(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(done, ms)
    function done() {
      clearTimeout(timer)
      signal?.removeEventListener('abort', done)
      resolve()
    }
    signal?.addEventListener('abort', done, { once: true })
  })
}

export async function generateKlingImage(s: ImageServiceSettings, prompt: string, signal?: AbortSignal, door: ImageGenDoor = pageImageDoor, n = 1): Promise<string[]> {
  const token = await createKlingJwt(s.apiKey, s.secretKey)
  const base = withoutSlash(s.endpoint)
  if (!base) throw new Error('请先配置可灵 API 地址')
  const url = base.endsWith('/v1/images/generations') ? base : `${base}/v1/images/generations`
  const call = async (target: string, method: 'GET' | 'POST', body: unknown) => {
    let answer: any
    if (door.inShell()) {
      try {
        answer = await door.klingImageApiRequest({ url: target, token, method, body })
      } catch (error) {
        throw new Error(errorText(error) || '可灵请求失败')
      }
    } else {
      const response = await keyedRequest(door, target, { method, headers: { Authorization: `Bearer ${token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) }, body: body ? JSON.stringify(body) : undefined, signal })
      const text = await response.text()
      try {
        answer = JSON.parse(text)
      } catch {
        throw new Error(text || '可灵返回了无法解析的响应')
      }
      if (!response.ok) throw new Error(`可灵请求失败 (${response.status})：${JSON.stringify(answer)}`)
    }
    if (answer?.code !== undefined && answer?.code !== null && Number(answer.code) !== 0) {
      throw new Error(`可灵请求失败 (${answer.code})：${answer.message || '可灵请求失败'}${answer.request_id ? `，request_id: ${answer.request_id}` : ''}`)
    }
    return answer
  }
  const started = Date.now()
  const first = await call(url, 'POST', { model_name: s.model, prompt, aspect_ratio: klingAspectRatio(s.size), n })
  let images = klingImages(first)
  if (images.length) return images
  const taskId = [first?.data?.task_id, first?.task_id, first?.id].find((v) => typeof v === 'string' && v.trim())
  if (!taskId) throw new Error('可灵响应中未找到 task_id')
  while (Date.now() - started < klingPolling.deadlineMs) {
    if (signal?.aborted) throw new Error('The operation was aborted.')
    await pause(klingPolling.intervalMs, signal)
    if (signal?.aborted) throw new Error('The operation was aborted.')
    const answer = await call(`${url}/${taskId}`, 'GET', null)
    images = klingImages(answer)
    if (images.length) return images
    const status = String(answer?.data?.task_status ?? answer?.data?.status ?? answer?.status ?? '').toLowerCase()
    if (['failed', 'fail', 'failure', 'error'].includes(status)) throw new Error(answer?.data?.task_status_msg || answer?.message || '可灵图像生成失败')
  }
  throw new Error('可灵图像生成超时，请稍后重试')
}

export async function generateOpenRouterImage(s: ImageServiceSettings, prompt: string, signal?: AbortSignal, door: ImageGenDoor = pageImageDoor): Promise<string[]> {
  if (!s.apiKey.trim()) throw new Error('请先配置 OpenRouter API Key')
  if (!s.model) throw new Error('请先选择 OpenRouter 图像模型')
  const base = withoutSlash(s.endpoint)
  if (!base) throw new Error('请先配置 OpenRouter API 地址')
  const url = base.endsWith('/chat/completions') ? base : `${base}/chat/completions`
  const body = {
    model: s.model,
    messages: [{ role: 'user', content: prompt }],
    modalities: ['image', 'text'],
    stream: false,
    image_config: { aspect_ratio: OPENROUTER_RATIOS.includes(s.size) ? s.size : '1:1', image_size: ['1K', '2K', '4K'].includes(s.quality) ? s.quality : '1K' },
  }
  const answer = await postJson(door, url, { Authorization: `Bearer ${s.apiKey.trim()}`, 'X-OpenRouter-Title': 'Caldora' }, body, { service: 'OpenRouter ', fallback: 'OpenRouter 图像生成失败' }, signal)
  const images: string[] = []
  for (const c of Array.isArray(answer?.choices) ? answer.choices : []) {
    for (const img of Array.isArray(c?.message?.images) ? c.message.images : []) {
      const v = img?.image_url?.url || img?.url || (img?.b64_json ? asDataUrl(img.b64_json) : '')
      if (v) images.push(v)
    }
  }
  if (!images.length) throw new Error('OpenRouter 未返回图像数据，请确认所选模型支持 image 输出')
  return images
}

export async function generateSiliconFlowImage(s: ImageServiceSettings, prompt: string, signal?: AbortSignal, door: ImageGenDoor = pageImageDoor, n = 1): Promise<string[]> {
  if (!s.apiKey.trim()) throw new Error('请先配置硅基流动 API Key')
  if (!s.model) throw new Error('请先选择硅基流动图像模型')
  const base = withoutSlash(s.endpoint)
  if (!base) throw new Error('请先配置硅基流动 API 地址')
  const url = base.endsWith('/images/generations') ? base : `${base}/images/generations`
  const lower = s.model.toLowerCase()
  const sizes = SILICONFLOW_SIZES[lower]?.map((c) => c.value)
  if (!sizes) throw new Error('当前硅基流动图像模型未在官方图像生成文档中确认，已阻止请求')
  const body: Record<string, unknown> = { model: s.model, prompt, image_size: sizes.includes(s.size) ? s.size : sizes[0] }
  if (lower === 'kwai-kolors/kolors') Object.assign(body, { batch_size: n, num_inference_steps: 20, guidance_scale: 7.5 })
  else if (lower === 'qwen/qwen-image' || lower === 'tongyi-mai/z-image') body.num_inference_steps = 50
  else if (lower === 'baidu/ernie-image-turbo') body.num_inference_steps = 8
  const answer = await postJson(door, url, { Authorization: `Bearer ${s.apiKey.trim()}` }, body, { service: '硅基流动', fallback: '硅基流动图像生成失败' }, signal)
  const images = (Array.isArray(answer?.images) ? answer.images : [])
    .map((i: any) => trimmed(i?.url || i?.b64_json))
    .filter(Boolean)
    .map((v: string) => (/^[A-Za-z0-9+/=]+$/.test(v) && !v.startsWith('http') && !v.startsWith('data:') ? asDataUrl(v) : v))
  if (!images.length) throw new Error('硅基流动未返回图像 URL 或 Base64 图像数据')
  return images
}

type Generator = (s: ImageServiceSettings, prompt: string, signal?: AbortSignal, door?: ImageGenDoor) => Promise<string[]>

const GENERATORS: Record<string, Generator> = {
  openai: generateOpenAIImage,
  tuzi: generateOpenAIImage,
  custom: generateOpenAIImage,
  openrouter: generateOpenRouterImage,
  'siliconflow-image': generateSiliconFlowImage,
  kling: generateKlingImage,
}

/** The images of one service's generator, chosen by its type. */
export function generateImages(s: ImageServiceSettings, prompt: string, signal?: AbortSignal, door: ImageGenDoor = pageImageDoor): Promise<string[]> {
  const generator = GENERATORS[s.type]
  if (!generator) return Promise.reject(new Error(`不支持的 AI 生图服务：${s.type}`))
  return generator(s, prompt, signal, door)
}
