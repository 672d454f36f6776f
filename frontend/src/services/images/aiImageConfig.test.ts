/// <reference types="node" />
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { describe, expect, it } from 'vitest'
import {
  configuredImageServices, initAIImageConfig, loadAIImageConfig, resetAIImageConfig, saveMessage, selectImageService, storeConfigField, testAIImageConfig,
  type AIImageConfig, type SettingsStore,
} from './aiImageConfig'
import { pageImageDoor } from './aiImages'

function memoryStore(initial: Record<string, string> = {}): SettingsStore & { map: Map<string, string> } {
  const map = new Map(Object.entries(initial))
  return {
    map,
    get: async (k) => map.get(k) ?? null,
    set: async (k, v) => void map.set(k, v),
    remove: async (k) => void map.delete(k),
  }
}

const config = (over: Partial<AIImageConfig>): AIImageConfig => ({
  type: 'openai', endpoint: 'https://api.openai.com/v1', model: 'gpt-image-1', apiKey: 'k', secretKey: '', size: '1024x1024', quality: 'auto', style: 'natural', ...over,
})

describe('stored settings', () => {
  it('first start selects the first service once; "default" and unknown types read as the first', async () => {
    const store = memoryStore()
    await initAIImageConfig(store)
    expect(Object.fromEntries(store.map)).toEqual({ openai_image_type: 'openai', openai_image_model_default: 'gpt-image-1.5', openai_image_config_inited_v2: '1' })
    store.map.set('openai_image_type', 'kling')
    await initAIImageConfig(store)
    expect(store.map.get('openai_image_type')).toBe('kling')
    for (const stored of ['default', 'midjourney']) {
      store.map.set('openai_image_type', stored)
      expect((await loadAIImageConfig(store)).type).toBe('openai')
    }
  })

  it('selecting a service loads its own key and model, repairing a model it does not offer', async () => {
    const store = memoryStore({ openai_image_key_kling: 'ak', openai_image_secret_key_kling: 'sk', openai_image_model_kling: 'dall-e-3', openai_image_key_openai: 'ok' })
    const kling = await selectImageService(store, config({}), 'kling')
    expect(kling).toMatchObject({ type: 'kling', apiKey: 'ak', secretKey: 'sk', model: 'kling-v3', endpoint: 'https://api-beijing.klingai.com' })
    expect(store.map.get('openai_image_model_kling')).toBe('kling-v3')
    expect(store.map.get('openai_image_type')).toBe('kling')
  })

  it('edits are stored per service; blank credentials are removed; fixed endpoints are never stored', async () => {
    const store = memoryStore()
    await storeConfigField(store, config({ type: 'tuzi', apiKey: ' sk-1 ' }), 'apiKey')
    await storeConfigField(store, config({ type: 'tuzi', endpoint: 'https://evil.example' }), 'endpoint')
    await storeConfigField(store, config({ type: 'custom', endpoint: 'http://127.0.0.1:9/v1' }), 'endpoint')
    expect(Object.fromEntries(store.map)).toEqual({ openai_image_key_tuzi: 'sk-1', openai_image_endpoint_custom: 'http://127.0.0.1:9/v1' })
    await storeConfigField(store, config({ type: 'tuzi', apiKey: '' }), 'apiKey')
    expect(store.map.has('openai_image_key_tuzi')).toBe(false)
  })

  it('"清空" restores the shared defaults and removes every service entry', async () => {
    const store = memoryStore({ openai_image_type: 'kling', openai_image_size: '4:3', openai_image_key_kling: 'ak', openai_image_model_openrouter: 'x', openai_image_endpoint_custom: 'http://h', other: 'kept' })
    const after = await resetAIImageConfig(store)
    expect(after).toMatchObject({ type: 'openai', size: '1024x1024', quality: 'standard', style: 'natural', apiKey: '' })
    expect([...store.map.keys()].filter((k) => /_(key|model|endpoint)_/.test(k))).toEqual(['openai_image_model_openai'])
    expect(store.map.get('other')).toBe('kept')
  })

  it('the services tried: the selected first, incomplete ones (Kling without secret) left out', async () => {
    const store = memoryStore({
      openai_image_type: 'siliconflow-image', 'openai_image_key_siliconflow-image': 's', 'openai_image_model_siliconflow-image': 'unknown/model',
      openai_image_key_kling: 'ak', openai_image_key_openrouter: 'r', openai_image_key_custom: 'c',
    })
    const list = await configuredImageServices(store)
    // A stored model outside the list stays as stored, so its generator refuses it before any request.
    expect(list.map((s) => [s.type, s.model])).toEqual([['siliconflow-image', 'unknown/model'], ['openrouter', 'openai/gpt-5.4-image-2']])
  })
})

describe('checks', () => {
  it.each([
    [config({ endpoint: ' ' }), '❌ 请检查配置项是否完整'],
    [config({ model: '' }), '❌ 请检查配置项是否完整'],
    [config({ apiKey: ' ' }), '❌ 请输入 API Key'],
    [config({ type: 'kling', apiKey: '' }), '❌ 请输入 Access Key'],
    [config({ type: 'kling', secretKey: '' }), '❌ 请输入 Secret Key'],
    [config({ type: 'custom', endpoint: 'not a url' }), '❌ 端点格式有误'],
    [config({ type: 'kling', secretKey: 's' }), '✅ 配置已保存'],
  ])('save %#', (c, message) => expect(saveMessage(c)).toBe(message))

  it.each([
    [config({ type: 'kling', secretKey: 'sk' }), '✅ 可灵 JWT 鉴权参数有效'],
    [config({ type: 'kling', secretKey: '' }), '❌ 连接失败：请先配置可灵 Access Key 和 Secret Key'],
    [config({ type: 'tuzi', apiKey: '' }), '❌ 请输入兔子 API Key'],
    [config({ apiKey: '' }), '❌ 请输入 OpenAI API Key'],
    [config({ type: 'tuzi' }), '✅ 兔子 配置格式有效，生成图片时会进行接口验证'],
    [config({ type: 'openrouter', apiKey: '' }), '❌ 请输入 OpenRouter API Key'],
    [config({ type: 'siliconflow-image' }), '✅ 硅基流动配置格式有效，生成图片时会进行接口验证'],
  ])('test without a request %#', async (c, message) => {
    let requests = 0
    const door = { ...pageImageDoor, fetch: async () => (requests++, new Response('{}')) }
    expect(await testAIImageConfig(c, door)).toBe(message)
    expect(requests).toBe(0)
  })

  it('a custom service gets one test request', async () => {
    const bodies: any[] = []
    let status = 200
    const server = http.createServer((req, res) => {
      let raw = ''
      req.on('data', (c) => (raw += c))
      req.on('end', () => {
        bodies.push({ path: req.url, auth: req.headers.authorization, body: JSON.parse(raw) })
        res.writeHead(status).end(status === 200 ? '{}' : 'quota')
      })
    })
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r))
    const endpoint = `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1/`
    try {
      expect(await testAIImageConfig(config({ type: 'custom', endpoint, model: 'm' }))).toBe('✅ 连接成功')
      expect(bodies[0]).toEqual({ path: '/v1/images/generations', auth: 'Bearer k', body: { model: 'm', prompt: 'test connection', size: '1024x1024', quality: 'auto', style: 'natural', n: 1 } })
      status = 429
      expect(await testAIImageConfig(config({ type: 'custom', endpoint, model: 'm' }))).toBe('❌ 连接失败：429 quota')
    } finally {
      server.close()
    }
    expect(await testAIImageConfig(config({ type: 'custom', endpoint }))).toMatch(/^❌ 连接失败：/)
  })
})
