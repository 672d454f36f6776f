import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { setCoreDoor } from '../core'
import { resolveToolConfirmationLevel } from '../confirmation'
import { FakeModelServer } from '../testing/fakeModelServer'
import { RecordingCore } from '../testing/recordingCore'
import type { ToolDefinition } from '../toolTypes'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { storage } from '../../shell/storage'
import {
  coverPrompt, createKlingJwt, generateKlingImage, generateOpenAIImage, generateOpenRouterImage, generateSiliconFlowImage, imageCache, imageTools,
  klingAspectRatio, klingPolling, listConfiguredImageServices, stockQuery, type ConfiguredImageService,
} from './imageTools'

vi.spyOn(console, 'warn').mockImplementation(() => {})
vi.spyOn(console, 'error').mockImplementation(() => {})

const byName = Object.fromEntries(imageTools.map((t) => [t.name, t])) as Record<string, ToolDefinition>
const ctx = { source: 'ai-creation-agent' as const, model: 'm' }
const run = (name: string, args: Record<string, unknown>) => byName[name].execute(args, ctx)

let server: FakeModelServer
let shell: FakeShell
let core: RecordingCore
let vault: Map<string, string>

async function configure(values: Record<string, string>) {
  for (const [k, v] of Object.entries(values)) await storage.set(k, v)
}
const service = (over: Partial<ConfiguredImageService>): ConfiguredImageService => ({
  type: 'custom', label: 'X', endpoint: server.origin, model: 'm', apiKey: 'key-1', secretKey: '', size: '1024x1024', quality: 'standard', style: 'natural', ...over,
})

beforeAll(async () => {
  server = await new FakeModelServer().start()
})
afterAll(() => server.stop())
beforeEach(async () => {
  localStorage.clear()
  shell = installFakeShell()
  vault = new Map()
  shell.handlers.set('plugin:credentials|get', ({ key }) => vault.get(String(key)) ?? null)
  shell.handlers.set('plugin:credentials|set', ({ key, value }) => void vault.set(String(key), String(value)))
  shell.handlers.set('plugin:credentials|delete', ({ key }) => void vault.delete(String(key)))
  for (const key of await storage.keys()) await storage.remove(key)
  core = new RecordingCore({})
  setCoreDoor(core)
  imageCache.clear()
  server.requests.length = 0
})
afterEach(() => {
  setCoreDoor(null)
  shell.uninstall()
})

describe('configured services', () => {
  it('selected first, then list order; incomplete ones left out; sizes per service', async () => {
    await configure({
      openai_image_type: 'kling', openai_image_size: '4:3',
      openai_image_key_kling: 'ak', openai_image_secret_key_kling: 'sk',
      openai_image_key_openai: 'k1', openai_image_model_openai: 'dall-e-3',
      openai_image_key_tuzi: 'k2',
      openai_image_key_openrouter: 'k3',
      openai_image_key_custom: 'k4',
    })
    const list = await listConfiguredImageServices()
    expect(list.map((s) => [s.type, s.model, s.size])).toEqual([
      ['kling', 'kling-v3', '4:3'], ['openai', 'dall-e-3', '1792x1024'], ['tuzi', 'gpt-image-2-vip', '4:3'], ['openrouter', 'openai/gpt-5.4-image-2', '4:3'],
    ])
  })
})

