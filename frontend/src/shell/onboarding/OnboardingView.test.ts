import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installFakeShell, type FakeShell } from '../testShell'
import { storage } from '../storage'
import { toasts } from '../toast'
import OnboardingView from './OnboardingView.vue'
import { ONBOARDING_COMPLETED_KEY } from './gate'
import { canTest, cleanBaseUrl, displayOrder, runConnectionTest, type OnboardingProvider, type OnboardingServices } from './steps'

const provider = (id: string, label: string, over: Partial<OnboardingProvider> = {}): OnboardingProvider => ({
  id,
  label,
  description: `${label} 的模型`,
  icon: `${id}.svg`,
  provider: id.toUpperCase(),
  protocol: 'openai-compatible',
  endpoint: `https://${id}.test/v1`,
  endpoints: { 'openai-compatible': `https://${id}.test/v1` },
  apiKey: '',
  enabled: false,
  models: [
    { id: `${id}-small`, label: `${label} Small`, enabled: false },
    { id: `${id}-large`, label: '', enabled: true },
  ],
  ...over,
})

function fakeServices(list: OnboardingProvider[], failWith: unknown = null) {
  const saved: OnboardingProvider[][] = []
  const defaults: string[] = []
  const tested: string[] = []
  const opened: string[] = []
  const services: OnboardingServices = {
    getProviders: async () => list,
    saveProviders: async (l) => void saved.push(JSON.parse(JSON.stringify(l))),
    endpointFor: (p, protocol) => `https://${p.id}.test/${protocol}`,
    iconUrl: (p) => `/icons/${p.icon}`,
    testConnection: async (id) => {
      tested.push(id)
      if (failWith !== null) throw failWith
    },
    setDefaultModel: async (id) => void defaults.push(id),
    openWorkspace: async (path) => void opened.push(path),
  }
  return { services, saved, defaults, tested, opened }
}

describe('onboarding rules', () => {
  it.each([
    ['https://api.test/v1/', 'https://api.test/v1'],
    ['  https://api.test/v1//  ', 'https://api.test/v1/'],
    ['https://api.test/v1', 'https://api.test/v1'],
    ['   ', ''],
  ])('the typed base URL %j is stored as %j', (typed, stored) => {
    expect(cleanBaseUrl(typed)).toBe(stored)
  })

  it.each([
    { what: 'a key and a model', p: provider('deepseek', 'DeepSeek', { apiKey: 'sk-1' }), model: 'm', enabled: true },
    { what: 'no key', p: provider('deepseek', 'DeepSeek'), model: 'm', enabled: false },
    { what: 'a blank key', p: provider('deepseek', 'DeepSeek', { apiKey: '  ' }), model: 'm', enabled: false },
    { what: 'Ollama without a key', p: provider('ollama', 'Ollama'), model: 'm', enabled: true },
    { what: 'Ollama without an endpoint', p: provider('ollama', 'Ollama', { endpoint: ' ' }), model: 'm', enabled: false },
    { what: 'no model', p: provider('deepseek', 'DeepSeek', { apiKey: 'sk-1' }), model: '', enabled: false },
  ])('the test button with $what is enabled: $enabled', ({ p, model, enabled }) => {
    expect(canTest(p, model)).toBe(enabled)
  })

  it('lists the providers by label without the custom one', () => {
    const list = [provider('zhipu', 'zhipu'), provider('custom', 'Custom'), provider('anthropic', 'Anthropic'), provider('deepseek', 'DeepSeek')]
    expect(displayOrder(list).map((p) => p.id)).toEqual(['anthropic', 'deepseek', 'zhipu'])
  })
})

