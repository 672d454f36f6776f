import { afterEach, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, type App, type Component } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { useUIStore } from '../../editor/stores/ui'
import AIImageConfigForm from './AIImageConfigForm.vue'
import AIImageDialog from './AIImageDialog.vue'
import type { ImageGenDeps } from './generation'

let app: App | null = null
let host: HTMLElement

afterEach(() => {
  app?.unmount()
  host?.remove()
})

function memoryStore(initial: Record<string, string>) {
  const map = new Map(Object.entries(initial))
  return { map, get: async (k: string) => map.get(k) ?? null, set: async (k: string, v: string) => void map.set(k, v), remove: async (k: string) => void map.delete(k), addPrefix: (n: string) => `MD__${n}` }
}

function mount(component: Component, props: Record<string, unknown>) {
  const pinia = createPinia()
  setActivePinia(pinia)
  host = document.createElement('div')
  document.body.append(host)
  app = createApp({ render: () => h(component, props) })
  app.use(pinia)
  app.mount(host)
}

// A loaded machine can be slow to render: wait for states generously, never for a fixed time.
const until = (check: () => void) => vi.waitFor(check, { timeout: 20_000, interval: 20 })
const text = () => document.body.textContent ?? ''
const button = (id: string) => document.querySelector<HTMLButtonElement>(`[data-testid=${id}]`)!

it('settings for Kling: JWT fields, ratios, saving checks and "清空"', async () => {
  const store = memoryStore({ openai_image_type: 'kling', openai_image_size: '1024x1024', openai_image_key_kling: 'ak' })
  mount(AIImageConfigForm, { store })
  await until(() => expect(document.querySelector('[data-testid=ai-image-config] form')).not.toBeNull())
  expect(text()).toContain('JWT 鉴权')
  expect(text()).toContain('Secret Key')
  expect(text()).toContain('画幅比例')
  expect(text()).toContain('生成 JWT，不发起扣费生图请求')
  expect(text()).not.toContain('图像质量')
  // A size Kling does not offer became its first ratio, and was stored.
  await until(() => expect(store.map.get('openai_image_size')).toBe('1:1'))
  button('ai-image-save').click()
  await until(() => expect(document.querySelector('[data-testid=ai-image-message]')?.textContent).toBe('❌ 请输入 Secret Key'))
  const secret = document.querySelector<HTMLInputElement>('[data-testid=ai-image-secret] input')!
  secret.value = ' sk '
  secret.dispatchEvent(new Event('input', { bubbles: true }))
  await nextTick()
  button('ai-image-save').click()
  await until(() => expect(document.querySelector('[data-testid=ai-image-message]')?.textContent).toBe('✅ 配置已保存'))
  expect(store.map.get('openai_image_secret_key_kling')).toBe('sk')
  button('ai-image-test').click()
  await until(() => expect(document.querySelector('[data-testid=ai-image-message]')?.textContent).toBe('✅ 可灵 JWT 鉴权参数有效'))
  button('ai-image-reset').click()
  await until(() => expect(document.querySelector('[data-testid=ai-image-message]')?.textContent).toBe('🗑️ 当前 AI 图像配置已清除'))
  expect([...store.map.keys()].filter((k) => k.includes('_kling'))).toEqual([])
  expect(store.map.get('openai_image_type')).toBe('openai')
})

it('the dialog with Kling offers three pixel sizes, stores a fitting one and takes over the pending prompt', async () => {
  const store = memoryStore({ openai_image_type: 'kling', openai_image_size: '16:9', openai_image_model_kling: 'kling-v2' })
  const deps: ImageGenDeps = {
    store,
    door: { openaiImageApiRequest: async () => ({}), klingImageApiRequest: async () => ({}), httpGetImageBytes: async () => [], inShell: () => false, fetch: async () => new Response('{}') },
    files: { inShell: () => false, dataDir: async () => '', mkdir: async () => {}, write: async () => {}, read: async () => new Uint8Array(), remove: async () => {} },
    now: () => 1,
    recordUsage: async () => null,
  }
  mount(AIImageDialog, { deps })
  const ui = useUIStore()
  ui.aiImagePrompt = '一只猫'
  ui.isShowAIImageDialog = true
  await until(() => expect(store.map.get('openai_image_size')).toBe('1024x1024'))
  expect(ui.aiImagePrompt).toBe('')
  await until(() => expect(document.querySelector<HTMLTextAreaElement>('[data-testid=ai-image-prompt] textarea')?.value).toBe('一只猫'))
  expect(document.querySelector('[data-testid=ai-image-dialog-size]')?.textContent).toContain('正方形 (1024x1024)')
  expect(text()).toContain('分辨率')
})