describe('generators', () => {
  it('OpenAI-compatible through the relay in the shell, and directly outside it', async () => {
    core.setRow('openai_image_api_request', () => ({ data: [{ b64_json: 'QUJD' }] }))
    const relayed = await generateOpenAIImage(service({ type: 'openai', endpoint: 'https://api.openai.com/v1/', model: 'gpt-image-1', size: '1536x1024' }), '猫')
    expect(relayed).toEqual(['data:image/png;base64,QUJD'])
    expect(core.calls).toEqual([{ cmd: 'openai_image_api_request', args: {
      url: 'https://api.openai.com/v1/images/generations', apiKey: 'key-1', body: { model: 'gpt-image-1', prompt: '猫', n: 1, size: '1536x1024', quality: 'auto' },
    } }])

    setCoreDoor(new RecordingCore({}, false))
    server.script({ json: { data: [{ url: ' https://img.example/a.png ' }] } }, { status: 429, json: { error: { message: '额度不足' } } })
    expect(await generateOpenAIImage(service({ model: 'dall-e-3', size: '999', style: 'vivid' }), '狗')).toEqual(['https://img.example/a.png'])
    expect(server.requests[0]).toMatchObject({ path: '/images/generations', headers: { authorization: 'Bearer key-1' }, body: { model: 'dall-e-3', size: '1024x1024', quality: 'standard', style: 'vivid' } })
    await expect(generateOpenAIImage(service({}), '狗')).rejects.toThrow('OpenAI 图像请求失败 (429)：额度不足')
  })

  it('OpenRouter and SiliconFlow ask the service directly', async () => {
    server.script(
      { json: { choices: [{ message: { images: [{ image_url: { url: 'data:image/png;base64,AAA' } }] } }] } },
      { json: { images: [{ url: 'iVBORw0KGgo' }] } },
      { json: { choices: [{ message: { content: '只有文字' } }] } },
    )
    expect(await generateOpenRouterImage(service({ model: 'google/gemini-2.5-flash-image', size: '21:9', quality: '2K' }), '山')).toEqual(['data:image/png;base64,AAA'])
    expect(server.requests[0]).toMatchObject({
      path: '/chat/completions', headers: { 'x-openrouter-title': 'Caldora' },
      body: { modalities: ['image', 'text'], stream: false, image_config: { aspect_ratio: '21:9', image_size: '2K' }, messages: [{ role: 'user', content: '山' }] },
    })
    expect(await generateSiliconFlowImage(service({ model: 'Qwen/Qwen-Image', size: '1664x928' }), '海')).toEqual(['data:image/png;base64,iVBORw0KGgo'])
    expect(server.requests[1].body).toEqual({ model: 'Qwen/Qwen-Image', prompt: '海', image_size: '1664x928', num_inference_steps: 50 })
    await expect(generateOpenRouterImage(service({}), '山')).rejects.toThrow('OpenRouter 未返回图像数据，请确认所选模型支持 image 输出')
    await expect(generateSiliconFlowImage(service({ model: 'unknown/model' }), '海')).rejects.toThrow('已阻止请求')
    expect(server.requests).toHaveLength(3)
  })

  it('Kling: a signed token, aspect ratios, and a task polled until it has images', async () => {
    const token = await createKlingJwt(' ak ', ' sk ', 1_700_000_000_000)
    const [h, p, sig] = token.split('.')
    const decode = (s: string) => JSON.parse(Buffer.from(s, 'base64url').toString())
    expect(decode(h)).toEqual({ alg: 'HS256', typ: 'JWT' })
    expect(decode(p)).toEqual({ iss: 'ak', exp: 1_700_001_800, nbf: 1_699_999_995 })
    const key = await crypto.subtle.importKey('raw', new TextEncoder().encode('sk'), { name: 'HMAC', hash: 'SHA-256' }, false, ['verify'])
    expect(await crypto.subtle.verify('HMAC', key, Buffer.from(sig, 'base64url'), new TextEncoder().encode(`${h}.${p}`))).toBe(true)
    await expect(createKlingJwt('ak', '')).rejects.toThrow('请先配置可灵 Access Key 和 Secret Key')
    expect(['', '3:4', '800x800', '1600x900', '900x1600', 'wide'].map(klingAspectRatio)).toEqual(['16:9', '3:4', '1:1', '16:9', '9:16', '16:9'])

    klingPolling.intervalMs = 1
    const answers = [{ code: 0, data: { task_id: 't1' } }, { code: 0, data: { task_status: 'processing' } }, { code: 0, data: { task_result: { images: [{ url: 'https://k.example/1.png' }] } } }]
    core.setRow('kling_image_api_request', () => answers.shift())
    const images = await generateKlingImage(service({ type: 'kling', endpoint: 'https://api-beijing.klingai.com', apiKey: 'ak', secretKey: 'sk', size: '1:1' }), '花')
    expect(images).toEqual(['https://k.example/1.png'])
    expect(core.calls.map((c) => [c.args.method, c.args.url])).toEqual([
      ['POST', 'https://api-beijing.klingai.com/v1/images/generations'],
      ['GET', 'https://api-beijing.klingai.com/v1/images/generations/t1'],
      ['GET', 'https://api-beijing.klingai.com/v1/images/generations/t1'],
    ])
    expect(core.calls[0].args.body).toEqual({ model_name: 'm', prompt: '花', aspect_ratio: '1:1', n: 1 })
    core.setRow('kling_image_api_request', () => ({ code: 1102, message: '余额不足', request_id: 'r9' }))
    await expect(generateKlingImage(service({ type: 'kling', apiKey: 'ak', secretKey: 'sk' }), '花')).rejects.toThrow('可灵请求失败 (1102)：余额不足，request_id: r9')
  })
})

