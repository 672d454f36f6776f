// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { getDefaultProviders, getProviderModelCapabilities, UNREADABLE_PROVIDERS_NOTICE } from './providers'
import { serviceWith } from './testing/providerFixtures'

const stored = (providers: unknown[]) => serviceWith(providers as never)

describe('reading stored settings', () => {
  it('keeps the built-in order with custom last, drops retired providers and pruned models', async () => {
    const { service } = stored([
      { id: 'custom', enabled: true },
      { id: 'doubao', apiKey: 'x' },
      { id: 'mine', label: '我的服务', endpoint: 'http://127.0.0.1:9/v1', models: [{ id: 'm1' }] },
      { id: 'deepseek', apiKey: 'sk-1', models: [{ id: 'deepseek-chat' }, { id: 'deepseek-v4-pro', label: 'Pro', enabled: false }, { id: 'extra' }] },
      { id: 'qwen', models: [{ id: 'qwen-made-up' }, { id: 'qwen3-max', enabled: false }] },
    ])
    const list = await service.getProviders()
    expect(list.map((p) => p.id)).toEqual([...getDefaultProviders().map((p) => p.id).filter((id) => id !== 'custom'), 'mine', 'custom'])
    const ds = list.find((p) => p.id === 'deepseek')!
    expect(ds.apiKey).toBe('sk-1')
    expect(ds.models.map((m) => [m.id, m.label, m.enabled])).toEqual([
      ['deepseek-v4-flash', 'deepseek-v4-flash', true],
      ['deepseek-v4-pro', 'Pro', false],
      ['extra', 'extra', true],
    ])
    expect(list.find((p) => p.id === 'qwen')!.models.map((m) => m.id)).not.toContain('qwen-made-up')
    const mine = list.find((p) => p.id === 'mine')!
    expect([mine.custom, mine.label, mine.provider, mine.description, mine.endpoint]).toEqual([true, '我的服务', 'OTHER', '自定义模型提供商', 'http://127.0.0.1:9/v1'])
    expect(list.find((p) => p.id === 'custom')!.label).toBe('Custom Provider')
  })

  it('mends old addresses and protocols', async () => {
    const { service } = stored([
      { id: 'deepseek', endpoint: 'https://api.deepseek.com/v1/' },
      { id: 'gemini', endpoint: 'https://generativelanguage.googleapis.com/v1beta' },
      { id: 'minimax', protocol: 'anthropic', endpoint: 'https://api.minimaxi.com/v1' },
    ])
    const list = await service.getProviders()
    const by = (id: string) => list.find((p) => p.id === id)!
    expect(by('deepseek').endpoint).toBe('https://api.deepseek.com')
    expect(by('gemini').protocol).toBe('google')
    // A stored address that is the built-in one of another protocol does not take over.
    expect(by('minimax').endpoint).toBe('https://api.minimaxi.com/anthropic')
  })

  it('resolves a model id to the first enabled provider in display order', async () => {
    const { service } = stored([
      { id: 'openai', models: [{ id: 'shared' }], apiKey: 'a' },
      { id: 'grok', models: [{ id: 'shared' }], apiKey: 'b' },
      { id: 'ollama', apiKey: 'ignored' },
    ])
    expect((await service.resolveModel('shared'))!.provider.id).toBe('openai')
    expect((await service.resolveModel('llama3.2:3b'))!.apiKey).toBe('ollama-local')
    expect(await service.resolveModel('nothing')).toBeNull()
  })

  it('an unreadable document falls back to the built-ins and is kept aside, not overwritten', async () => {
    const notices: string[] = []
    const { service, store } = serviceWith(null, notices)
    store.values.set('cq_ai_providers_config', '{"providers": [ broken')
    const list = await service.getProviders()
    expect(list.map((p) => p.id)).toEqual(getDefaultProviders().map((p) => p.id))
    expect(store.values.get('cq_ai_providers_config')).toBe('{"providers": [ broken')

    await service.saveProviders(list)
    expect([...store.aside.values()]).toEqual(['{"providers": [ broken'])
    expect(JSON.parse(store.values.get('cq_ai_providers_config')!).schemaVersion).toBe(1)
    expect(notices).toEqual([UNREADABLE_PROVIDERS_NOTICE, UNREADABLE_PROVIDERS_NOTICE])
  })

  it('migrates legacy keys once, when no document exists', async () => {
    const { service, store } = serviceWith(null)
    store.values.set('ai_config', JSON.stringify({ apiKeys: { 'deepseek-v4-pro': 'sk-legacy', 'moonshot-v1-8k': 'km' }, ollama: { selectedModel: 'phi3' } }))
    const list = await service.getProviders()
    expect(list.find((p) => p.id === 'deepseek')!.apiKey).toBe('sk-legacy')
    expect(list.find((p) => p.id === 'moonshot')!.apiKey).toBe('km')
    expect(list.find((p) => p.id === 'ollama')!.models[0]!.id).toBe('phi3')
    expect(store.values.has('cq_ai_providers_config')).toBe(true)
  })
})

it('capability rule', () => {
  const cases: Array<[string, string, [boolean, boolean, boolean]]> = [
    ['DEEPSEEK', 'deepseek-v4-flash', [true, true, false]],
    ['OLLAMA', 'llama3.2:3b', [false, false, false]],
    ['ZHIPU', 'glm-4.6', [true, true, true]],
    ['KIMI', 'kimi-k2.6', [true, true, false]],
    ['QWEN', 'qwen3-coder-plus', [false, true, false]],
    ['QWEN', 'qwen3.6-plus', [true, true, false]],
    ['MINIMAX', 'MiniMax-M3', [true, true, false]],
    ['OTHER', 'my-o3-model', [false, true, false]],
    ['OTHER', 'plain', [false, false, false]],
  ]
  for (const [kind, id, [thinking, tools, stream]] of cases) {
    const c = getProviderModelCapabilities(kind, id)
    expect([c.supportsThinking, c.supportsNativeToolCalls, c.supportsStreamToolCalls], `${kind} ${id}`).toEqual([thinking, tools, stream])
    expect(c.toolCallStrategy).toBe(tools ? 'native' : 'none')
  }
})
