import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { AIProviderService, PROVIDERS_CONFIG_KEY, PROVIDERS_UPDATED_EVENT, type ProviderRecord } from '../../agent/providers'
import { FakeModelServer } from '../../agent/testing/fakeModelServer'
import { MemoryProviderStore, providersAt } from '../../agent/testing/providerFixtures'
import { toasts } from '../../shell/toast'
import ProviderSettings from './ProviderSettings.vue'
import { balanceText, sortProviders } from './providerSettings'

const SECRET = 'sk-edited-secret-4242'

let server: FakeModelServer
beforeEach(async () => {
  server = await new FakeModelServer().start()
  toasts.splice(0)
})
afterEach(() => server.stop())

function completion(text: string) {
  return { json: { id: 'x', object: 'chat.completion', created: 1, model: 'm', choices: [{ index: 0, message: { role: 'assistant', content: text }, finish_reason: 'stop' }], usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } } }
}

async function panel(keys: Record<string, string> = { deepseek: '' }) {
  const store = new MemoryProviderStore()
  store.values.set(PROVIDERS_CONFIG_KEY, JSON.stringify({ schemaVersion: 1, updatedAt: 1, providers: providersAt(server.origin, keys) }))
  const service = new AIProviderService(async () => store, () => {}, () => window)
  const w = mount(ProviderSettings, { attachTo: document.body, props: { service } })
  await flushPromises()
  await w.find('[data-provider="deepseek"]').trigger('click')
  const stored = (): ProviderRecord[] => JSON.parse(store.values.get(PROVIDERS_CONFIG_KEY)!).providers
  return { w, store, stored }
}

const keyInput = (w: Awaited<ReturnType<typeof panel>>['w']) => w.find('[data-field="apiKey"] input')
const result = (w: Awaited<ReturnType<typeof panel>>['w']) => w.find('[data-role="test-result"]').text()

/** The page's markup with the password inputs taken out: the only place a key may live. */
function pageWithoutPasswords(): string {
  const copy = document.body.cloneNode(true) as HTMLElement
  copy.querySelectorAll('input[type="password"]').forEach((el) => el.remove())
  return copy.innerHTML + copy.textContent
}

async function waitFor(check: () => boolean) {
  while (!check()) await new Promise((r) => setTimeout(r, 5))
}