describe('image tools', () => {
  it('generate_ai_image: no service, all failing, then the next service after a failure', async () => {
    expect(await run('generate_ai_image', { prompt: '  ' })).toEqual({ ok: false, error: '请提供生图提示词', displayText: '请提供生图提示词后再生成图片。' })
    expect(await run('generate_ai_image', { prompt: '猫' })).toMatchObject({ ok: false, error: '未配置可用的 AI 生图服务' })
    await configure({ openai_image_key_openai: 'k1', openai_image_key_kling: 'ak', openai_image_secret_key_kling: 'sk' })
    core.setRow('openai_image_api_request', () => {
      throw new Error('relay down')
    })
    core.setRow('kling_image_api_request', () => {
      throw new Error('kling down')
    })
    expect(await run('generate_ai_image', { prompt: '猫' })).toMatchObject({ ok: false, error: '所有已配置 AI 生图服务均生成失败' })
    core.setRow('kling_image_api_request', () => ({ code: 0, data: { task_result: { images: [{ url: 'https://k.example/cat.webp' }] } } }))
    const r = await run('generate_ai_image', { prompt: '猫' })
    const data = r.data as any
    expect(data).toMatchObject({ source: 'ai_generated', provider: '可灵 AI / kling-v3', format: 'webp', imageUrl: 'https://k.example/cat.webp', isDataUrl: false, prompt: '猫' })
    expect(r.displayText).toBe(`已生成图片：${data.imageId}，来源：AI 生图（可灵 AI / kling-v3）。`)
    expect(imageCache.get(data.imageId)?.title).toBe('AI 生成图片')
    expect(core.commands().filter((c) => c === 'fetch_unsplash')).toEqual([])
  })

  it('generate_cover_image falls back to Unsplash, then Pixabay, then says both failed', async () => {
    core.setRow('fetch_unsplash', () => ({ results: [{ likes: 1, urls: { regular: 'https://u/1' } }, { likes: 9, urls: { full: 'https://u/2' }, user: { name: 'Ann' }, links: { html: 'https://u/p2' } }] }))
    const r = await run('generate_cover_image', { title: '《远程办公》：效率！' })
    expect(r.data).toMatchObject({ source: 'unsplash', imageUrl: 'https://u/2', author: 'Ann', pageUrl: 'https://u/p2', format: 'jpeg' })
    expect(r.displayText).toMatch(/^已生成图片：cover_.+，来源：Unsplash 图库。如果需要作为公众号封面发布/)
    expect(core.calls[0].args).toEqual({ query: '远程办公 效率', page: 1, perPage: 20, orientation: 'landscape', color: null, orderBy: 'relevant' })

    core.setRow('fetch_unsplash', () => {
      throw new Error('Unsplash Access Key 未配置')
    })
    core.setRow('fetch_pixabay', () => JSON.stringify({ hits: [{ likes: 10, downloads: 0, webformatURL: 'https://p/a.jpg' }, { likes: 1, downloads: 500, largeImageURL: 'https://p/b.png', user: 'bo', pageURL: 'https://p/pb' }] }))
    const p = await run('generate_cover_image', { title: '标题', description: '描述' })
    expect(p.data).toMatchObject({ source: 'pixabay', imageUrl: 'https://p/b.png', format: 'png', author: 'bo' })
    expect(core.calls.at(-1)).toEqual({ cmd: 'fetch_pixabay', args: { query: '描述', page: 1, perPage: 30, imageType: 'photo', orientation: 'horizontal', category: null, safesearch: true, lang: 'zh', userApiKey: null } })

    core.setRow('fetch_pixabay', () => ({ hits: [] }))
    expect(await run('generate_cover_image', { title: '标题' })).toMatchObject({ ok: false, error: '封面图生成和图库搜索均失败' })
  })

  it('a generated cover names its prompt template', async () => {
    await configure({ openai_image_key_tuzi: 'k', openai_image_type: 'tuzi' })
    core.setRow('openai_image_api_request', () => ({ data: [{ url: 'https://t/c.png' }] }))
    const r = await run('generate_cover_image', { title: '科技趋势分析', style: 'photo' })
    expect(r.data).toMatchObject({ provider: '兔子 / gpt-image-2-vip', promptTemplateId: 'mondo-concept-poster', promptSelectionReason: '匹配：科技, 趋势, 分析' })
    expect(r.displayText).toContain('，提示词模板：Mondo 风格横版概念海报。')
    expect(core.calls[0].args.body.prompt).toContain('\n\n文章标题/主题：科技趋势分析\n画面表达对象：科技趋势分析\n')
  })

  it('cover prompt choice and stock queries', () => {
    expect(coverPrompt('x', '', 'illustration').reason).toBe('匹配：style:illustration')
    expect(coverPrompt('x', '', 'photo').reason).toBe('默认权重最高')
    expect(coverPrompt('x', '', 'photo', 'mondo-concept-poster').reason).toBe('用户/Agent 指定模板：mondo-concept-poster')
    expect(stockQuery(`${'词'.repeat(60)} ${'语'.repeat(60)}`, '')).toBe('词'.repeat(60))
    expect(stockQuery('长'.repeat(120), '')).toBe('长'.repeat(100))
  })

  it.each([
    ['generate_ai_image', 'notify'], ['generate_cover_image', 'notify'],
  ])('%s is %s', (name, level) => expect(resolveToolConfirmationLevel(byName[name])).toBe(level))
})
