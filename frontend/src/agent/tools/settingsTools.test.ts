import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setCoreDoor } from '../core'
import { resolveToolConfirmationLevel } from '../confirmation'
import { FakeModelServer, type Reply } from '../testing/fakeModelServer'
import { providersAt, serviceWith } from '../testing/providerFixtures'
import { RecordingCore } from '../testing/recordingCore'
import { compileToolSchema } from '../toolSchema'
import type { ProviderRecord } from '../providers'
import type { ToolDefinition } from '../toolTypes'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { storage } from '../../shell/storage'
import { useUIStore } from '../../editor/stores/ui'
import { useThemeStore } from '../../typesetting'
import { settingsServices, settingsTools } from './settingsTools'
import { EDITOR_FONT_FAMILY_OPTIONS } from '../../shell/appearance'
import { FONT_FAMILY_OPTIONS } from '../../typesetting/styleOptions'

vi.spyOn(console, 'error').mockImplementation(() => {})

const byName = Object.fromEntries(settingsTools.map((t) => [t.name, t])) as Record<string, ToolDefinition>
const ctx = { source: 'ai-creation-agent' as const, model: 'm' }
const run = (name: string, args: Record<string, unknown> = {}) => byName[name].execute(args, ctx)

let core: RecordingCore
let shell: FakeShell
let vault: Map<string, string>
let server: FakeModelServer
let providerStore: ReturnType<typeof serviceWith>['store']
let wechatItems: Map<string, string>
let wechatCalls: Array<{ cmd: string; args: any }>
const realServices = { ...settingsServices }

const completion = (content: string): Reply => ({
  json: { id: 'c1', object: 'chat.completion', created: 1, model: 'fake', choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }], usage: { prompt_tokens: 3, completion_tokens: 2, total_tokens: 5 } },
})
const storedProviders = (): ProviderRecord[] => JSON.parse(providerStore.values.get('cq_ai_providers_config')!).providers

beforeAll(async () => {
  server = await new FakeModelServer().start()
})
afterAll(() => server.stop())

beforeEach(async () => {
  setActivePinia(createPinia())
  localStorage.clear()
  shell = installFakeShell()
  vault = new Map()
  shell.handlers.set('plugin:credentials|get', ({ key }) => vault.get(String(key)) ?? null)
  shell.handlers.set('plugin:credentials|set', ({ key, value }) => void vault.set(String(key), String(value)))
  shell.handlers.set('plugin:credentials|delete', ({ key }) => void vault.delete(String(key)))
  for (const key of await storage.keys()) await storage.remove(key)
  core = new RecordingCore({
    metaso_search: () => ({ webpages: [{ title: 'a' }, { title: 'b' }] }),
    tavily_search: () => ({ webpages: [{ title: 'a' }], answer: null }),
    ai_research_tool_request: ({ provider, userApiKey }) => {
      if (userApiKey === 'bad') throw new Error(`${provider} HTTP 状态错误: 401`)
      return provider === 'wolfram' ? { results: [{ text: '4' }] } : { webpages: [] }
    },
  })
  setCoreDoor(core)
  const { service, store } = serviceWith(providersAt(`${server.origin}/v1`, { deepseek: 'sk-stored-deepseek' }))
  providerStore = store
  settingsServices.providers = service
  settingsServices.clearModelCache = vi.fn()
  wechatItems = new Map()
  wechatCalls = []
  settingsServices.wechatEnv = {
    getItem: async (k) => wechatItems.get(k) ?? null,
    setItem: async (k, v) => void wechatItems.set(k, v),
    invoke: (async (cmd: string, args: any) => {
      wechatCalls.push({ cmd, args })
      if (cmd === 'mp_get_access_token') {
        if (args.appSecret !== 'secret-ok') throw new Error('{"errcode":40125,"errmsg":"invalid appsecret"}')
        return 'token-1'
      }
      if (cmd === 'mp_get_account_basic_info') return { nickname: '写作号', account_type: 2, principal_name: '某某公司' }
      throw new Error(`no row for ${cmd}`)
    }) as never,
    fetch: () => Promise.reject(new Error('no network in tests')),
    now: () => 0,
  }
  server.requests.length = 0
})
afterEach(() => {
  Object.assign(settingsServices, realServices)
  setCoreDoor(null)
  shell.uninstall()
})