describe('provider settings', () => {
  it('saves an edited key through the service, announces it, and never puts the key in the page text', async () => {
    const { w, stored } = await panel()
    let updates = 0
    window.addEventListener(PROVIDERS_UPDATED_EVENT, () => updates++)
    expect(w.find('[data-provider="deepseek"] .cq-providers__status').text()).toBe('待配置')
    await keyInput(w).setValue(SECRET)
    expect(stored().find((p) => p.id === 'deepseek')!.apiKey).toBe('')
    await w.find('[data-action="save"]').trigger('click')
    await flushPromises()
    expect(stored().find((p) => p.id === 'deepseek')!.apiKey).toBe(SECRET)
    expect(updates).toBe(1)
    expect(toasts.map((t) => t.text)).toContain('提供商配置已保存')
    expect(w.find('[data-provider="deepseek"] .cq-providers__status').text()).toBe('已配置')
    expect(keyInput(w).attributes('type')).toBe('password')
    expect((keyInput(w).element as HTMLInputElement).value).toBe(SECRET)
    expect(pageWithoutPasswords()).not.toContain(SECRET)
    expect(JSON.stringify(toasts)).not.toContain(SECRET)
    w.unmount()
  })

  it('tests the edited settings with one call without storing them; failures show the text without the key', async () => {
    const { w, stored } = await panel()
    await w.find('[data-action="test"]').trigger('click')
    expect(result(w)).toBe('请先配置 API Key')
    expect(server.requests).toHaveLength(0)

    await keyInput(w).setValue(SECRET)
    server.script(completion('连接测试成功'))
    await w.find('[data-action="test"]').trigger('click')
    await waitFor(() => w.find('[data-role="test-result"]').exists())
    expect(result(w)).toBe('连接成功')
    expect(server.requests).toHaveLength(1)
    expect(server.requests[0]!.headers.authorization).toBe(`Bearer ${SECRET}`)
    expect(server.requests[0]!.body.model).toBe('deepseek-v4-flash')
    expect(stored().find((p) => p.id === 'deepseek')!.apiKey).toBe('')

    server.script({ status: 401, json: { error: { message: `Incorrect API key provided: ${SECRET}` } } })
    await w.find('[data-action="test"]').trigger('click')
    await waitFor(() => w.find('[data-role="test-result"]').exists())
    expect(result(w)).toContain('Incorrect API key provided')
    expect(pageWithoutPasswords()).not.toContain(SECRET)
    expect(stored().find((p) => p.id === 'deepseek')!.apiKey).toBe('')

    await w.find('[data-field="endpoint"] input').setValue('')
    await w.find('[data-action="test"]').trigger('click')
    expect(result(w)).toBe('请先配置 Base URL')
    expect(server.requests).toHaveLength(2)
    w.unmount()
  })

  it('adds, refuses duplicate and removes models; the saved list carries them', async () => {
    const { w, stored } = await panel()
    const add = async (id: string) => {
      await w.find('[data-field="newModel"] input').setValue(id)
      await w.find('[data-action="add-model"]').trigger('click')
    }
    await add('deepseek-v4-flash')
    expect(toasts.map((t) => t.text)).toContain('模型已存在')
    await add('  my-model  ')
    expect(w.text()).toContain('已启用 3 / 3 个模型')
    await w.find('[data-model="deepseek-v4-pro"] [data-action="remove-model"]').trigger('click')
    await w.find('[data-action="save"]').trigger('click')
    await flushPromises()
    expect(stored().find((p) => p.id === 'deepseek')!.models.map((m) => [m.id, m.enabled])).toEqual([
      ['deepseek-v4-flash', true],
      ['my-model', true],
    ])
    w.unmount()
  })

  it('model dialog: switching tool calls off also stops streamed tool calls, and the flags are saved', async () => {
    const { w, stored } = await panel()
    const q = (sel: string) => document.querySelector(sel) as HTMLElement
    await w.find('[data-provider="bigmodel"]').trigger('click')
    await w.find('[data-model="glm-4.6"] [title="配置 glm-4.6"]').trigger('click')
    await flushPromises()
    expect(q('[data-role="model-dialog"]').textContent).toContain('配置 glm-4.6 的选项')
    expect(q('[data-field="stream"]').getAttribute('aria-checked')).toBe('true')
    q('[data-field="tools"]').click()
    await flushPromises()
    expect(q('[data-field="stream"]').getAttribute('aria-checked')).toBe('false')
    q('[data-action="save-model"]').click()
    await flushPromises()
    const glm = stored().find((p) => p.id === 'bigmodel')!.models.find((m) => m.id === 'glm-4.6')!
    expect([glm.thinkingModeEnabled, glm.toolCallsEnabled, glm.streamToolCallsEnabled]).toEqual([true, false, false])
    expect(toasts.map((t) => t.text)).toContain('模型配置已保存')

    await w.find('[data-provider="ollama"]').trigger('click')
    await w.find('[data-model="mistral:latest"] [title^="配置 "]').trigger('click')
    await flushPromises()
    expect(q('[data-role="model-dialog"]').textContent).toContain('当前提供商暂未接入增强配置')
    expect(q('[data-action="save-model"]').hasAttribute('disabled')).toBe(true)
    w.unmount()
  })

  it('shows the DeepSeek balance in the model dialog', async () => {
    const calls: unknown[] = []
    const store = new MemoryProviderStore()
    store.values.set(PROVIDERS_CONFIG_KEY, JSON.stringify({ schemaVersion: 1, updatedAt: 1, providers: providersAt(server.origin, { deepseek: SECRET }) }))
    const service = new AIProviderService(async () => store, () => {}, () => undefined)
    const fetchBalance = async (args: unknown) => {
      calls.push(args)
      return { isAvailable: true, balanceInfos: [{ currency: 'CNY', totalBalance: '12.5' }, { currency: 'USD', totalBalance: '1234.56789' }] }
    }
    const w = mount(ProviderSettings, { attachTo: document.body, props: { service, fetchBalance } })
    await flushPromises()
    await w.find('[data-provider="deepseek"]').trigger('click')
    await w.find('[data-model="deepseek-v4-flash"] [title^="配置 "]').trigger('click')
    await flushPromises()
    expect(calls).toEqual([{ apiKey: SECRET, baseUrl: server.origin }])
    expect(document.querySelector('[data-role="balance"]')!.textContent).toBe('账户余额: $1,234.5679')
    w.unmount()
  })
})

describe('provider list and balance texts', () => {
  it('orders configured first, Latin before others, custom last', () => {
    const list = providersAt('http://127.0.0.1:1', { deepseek: '', qwen: '' })
    const order = sortProviders(list).map((p) => p.id)
    expect(order.at(-1)).toBe('custom')
    expect(order.indexOf('deepseek')).toBeGreaterThan(order.indexOf('openai'))
    expect(order.indexOf('qwen')).toBeGreaterThan(order.indexOf('deepseek'))
  })

  it.each([
    [{ isAvailable: true, balanceInfos: [{ currency: 'CNY', totalBalance: '10' }] }, '¥10.00'],
    [{ isAvailable: true, balanceInfos: [{ currency: 'EUR', totalBalance: '3.14159' }] }, 'EUR 3.1416'],
    [{ isAvailable: true, balanceInfos: [{ currency: 'USD', totalBalance: 'n/a' }] }, 'n/a'],
    [{ isAvailable: true, balanceInfos: [] }, '暂无余额信息'],
    [{ isAvailable: false, balanceInfos: [] }, '账户当前不可用'],
  ])('balance %j reads %s', (answer, text) => {
    expect(balanceText(answer)).toBe(text)
  })
})
