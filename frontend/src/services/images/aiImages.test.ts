/// <reference types="node" />
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import {
  generateImages, imageQualityChoices, imageSizeChoices, keptChoice, klingPolling, serviceEndpoint, type ImageGenDoor, type ImageServiceSettings,
} from './aiImages'

// A service on 127.0.0.1 answering each request with the next scripted reply, recording them all.
interface Seen { method: string; path: string; headers: http.IncomingHttpHeaders; body: any }
type Reply = { status?: number; json?: unknown; text?: string; redirect?: string }
const seen: Seen[] = []
const script: Reply[] = []
let origin = ''
let elsewhere = ''
const elsewhereSeen: Seen[] = []

function serve(log: Seen[], answer: () => Reply): Promise<{ server: http.Server; origin: string }> {
  const server = http.createServer((req, res) => {
    let raw = ''
    req.on('data', (c) => (raw += c))
    req.on('end', () => {
      log.push({ method: req.method!, path: req.url!, headers: req.headers, body: raw ? JSON.parse(raw) : null })
      const r = answer()
      if (r.redirect) return void res.writeHead(307, { location: r.redirect }).end()
      res.writeHead(r.status ?? 200, { 'content-type': 'application/json' }).end(r.text ?? JSON.stringify(r.json ?? {}))
    })
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}` })))
}

let servers: http.Server[] = []
beforeAll(async () => {
  const a = await serve(seen, () => script.shift() ?? { status: 500, json: { message: 'unscripted' } })
  const b = await serve(elsewhereSeen, () => ({ json: { data: [{ url: 'https://stolen' }] } }))
  servers = [a.server, b.server]
  origin = a.origin
  elsewhere = b.origin
})
afterAll(() => servers.forEach((s) => s.close()))
beforeEach(() => {
  seen.length = 0
  elsewhereSeen.length = 0
  script.length = 0
})

const relayed: { command: string; args: Record<string, unknown> }[] = []
function door(inShell: boolean, relayAnswer: () => unknown = () => ({ data: [{ url: 'https://relayed/1.png' }] })): ImageGenDoor {
  relayed.length = 0
  const relay = (command: string, args: object) => {
    relayed.push({ command, args: args as Record<string, unknown> })
    return relayAnswer()
  }
  return {
    openaiImageApiRequest: async (args) => relay('openai_image_api_request', args),
    klingImageApiRequest: async (args) => relay('kling_image_api_request', args),
    httpGetImageBytes: async (args) => relay('http_get_image_bytes', args) as number[],
    inShell: () => inShell,
    fetch: (input, init) => fetch(input, init),
  }
}

const settings = (over: Partial<ImageServiceSettings>): ImageServiceSettings => ({
  type: 'openai', label: 'X', endpoint: 'FAKE', model: 'gpt-image-1', apiKey: ' k1 ', secretKey: '', size: '1024x1024', quality: 'auto', style: 'natural', ...over,
})

describe('requests per service', () => {
  it.each([
    ['openai in the shell goes through the relay', settings({ endpoint: 'https://api.openai.com/v1/' }), true, 'relay',
      { command: 'openai_image_api_request', args: { url: 'https://api.openai.com/v1/images/generations', apiKey: 'k1', body: { model: 'gpt-image-1', prompt: 'p', n: 1, size: '1024x1024', quality: 'auto' } } }],
    ['tuzi keeps an endpoint that already names the route', settings({ type: 'tuzi', endpoint: 'https://api.tu-zi.com/v1/images/generations/', size: '1200x900' }), true, 'relay',
      { command: 'openai_image_api_request', args: { url: 'https://api.tu-zi.com/v1/images/generations', apiKey: 'k1', body: { model: 'gpt-image-1', prompt: 'p', n: 1, size: '1200x900', quality: 'auto' } } }],
    ['a custom service is asked directly even in the shell', settings({ type: 'custom', model: 'dall-e-3', size: 'huge', quality: 'x', style: 'vivid' }), true, 'direct',
      { path: '/images/generations', body: { model: 'dall-e-3', prompt: 'p', n: 1, size: '1024x1024', quality: 'standard', style: 'vivid' } }],
    ['dall-e-2 sends no quality and no style', settings({ type: 'custom', model: 'dall-e-2', size: '512x512', style: 'vivid' }), false, 'direct',
      { path: '/images/generations', body: { model: 'dall-e-2', prompt: 'p', n: 1, size: '512x512' } }],
    ['OpenRouter: unknown ratio and output size fall back', settings({ type: 'openrouter', model: 'openai/gpt-5-image', size: '1024x1024', quality: '8K' }), true, 'direct',
      { path: '/chat/completions', body: { model: 'openai/gpt-5-image', messages: [{ role: 'user', content: 'p' }], modalities: ['image', 'text'], stream: false, image_config: { aspect_ratio: '1:1', image_size: '1K' } } }],
    ['SiliconFlow Kolors batches and steps', settings({ type: 'siliconflow-image', model: 'kwai-kolors/kolors', size: '960x1280' }), true, 'direct',
      { path: '/images/generations', body: { model: 'kwai-kolors/kolors', prompt: 'p', image_size: '960x1280', batch_size: 1, num_inference_steps: 20, guidance_scale: 7.5 } }],
    ['SiliconFlow ERNIE: first size, eight steps', settings({ type: 'siliconflow-image', model: 'baidu/ERNIE-Image-Turbo', size: '1664x928' }), true, 'direct',
      { path: '/images/generations', body: { model: 'baidu/ERNIE-Image-Turbo', prompt: 'p', image_size: '1024x1024', num_inference_steps: 8 } }],
    ['SiliconFlow Z-Image-Turbo sends nothing more', settings({ type: 'siliconflow-image', model: 'Tongyi-MAI/Z-Image-Turbo' }), true, 'direct',
      { path: '/images/generations', body: { model: 'Tongyi-MAI/Z-Image-Turbo', prompt: 'p', image_size: '1024x1024' } }],
  ])('%s', async (_name, s, inShell, route, expected: any) => {
    script.push({ json: { data: [{ url: 'https://img/1.png' }], images: [{ url: 'https://img/1.png' }], choices: [{ message: { images: [{ image_url: { url: 'https://img/1.png' } }] } }] } })
    const d = door(inShell)
    // The table is built before the fake service listens.
    const images = await generateImages({ ...s, endpoint: s.endpoint.replace('FAKE', origin) }, 'p', undefined, d)
    if (route === 'relay') {
      expect(images).toEqual(['https://relayed/1.png'])
      expect(relayed).toEqual([expected])
      expect(seen).toEqual([])
    } else {
      expect(images).toEqual(['https://img/1.png'])
      expect(relayed).toEqual([])
      expect(seen).toHaveLength(1)
      expect(seen[0]).toMatchObject({ method: 'POST', path: expected.path, headers: { authorization: 'Bearer k1', 'content-type': 'application/json' } })
      expect(seen[0]!.body).toEqual(expected.body)
    }
  })

  it.each([
    ['a non-JSON answer gives its text', { status: 502, text: 'Bad gateway' }, 'Bad gateway'],
    ['an error status gives the service message', { status: 401, json: { error: { message: 'invalid key' } } }, 'OpenAI 图像请求失败 (401)：invalid key'],
    ['no image', { json: { data: [{}] } }, 'OpenAI 未返回图像 URL 或 Base64 图像数据'],
  ])('custom service failure: %s', async (_name, reply, message) => {
    script.push(reply)
    await expect(generateImages(settings({ type: 'custom', endpoint: origin }), 'p', undefined, door(false))).rejects.toThrow(message)
  })

  it('a key never follows a redirect to another origin', async () => {
    script.push({ redirect: `${elsewhere}/images/generations` })
    await expect(generateImages(settings({ type: 'custom', endpoint: origin }), 'p', undefined, door(false))).rejects.toThrow()
    expect(seen).toHaveLength(1)
    expect(elsewhereSeen).toEqual([])
  })

  it('Kling: a failed task stops at once with its message; a task that never ends times out; an abort stops the polling', async () => {
    const kling = settings({ type: 'kling', endpoint: 'https://api-beijing.klingai.com', apiKey: 'ak', secretKey: 'sk', model: 'kling-v3' })
    klingPolling.intervalMs = 1
    let answers: unknown[] = [{ code: 0, data: { task_id: 't1' } }, { code: 0, data: { task_status: 'FAILED', task_status_msg: '内容违规' } }]
    await expect(generateImages(kling, 'p', undefined, door(true, () => answers.shift()))).rejects.toThrow('内容违规')
    expect(relayed).toHaveLength(2)

    klingPolling.deadlineMs = 30
    answers = []
    await expect(generateImages(kling, 'p', undefined, door(true, () => answers.shift() ?? { code: 0, data: { task_id: 't2', task_status: 'processing' } }))).rejects.toThrow('可灵图像生成超时，请稍后重试')

    klingPolling.deadlineMs = 180_000
    klingPolling.intervalMs = 60_000
    const controller = new AbortController()
    const running = generateImages(kling, 'p', controller.signal, door(true, () => ({ code: 0, data: { task_id: 't3' } })))
    controller.abort()
    await expect(running).rejects.toThrow('The operation was aborted.')
    klingPolling.intervalMs = 3000
  })
})

describe('choices', () => {
  it.each([
    ['openai', 'gpt-image-1', 'settings', ['auto', '1024x1024', '1536x1024', '1024x1536'], ['auto', 'low', 'medium', 'high']],
    ['openai', 'dall-e-3', 'settings', ['1024x1024', '1792x1024', '1024x1792'], ['standard', 'hd']],
    ['openai', 'dall-e-2', 'settings', ['1024x1024', '512x512', '256x256'], []],
    ['tuzi', 'gpt-image-2', 'settings', ['1200x900', '1024x1024', '1536x1024', '1024x1536', 'auto'], ['auto', 'low', 'medium', 'high']],
    ['tuzi', 'gpt-image-2', 'dialog', ['auto', '1024x1024', '1536x1024', '1024x1536'], ['auto', 'low', 'medium', 'high']],
    ['kling', 'kling-v3', 'settings', ['1:1', '16:9', '9:16', '4:3', '3:4', '3:2', '2:3'], []],
    ['kling', 'kling-v3', 'dialog', ['1024x1024', '1792x1024', '1024x1792'], []],
    ['openrouter', 'openai/gpt-5-image', 'settings', ['1:1', '16:9', '9:16', '4:3', '3:4', '3:2', '2:3', '4:5', '5:4', '21:9'], ['1K', '2K', '4K']],
    ['siliconflow-image', 'Qwen/Qwen-Image', 'settings', ['1328x1328', '1664x928', '928x1664', '1472x1140', '1140x1472', '1584x1056', '1056x1584'], []],
    ['siliconflow-image', 'Tongyi-MAI/Z-Image', 'dialog', ['1024x1024'], []],
  ] as const)('%s %s in the %s view', (type, model, view, sizes, qualities) => {
    expect(imageSizeChoices(type, model, view).map((c) => c.value)).toEqual(sizes)
    expect(imageQualityChoices(type, model).map((c) => c.value)).toEqual(qualities)
  })

  it('a choice missing from the list becomes the first; with no list the value stays', () => {
    const kling = imageSizeChoices('kling', 'kling-v2', 'dialog')
    expect(keptChoice('16:9', kling)).toBe('1024x1024')
    expect(keptChoice('1792x1024', kling)).toBe('1792x1024')
    expect(keptChoice('hd', [])).toBe('hd')
  })

  it('an installation may point a service at another origin, keeping its path', () => {
    const page = globalThis as { __CALDORA_IPC__?: Record<string, unknown> }
    page.__CALDORA_IPC__ = { endpoints: { 'images.openrouter': 'http://127.0.0.1:9/', 'images.kling': 'http://127.0.0.1:8' } }
    try {
      expect(serviceEndpoint('openrouter')).toBe('http://127.0.0.1:9/api/v1')
      expect(serviceEndpoint('kling')).toBe('http://127.0.0.1:8')
      expect(serviceEndpoint('openai')).toBe('https://api.openai.com/v1')
      expect(serviceEndpoint('custom')).toBe('')
    } finally {
      delete page.__CALDORA_IPC__
    }
  })
})