describe('web search settings', () => {
  it.each([
    ['metaso without a key', { provider: 'metaso' }, {}, [], { ok: false, error: 'metaso 需要先配置 API Key' }],
    ['metaso with a given key', { provider: 'metaso', apiKey: ' mk ' }, {},
      [{ cmd: 'metaso_search', args: { query: 'Caldora 公众号排版', size: '5', includeSummary: false, includeRawContent: false, userApiKey: 'mk' } }],
      { ok: true, data: { provider: 'metaso', query: 'Caldora 公众号排版', resultCount: 2 }, displayText: '搜索配置测试成功，返回 2 条结果。' }],
    ['tavily with the stored key', { provider: 'tavily', query: ' 排版 ' }, { tavily_user_api_key: 'tk' },
      [{ cmd: 'tavily_search', args: { query: '排版', maxResults: 5, includeAnswer: false, includeRawContent: false, userApiKey: 'tk' } }],
      { ok: true, data: { provider: 'tavily', query: '排版', resultCount: 1 }, displayText: '搜索配置测试成功，返回 1 条结果。' }],
    ['brave with no pages', { provider: 'brave', apiKey: 'bk' }, {},
      [{ cmd: 'ai_research_tool_request', args: { provider: 'brave', query: 'OpenAI latest news', maxResults: 5, userApiKey: 'bk' } }],
      { ok: true, data: { provider: 'brave', query: 'OpenAI latest news', resultCount: 0 }, displayText: '搜索配置测试成功，但没有返回网页结果。' }],
    ['wolfram counts results', { provider: 'wolfram' }, { wolfram_alpha_app_id: 'wa' },
      [{ cmd: 'ai_research_tool_request', args: { provider: 'wolfram', query: '2+2', maxResults: 5, userApiKey: 'wa' } }],
      { ok: true, data: { provider: 'wolfram', query: '2+2', resultCount: 1 }, displayText: '搜索配置测试成功，返回 1 条结果。' }],
  ])('test_network_search_config: %s', async (_, args, stored, calls, result) => {
    for (const [k, v] of Object.entries(stored)) await storage.set(k, v)
    expect(await run('test_network_search_config', args)).toEqual(result)
    expect(core.calls).toEqual(calls)
  })

  it('a failing command fails the test and configure stores nothing', async () => {
    await expect(run('test_network_search_config', { provider: 'serper', apiKey: 'bad' })).rejects.toThrow('serper HTTP 状态错误: 401')
    await expect(run('configure_network_search', { provider: 'serper', serperApiKey: 'bad' })).rejects.toThrow('401')
    expect(await storage.get('serper_user_api_key')).toBeNull()
    expect(await storage.get('network_search_provider')).toBeNull()
  })

  it('a failed test without saveOnTestFailure saves nothing; with it, saves and says so', async () => {
    const refused = await run('configure_network_search', { provider: 'metaso' })
    expect(refused).toEqual({
      ok: false, error: 'metaso 需要先配置 API Key', displayText: '网络搜索配置测试失败，配置未保存：metaso 需要先配置 API Key',
      data: { saved: false, test: { ok: false, error: 'metaso 需要先配置 API Key' } },
    })
    expect(await storage.get('network_search_provider')).toBeNull()
    const kept = await run('configure_network_search', { provider: 'metaso', saveOnTestFailure: true })
    expect(kept).toMatchObject({ ok: false, displayText: '网络搜索配置已保存，但测试失败：metaso 需要先配置 API Key', data: { saved: true, provider: 'metaso' } })
    expect(await storage.get('network_search_provider')).toBe('metaso')
  })

  it('saves tested keys into the credential store and answers only their states', async () => {
    await storage.set('tavily_user_api_key', 'old-tavily')
    const r = await run('configure_network_search', { provider: 'serper', serperApiKey: ' sk-serper ', tavilyApiKey: '' })
    expect(r).toEqual({
      ok: true, displayText: '网络搜索配置已保存并测试成功：serper',
      data: {
        saved: true, provider: 'serper',
        apiKeys: { metaso: 'missing', tavily: 'missing', brave: 'missing', serper: 'configured', wolfram: 'missing' },
        test: { ok: true, data: { provider: 'serper', query: 'OpenAI latest news', resultCount: 0 }, displayText: '搜索配置测试成功，但没有返回网页结果。' },
      },
    })
    expect(vault.get('serper_user_api_key')).toBe('sk-serper')
    expect(JSON.stringify(localStorage)).not.toContain('sk-serper')
    expect(await storage.get('tavily_user_api_key')).toBeNull()
  })

  it('clearing one key without a provider runs no test', async () => {
    await storage.set('tavily_user_api_key', 'tk')
    expect(await run('configure_network_search', { tavilyApiKey: '' })).toMatchObject({ ok: true, displayText: '网络搜索配置已保存。', data: { provider: 'metaso', test: null } })
    expect(core.calls).toEqual([])
    expect(await storage.get('tavily_user_api_key')).toBeNull()
  })
})