describe('connection test', () => {
  it('saves the provider enabled with its cleaned address, then makes the model that answered the default', async () => {
    const list = [provider('deepseek', 'DeepSeek', { apiKey: ' sk-1 ', endpoint: 'https://d.test/v1/' })]
    const fake = fakeServices(list)
    const outcome = await runConnectionTest(list, 'deepseek', 'deepseek-small', fake.services)
    expect(outcome).toEqual({ passed: true, message: 'DeepSeek / DeepSeek Small 连接成功' })
    const stored = fake.saved[0]![0]!
    expect([stored.enabled, stored.endpoint, stored.endpoints['openai-compatible'], stored.apiKey]).toEqual([true, 'https://d.test/v1', 'https://d.test/v1', 'sk-1'])
    expect(stored.models.map((m) => m.enabled)).toEqual([true, true])
    expect(fake.defaults).toEqual(['deepseek-small'])
  })

  it.each([
    ['an error', new Error('401 Unauthorized'), '401 Unauthorized'],
    ['a string', 'quota exceeded', 'quota exceeded'],
    ['nothing to say', {}, '连接失败'],
  ])('a failure with %s keeps the provider saved but never makes the model the default', async (_what, failure, message) => {
    const list = [provider('deepseek', 'DeepSeek', { apiKey: 'sk-1' })]
    const fake = fakeServices(list, failure)
    expect(await runConnectionTest(list, 'deepseek', 'deepseek-large', fake.services)).toEqual({ passed: false, message })
    expect(fake.saved[0]![0]!.enabled).toBe(true)
    expect(fake.tested).toEqual(['deepseek-large'])
    expect(fake.defaults).toEqual([])
  })

  it.each([
    ['no Base URL', { endpoint: '  ', apiKey: 'sk-1' }, '请先填写 Base URL'],
    ['no API Key', { apiKey: ' ' }, '请先填写 API Key'],
  ])('with %s nothing is saved or tested', async (_what, over, message) => {
    const list = [provider('deepseek', 'DeepSeek', over)]
    const fake = fakeServices(list)
    expect(await runConnectionTest(list, 'deepseek', 'deepseek-large', fake.services)).toEqual({ passed: false, message })
    expect([fake.saved, fake.tested, fake.defaults]).toEqual([[], [], []])
  })
})

