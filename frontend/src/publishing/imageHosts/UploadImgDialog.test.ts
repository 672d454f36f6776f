import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { toasts } from '../../shell/toast'
import { fakeEnv, imageFile, installImageService, type FakeEnv } from '../../services/images/testEnv'
import { useEditorStore } from '../../editor/stores/editor'
import { COMPRESSION_KEY } from '../../services/images/hostChoice'
import UploadImgDialog from './UploadImgDialog.vue'

let undoService: () => void
beforeEach(() => {
  setActivePinia(createPinia())
  toasts.splice(0)
  undoService = installImageService('https://img-service.test')
})
afterEach(() => {
  undoService()
  document.body.innerHTML = ''
})

function builtinEnv(settings: Record<string, unknown> = {}): FakeEnv {
  const env = fakeEnv({ imgHost: 'default', ...settings })
  env.routes.push(['/api/caldora/upload/image', (req) => ({ body: { code: 200, data: { url: `https://img.test/${((req.body as FormData).get('file') as File).name}` } } })])
  return env
}

async function open(env: FakeEnv) {
  const inserted: string[] = []
  vi.spyOn(useEditorStore(), 'replaceSelection').mockImplementation((text: string) => void inserted.push(text))
  const w = mount(UploadImgDialog, { attachTo: document.body, props: { show: true, env } })
  await flushPromises()
  return { w, inserted }
}

const tab = async (label: string) => {
  ;[...document.querySelectorAll<HTMLElement>('.n-tabs-tab')].find((t) => t.textContent?.trim() === label)!.click()
  await flushPromises()
}

it('has the upload tab and one tab per image host but the built-in one', async () => {
  const { w } = await open(builtinEnv())
  expect([...document.querySelectorAll('.n-tabs-tab')].map((t) => t.textContent?.trim())).toEqual(['选择上传', 'GitHub', '阿里云', '腾讯云', '七牛云', 'MinIO', '公众号'])
  expect(document.querySelector('[data-testid=upload-image-dialog]')!.textContent).toContain('将图片拖到此处，或')
  w.unmount()
})

it('a dropped image goes to the editor through the chosen host and shows for a moment', async () => {
  const env = builtinEnv()
  const { w, inserted } = await open(env)
  const drop = document.querySelector('[data-testid=upload-image-drop]')!
  const event = new Event('drop', { bubbles: true, cancelable: true }) as DragEvent
  Object.defineProperty(event, 'dataTransfer', { value: { files: [imageFile('a.png'), imageFile('b.png')] } })
  drop.dispatchEvent(event)
  await vi.waitFor(() => expect(inserted).toEqual(['\n![](https://img.test/a.png)\n']))
  await flushPromises()
  expect(document.querySelector('[data-testid=upload-image-done]')?.getAttribute('src')).toBe('https://img.test/a.png')
  await vi.waitFor(() => expect(document.querySelector('[data-testid=upload-image-done]')).toBeNull(), { timeout: 3000 })
  w.unmount()
})

it('switches the host and the compression, and keeps the account\'s permanent-material choice', async () => {
  const env = builtinEnv({ wechat_mp_config: { appId: 'wx1', appSecret: 's' } })
  const { w } = await open(env)
  document.querySelector<HTMLElement>('[data-testid=upload-image-compression]')!.click()
  await flushPromises()
  expect(env.store.get(COMPRESSION_KEY)).toBe('true')
  await tab('公众号')
  expect(document.querySelector('[data-testid=image-host-detail]')!.textContent).toContain('保存到素材库（永久素材）')
  document.querySelector<HTMLElement>('[data-testid=image-host-save-to-material]')!.click()
  await flushPromises()
  document.querySelector<HTMLElement>('[data-testid=image-host-mp-save]')!.click()
  await flushPromises()
  expect(JSON.parse(env.store.get('mp_upload_config')!)).toEqual({ saveToMaterial: true })
  expect(toasts.map((t) => t.text)).toContain('配置已保存')
  // A host's tab leaves the choice of host as it was.
  expect(env.store.get('imgHost')).toBe('default')
  w.unmount()
})