describe('WeChat account settings', () => {
  it('a long author is refused before any test', async () => {
    expect(await run('configure_wechat_account', { appId: 'wx1', appSecret: 'secret-ok', author: '一二三四五六七八九十一二三四五六七' })).toEqual({ ok: false, error: '作者长度不能超过 16 个字符' })
    expect(await run('configure_wechat_account', { appId: ' ', appSecret: 'x' })).toEqual({ ok: false, error: 'AppID 和 AppSecret 不能为空' })
    expect(wechatCalls).toEqual([])
  })

  it('tests, then saves; a failing test saves nothing; no answer carries the secret', async () => {
    const failed = await run('configure_wechat_account', { appId: 'wx123456789', appSecret: 'secret-bad' })
    expect(failed).toMatchObject({ ok: false, data: { saved: false }, displayText: '公众号配置测试失败，配置未保存：{"errcode":40125,"errmsg":"invalid appsecret"}' })
    expect(wechatItems.get('wechat_mp_config')).toBeUndefined()

    const saved = await run('configure_wechat_account', { appId: ' wx123456789 ', appSecret: 'secret-ok', proxyOrigin: '', author: '小编' })
    expect(saved).toMatchObject({
      ok: true, displayText: '公众号配置已保存并测试成功：写作号（服务号）',
      data: { saved: true, config: { proxyOrigin: '', author: '小编', appId: 'configured', appSecret: 'configured' } },
    })
    expect(JSON.parse(wechatItems.get('wechat_mp_config')!)).toMatchObject({ appId: 'wx123456789', appSecret: 'secret-ok', author: '小编' })
    expect(wechatCalls.slice(-2).map((c) => c.cmd)).toEqual(['mp_get_access_token', 'mp_get_account_basic_info'])
    for (const r of [failed, saved]) expect(JSON.stringify(r)).not.toMatch(/secret-ok|secret-bad|token-1/)
  })

  it('the test tool fills empty fields from the saved account and stores nothing', async () => {
    wechatItems.set('wechat_mp_config', JSON.stringify({ appId: 'wx-saved', appSecret: 'secret-ok', proxyOrigin: '', author: '' }))
    const r = await run('test_wechat_account_config', { appId: '', appSecret: 'secret-bad' })
    expect(r).toMatchObject({ ok: false, displayText: '公众号配置测试失败：{"errcode":40125,"errmsg":"invalid appsecret"}' })
    expect(wechatCalls[0]).toEqual({ cmd: 'mp_get_access_token', args: { appId: 'wx-saved', appSecret: 'secret-bad' } })
    const good = await run('test_wechat_account_config', {})
    expect(good).toMatchObject({ ok: true, displayText: '公众号配置测试成功：写作号（服务号）' })
    expect(JSON.parse(wechatItems.get('wechat_mp_config')!).appSecret).toBe('secret-ok')
    expect(JSON.stringify(good)).not.toContain('secret-ok')
  })
})

