// @vitest-environment node
import { afterEach, beforeEach, expect, it } from 'vitest'
import { AIService, ModelService } from './models'
import { FakeModelServer } from './testing/fakeModelServer'
import { providersAt, serviceWith } from './testing/providerFixtures'

let server: FakeModelServer
beforeEach(async () => {
  server = await new FakeModelServer().start()
})
afterEach(() => server.stop())

it('the connection test makes one plain call with the fixed prompt', async () => {
  const { service, store } = serviceWith(providersAt(server.origin))
  server.script({
    json: { id: 'x', object: 'chat.completion', created: 1, model: 'glm-4.6', choices: [{ index: 0, message: { role: 'assistant', content: '连接测试成功' }, finish_reason: 'stop' }], usage: { prompt_tokens: 5, completion_tokens: 4, total_tokens: 9 } },
  })
  const ai = new AIService(async () => store, service)
  const r = await ai.testConnection('glm-4.6')
  expect(r.text).toBe('连接测试成功')
  const [req] = server.requests
  expect(req!.path).toBe('/api/paas/v4/chat/completions')
  expect(req!.body.stream).toBeUndefined()
  expect(req!.body.messages).toEqual([{ role: 'user', content: '你好，请回复“连接测试成功”。' }])

  server.script({ status: 401, json: { error: { message: 'invalid key' } } })
  await expect(ai.testConnection('glm-4.6')).rejects.toThrow('invalid key')
  expect(await ai.getLocalApiKey('glm-4.6')).toBe('key-bigmodel')
})

it('model options: cache, guesses and the siliconflow filter', async () => {
  const { service, store } = serviceWith(providersAt(server.origin))
  const models = new ModelService(service)
  const first = await models.getAvailableModels()
  store.values.set('cq_ai_providers_config', JSON.stringify({ schemaVersion: 1, updatedAt: 2, providers: [{ id: 'deepseek', enabled: false }] }))
  expect(await models.getAvailableModels()).toBe(first)
  expect(first.map((m) => m.value)).toContain('deepseek-v4-flash')
  expect((await models.getAvailableModels(true)).map((m) => m.value)).not.toContain('deepseek-v4-flash')
  expect(models.convertToModelOptions(['my-glm', { identifier: 'siliconflow/x' }, { identifier: 'unknown-1', name: 'U' }])).toEqual([
    { value: 'my-glm', name: '智谱AI', desc: '智谱AI大模型，支持联网搜索', provider: 'ZHIPU', supportsWebSearch: true },
    { value: 'unknown-1', name: 'U', desc: 'AI语言模型', provider: 'OTHER', supportsWebSearch: false },
  ])
  expect((await models.getModelInfoByIdentifier('kimi-next')).provider).toBe('KIMI')
})

it('a provider without a key has no available model; the key dialog still lists it', async () => {
  const { service } = serviceWith(providersAt(server.origin, { deepseek: '', qwen: '  ', ollama: '' }))
  const models = new ModelService(service)
  const available = (await models.getAvailableModels()).map((m) => m.value)
  expect(available).not.toContain('deepseek-v4-flash')
  expect(available).not.toContain('qwen3-max')
  // Ollama runs locally and needs no key; a provider with its key keeps its models.
  expect(available).toEqual(expect.arrayContaining(['llama3.2:3b', 'gpt-4.1', 'kimi-k2.6']))
  const configurable = (await models.getConfigurableModels()).map((m) => m.value)
  expect(configurable).toEqual(expect.arrayContaining(['deepseek-v4-flash', 'qwen3-max', 'gpt-4.1']))
})

it('a connection test the service cannot be reached for fails in Chinese, naming the service and its host', async () => {
  const { service, store } = serviceWith(providersAt(server.origin))
  const ai = new AIService(async () => store, service)
  const host = new URL(server.origin).host
  await server.stop()
  server = await new FakeModelServer().start()
  await expect(ai.testConnection('glm-4.6')).rejects.toThrow(`与 智谱 AI 的网络连接失败或中断（${host}）`)
  // An answer that is not JSON at all.
  const { service: s2, store: st2 } = serviceWith(providersAt(server.origin))
  server.script({ sse: [{ data: { choices: [] } }] })
  await expect(new AIService(async () => st2, s2).testConnection('glm-4.6')).rejects.toThrow(`智谱 AI 的回答无法解析（${new URL(server.origin).host}，HTTP 200）：不是有效的 JSON`)
}, 30000)