describe('the onboarding view', () => {
  let shell: FakeShell
  let wrapper: VueWrapper | null = null

  beforeEach(() => {
    shell = installFakeShell('/home/writer')
    shell.handlers.set('plugin:app|version', () => '5.0.1')
    shell.handlers.set('plugin:window|set_decorations', () => null)
    localStorage.clear()
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    shell.uninstall()
    toasts.splice(0)
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  const el = (id: string) => document.querySelector<HTMLElement>(`[data-testid=${id}]`)
  const stageShown = (stage: string) =>
    vi.waitFor(() => expect(document.querySelector('[data-view=onboarding] section')?.className).toContain(stage), { timeout: 10000 })
  const type = async (id: string, text: string) => {
    const input = el(id) as HTMLInputElement
    input.value = text
    input.dispatchEvent(new Event('input'))
    await flushPromises()
  }

  async function mountWith(fake: ReturnType<typeof fakeServices>) {
    wrapper = mount(OnboardingView, { attachTo: document.body, props: { loadServices: async () => fake.services } })
    await flushPromises()
  }

  it('gives every provider of the list an icon, also where the build serves no pictures', async () => {
    const fake = fakeServices([provider('zhipu', '智谱'), provider('deepseek', 'DeepSeek')])
    fake.services.iconUrl = () => ''
    await mountWith(fake)
    el('onboarding-quick-start')!.click()
    await stageShown('workspace')
    el('onboarding-use-folder')!.click()
    await stageShown('provider')
    const buttons = Array.from(document.querySelectorAll('.cq-onboarding__provider-button'))
    expect(buttons.map((b) => b.querySelector('img, [data-testid=provider-mark]')?.textContent ?? null)).toEqual(['D', '智'])
    expect(document.querySelector('.cq-onboarding__form header [data-testid=provider-mark]')!.textContent).toBe('D')
  })

  it('walks from the welcome through the workspace and a tested provider to completion', async () => {
    const fake = fakeServices([provider('zhipu', 'Zhipu'), provider('deepseek', 'DeepSeek'), provider('ollama', 'Ollama')], 'bad key')
    await mountWith(fake)
    expect(document.querySelector('.cq-onboarding__version')!.textContent).toBe('v5.0.1')
    el('onboarding-quick-start')!.click()
    await stageShown('workspace')
    expect(el('onboarding-path')!.textContent).toBe(' 当前目录：/home/writer/Caldora')

    shell.dialogAnswers.push('/home/writer/文章')
    el('onboarding-pick-folder')!.click()
    await vi.waitFor(() => expect(el('onboarding-path')!.textContent).toBe(' 当前目录：/home/writer/文章'))
    el('onboarding-use-folder')!.click()
    await stageShown('provider')
    expect(fake.opened).toEqual(['/home/writer/文章'])

    // The first provider by label is chosen; without a key it cannot be tested.
    expect(document.querySelector('.cq-onboarding__provider-button.is-active')!.getAttribute('data-provider')).toBe('deepseek')
    expect(el('onboarding-test')!.hasAttribute('disabled')).toBe(true)
    await type('onboarding-api-key', 'sk-wrong')
    await type('onboarding-base-url', 'https://deepseek.test/v1/')
    el('onboarding-test')!.click()
    await vi.waitFor(() => expect(el('onboarding-test-message')!.textContent).toBe('bad key'))
    expect(el('onboarding-next')!.hasAttribute('disabled')).toBe(true)
    expect(fake.defaults).toEqual([])
    expect(fake.saved.at(-1)!.find((p) => p.id === 'deepseek')!.endpoint).toBe('https://deepseek.test/v1')

    // Another protocol takes the provider's address for it and clears the result.
    const protocol = el('onboarding-protocol') as HTMLSelectElement
    protocol.value = 'anthropic'
    protocol.dispatchEvent(new Event('change'))
    await flushPromises()
    expect((el('onboarding-base-url') as HTMLInputElement).value).toBe('https://deepseek.test/anthropic')
    expect(el('onboarding-test-message')).toBeNull()

    // Ollama needs no key.
    document.querySelector<HTMLElement>('[data-provider=ollama]')!.click()
    await flushPromises()
    expect(el('onboarding-api-key')).toBeNull()
    expect(el('onboarding-test-message')).toBeNull()
    fake.services.testConnection = async () => {}
    el('onboarding-test')!.click()
    await vi.waitFor(() => expect(el('onboarding-test-message')!.textContent).toBe('Ollama / ollama-large 连接成功'))
    expect(fake.defaults).toEqual(['ollama-large'])
    el('onboarding-next')!.click()
    await stageShown('done')
    expect(document.querySelectorAll('.cq-onboarding__burst i').length).toBe(42)

    expect(await storage.get(ONBOARDING_COMPLETED_KEY)).toBeNull()
    ;[...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === '开始创作')!.click()
    await vi.waitFor(() => expect(wrapper!.emitted('completed')).toHaveLength(1))
    expect(await storage.get(ONBOARDING_COMPLETED_KEY)).toBe('true')
  })

  it.each([
    ['a failing folder dialog', () => shell.failing.set('plugin:dialog|open', 'no portal'), 'onboarding-pick-folder', '选择工作空间失败，请重试'],
    ['a folder that cannot be opened', null, 'onboarding-use-folder', '项目根路径不是目录'],
  ])('%s keeps the workspace stage with its message', async (_what, prepare, button, message) => {
    const fake = fakeServices([provider('deepseek', 'DeepSeek')])
    fake.services.openWorkspace = async () => {
      throw new Error('项目根路径不是目录')
    }
    prepare?.()
    await mountWith(fake)
    el('onboarding-quick-start')!.click()
    await stageShown('workspace')
    el(button)!.click()
    await vi.waitFor(() => expect(el('onboarding-workspace-message')!.textContent).toBe(message))
    expect(document.querySelector('[data-view=onboarding]')!.getAttribute('data-stage')).toBe('workspace')
  })

  it('skipping the provider says why and reaches the done stage later', async () => {
    await mountWith(fakeServices([provider('deepseek', 'DeepSeek')]))
    el('onboarding-quick-start')!.click()
    await stageShown('workspace')
    el('onboarding-use-folder')!.click()
    await stageShown('provider')
    el('onboarding-skip')!.click()
    expect(toasts.map((t) => [t.id, t.text])).toEqual([['cq-onboarding-skip-provider', '为了获得更好的体验，建议您稍后在设置界面中完成模型配置!']])
    await stageShown('done')
  })

  it('a window whose onboarding was completed meanwhile hands over at once', async () => {
    localStorage.setItem(ONBOARDING_COMPLETED_KEY, 'true')
    const fake = fakeServices([provider('deepseek', 'DeepSeek')])
    await mountWith(fake)
    expect(wrapper!.emitted('completed')).toHaveLength(1)
  })
})