describe('AI image settings', () => {
  it.each([
    [{ serviceType: 'midjourney' }, '不支持的 AI 生图服务：midjourney'],
    [{ serviceType: 'openai' }, 'AI 生图 API Key 不能为空'],
    [{ serviceType: 'kling', apiKey: 'ak' }, '可灵 Secret Key 不能为空'],
    [{ serviceType: 'kling' }, '可灵 Access Key 不能为空'],
    [{ serviceType: 'custom', apiKey: 'k' }, 'AI 生图 API 地址不能为空'],
    [{ serviceType: 'custom', apiKey: 'k', endpoint: 'ftp://images.example' }, 'AI 生图 API 地址格式有误'],
    [{ serviceType: 'custom', apiKey: 'k', endpoint: 'https://images.example/v1/' }, 'AI 生图模型不能为空'],
  ])('test_ai_image_config refuses %j', async (args, error) => {
    expect(await run('test_ai_image_config', args)).toEqual({ ok: false, error })
  })

  it('validates without keeping anything, then configures and answers a masked snapshot', async () => {
    const tested = await run('test_ai_image_config', { serviceType: 'kling', apiKey: 'ak-secret', secretKey: 'sk-secret' })
    expect(tested).toEqual({
      ok: true, displayText: 'AI 生图配置校验通过：可灵 AI / kling-v3',
      data: { serviceType: 'kling', serviceLabel: '可灵 AI', endpoint: 'https://api-beijing.klingai.com', model: 'kling-v3', apiKey: 'configured', secretKey: 'configured', size: '1024x1024', quality: 'standard', style: 'natural' },
    })
    expect(vault.size).toBe(0)

    const refused = await run('configure_ai_image_service', { serviceType: 'kling', apiKey: 'ak-secret' })
    expect(refused).toMatchObject({ ok: false, data: { saved: false }, displayText: 'AI 生图配置校验失败，未保存：可灵 Secret Key 不能为空' })
    expect(await storage.get('openai_image_type')).toBeNull()

    const saved = await run('configure_ai_image_service', { serviceType: 'custom', apiKey: 'img-secret', endpoint: 'https://img.example/v1/', model: 'flux', size: '1536x1024' })
    expect(saved).toMatchObject({ ok: true, displayText: 'AI 生图配置校验通过：Custom Image Provider / flux' })
    const config = (saved.data as any).config
    expect(config).toMatchObject({ serviceType: 'custom', endpoint: 'https://img.example/v1', model: 'flux', apiKey: 'configured', configured: true, size: '1536x1024' })
    expect(config.configuredServices).toEqual([{ serviceType: 'custom', serviceLabel: 'Custom Image Provider', endpoint: 'https://img.example/v1', model: 'flux', configured: true, apiKey: 'configured' }])
    expect(config.supportedServices.map((s: any) => s.serviceType)).toEqual(['openai', 'tuzi', 'openrouter', 'siliconflow-image', 'kling'])
    expect(vault.get('openai_image_key_custom')).toBe('img-secret')
    expect(JSON.stringify(saved)).not.toContain('img-secret')
  })
})

describe('model providers', () => {
  it('tests a provider on a copy in memory: the stored settings never change', async () => {
    const before = providerStore.values.get('cq_ai_providers_config')
    server.script(completion('连接测试成功'))
    const r = await run('test_ai_provider_config', { providerId: 'deepseek', apiKey: 'sk-new-key', modelId: 'deepseek-v4-pro' })
    expect(r).toMatchObject({ ok: true, displayText: 'DeepSeek / deepseek-v4-pro 连接测试成功。', data: { modelId: 'deepseek-v4-pro', provider: { id: 'deepseek', apiKey: 'configured' } } })
    expect(server.requests).toHaveLength(1)
    expect(server.requests[0].headers.authorization).toBe('Bearer sk-new-key')
    expect(server.requests[0].body.model).toBe('deepseek-v4-pro')
    expect(providerStore.values.get('cq_ai_providers_config')).toBe(before)
    expect(JSON.stringify(r)).not.toContain('sk-new-key')
  })

  it('a refused key fails the test with the service message; unknown providers and missing keys are refused first', async () => {
    server.script({ status: 401, json: { error: { message: 'Authentication Fails (invalid key)' } } })
    const r = await run('test_ai_provider_config', { providerId: 'deepseek' })
    const said = `DeepSeek 返回错误（${new URL(server.origin).host}，HTTP 401）：Authentication Fails (invalid key)`
    expect(r).toMatchObject({ ok: false, error: said, displayText: `DeepSeek / deepseek-v4-flash 连接测试失败：${said}` })
    expect(await run('test_ai_provider_config', { providerId: 'nope' })).toEqual({ ok: false, error: '找不到模型提供商：nope' })
    expect(await run('test_ai_provider_config', { providerId: 'deepseek', apiKey: ' ' })).toEqual({ ok: false, error: '请先配置 DeepSeek API Key' })
    expect(server.requests).toHaveLength(1)
  })

  it('an Ollama provider without a key is tested', async () => {
    const list = storedProviders().map((p) => (p.id === 'ollama' ? { ...p, apiKey: '' } : p))
    const { service, store } = serviceWith(list)
    settingsServices.providers = service
    providerStore = store
    server.script(completion('ok'))
    const r = await run('test_ai_provider_config', { providerId: 'ollama', modelId: 'llama3.2:3b' })
    expect(r).toMatchObject({ ok: true, data: { provider: { apiKey: 'local' } } })
    expect(server.requests).toHaveLength(1)
  })

  it('creates one custom provider from a new id, tested before it is saved', async () => {
    server.script(completion('ok'))
    const r = await run('configure_ai_provider', {
      providerId: 'my-llm', endpoint: `${server.origin}/v1/`, apiKey: ' sk-custom ', models: ['m1', ' m1 '],
    })
    expect(r).toMatchObject({
      ok: true, displayText: '模型 Provider 已保存并测试成功：my-llm / m1',
      data: { saved: true, provider: { id: 'my-llm', provider: 'OTHER', protocol: 'openai-compatible', endpoint: `${server.origin}/v1`, apiKey: 'configured', enabledModels: ['m1'], modelCount: 1 } },
    })
    const saved = storedProviders().find((p) => p.id === 'my-llm')!
    expect(saved).toMatchObject({ custom: true, description: 'Agent 创建的自定义模型提供商', apiKey: 'sk-custom', endpoints: { 'openai-compatible': `${server.origin}/v1` } })
    expect(server.requests[0].path).toBe('/v1/chat/completions')
    expect(settingsServices.clearModelCache).toHaveBeenCalled()
  })

  it('a failing test leaves the stored providers as they were', async () => {
    const before = providerStore.values.get('cq_ai_providers_config')
    server.script({ status: 401, json: { error: { message: 'bad key' } } })
    const r = await run('configure_ai_provider', { providerId: 'deepseek', apiKey: 'sk-wrong', disabledModels: ['deepseek-v4-pro'] })
    const said = `DeepSeek 返回错误（${new URL(server.origin).host}，HTTP 401）：bad key`
    expect(r).toMatchObject({ ok: false, error: said, displayText: `模型 Provider 测试失败，配置已回滚：${said}`, data: { saved: false } })
    expect(providerStore.values.get('cq_ai_providers_config')).toBe(before)
    const kept = await run('configure_ai_provider', { providerId: 'deepseek', enabled: false, testAfterSave: false })
    expect(kept).toEqual({ ok: true, displayText: '模型 Provider 已保存：DeepSeek', data: expect.objectContaining({ saved: true, test: null }) })
    expect(storedProviders().find((p) => p.id === 'deepseek')!.enabled).toBe(false)
  })
})

describe('editor preferences and status', () => {
  it.each([
    [{ themeId: 'w999' }, '不支持的内置主题：w999'],
    [{ editorFontSize: '40px' }, '不支持的编辑器字号：40px'],
    [{ previewWidth: 'huge' }, '不支持的预览宽度：huge'],
    [{ fontFamily: 'Comic Sans' }, '不支持的文章字体：Comic Sans'],
    // An article font is not one the editor settings offer.
    [{ editorFontFamily: FONT_FAMILY_OPTIONS[1]!.value }, `不支持的编辑器字体：${FONT_FAMILY_OPTIONS[1]!.value}`],
  ])('refuses %j and changes nothing', async (args, error) => {
    const theme = useThemeStore()
    const before = [theme.theme, theme.fontFamily, theme.previewWidth]
    expect(await run('configure_editor_preferences', { darkMode: true, ...args })).toEqual({ ok: false, error })
    expect([theme.theme, theme.fontFamily, theme.previewWidth]).toEqual(before)
    expect(useUIStore().isDark).toBe(false)
  })

  it.each(EDITOR_FONT_FAMILY_OPTIONS.map((o) => [o.label, o.value]))('sets the editor font %s the settings offer', async (_label, value) => {
    expect(await run('configure_editor_preferences', { editorFontFamily: value })).toMatchObject({ ok: true })
    expect(useUIStore().editorFontFamily).toBe(value)
  })

  it('sets the UI and theme stores', async () => {
    const r = await run('configure_editor_preferences', {
      darkMode: true, editorFontSize: '', autoLaunchEnabled: true, themeId: 'w003', fontSize: '17px', primaryColor: ' #123456 ', useIndent: true, showLineNumbers: true,
    })
    const ui = useUIStore()
    const theme = useThemeStore()
    expect([ui.isDark, ui.editorFontSize, ui.autoLaunchEnabled]).toEqual([true, '', true])
    expect([theme.theme, theme.fontSize, theme.primaryColor, theme.isUseIndent, theme.isShowLineNumber]).toEqual(['w003', '17px', '#123456', true, true])
    expect(r).toMatchObject({ ok: true, displayText: '编辑器偏好和文章主题配置已保存。', data: { darkMode: true, startup: { autoLaunchEnabled: true }, articleTheme: { themeId: 'w003', fontSize: '17px' } } })
  })

  it('status shows states, never secrets', async () => {
    await storage.set('brave_search_user_api_key', 'brave-secret-1')
    await storage.set('openai_image_key_openai', 'image-secret-2')
    const r = await run('get_caldora_settings_status')
    const data = r.data as any
    expect(data.wechatMp).toEqual({ configured: false, proxyOrigin: '', author: '', appId: 'missing', appSecret: 'missing' })
    expect(data.networkSearch).toEqual({ selectedProvider: 'metaso', apiKeys: { metaso: 'missing', tavily: 'missing', brave: 'configured', serper: 'missing', wolfram: 'missing' } })
    expect(data.aiImage).toMatchObject({ serviceType: 'openai', apiKey: 'configured', configured: true, model: 'gpt-image-1.5' })
    expect(data.aiProviders.configuredProviders.every((p: any) => ['configured', 'local'].includes(p.apiKey))).toBe(true)
    expect(data.supportedActions).toHaveLength(9)
    const text = JSON.stringify(r)
    for (const secret of ['brave-secret-1', 'image-secret-2', 'sk-stored-deepseek', 'key-openai']) expect(text).not.toContain(secret)
    expect((await run('get_caldora_settings_status', { includeSensitiveStatus: false })).data).toMatchObject({ networkSearch: { selectedProvider: 'metaso' } })
  })
})

describe('declarations', () => {
  it.each([
    ['get_caldora_settings_status', 'silent'], ['test_network_search_config', 'notify'], ['test_wechat_account_config', 'notify'], ['configure_wechat_account', 'force-confirm'], ['test_ai_provider_config', 'notify'],
    ['configure_network_search', 'force-confirm'], ['configure_ai_image_service', 'force-confirm'], ['configure_ai_provider', 'force-confirm'],
    ['configure_editor_preferences', 'confirm'],
  ])('%s is %s', (name, level) => expect(resolveToolConfirmationLevel(byName[name])).toBe(level))

  it.each([
    ['test_network_search_config', { provider: 'google' }],
    ['configure_ai_provider', { label: 'x' }],
    ['configure_editor_preferences', { headingAlign: 'top' }],
    ['test_ai_image_config', { apiKey: 'k', unknown: true }],
  ])('the schema of %s rejects %j', (name, args) => expect(compileToolSchema(byName[name].inputSchema).validate(args).ok).toBe(false))
})
