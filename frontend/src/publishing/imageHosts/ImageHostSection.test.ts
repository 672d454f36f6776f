import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import { settingsRequest } from '../../shell/settings/sections'
import { toasts } from '../../shell/toast'
import { fakeEnv, installImageService, type FakeEnv } from '../../services/images/testEnv'
import ImageHostSection from './ImageHostSection.vue'

let wrapper: VueWrapper | null = null
let undoService = () => {}

beforeEach(() => {
  toasts.splice(0)
  settingsRequest.value = null
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  undoService()
  undoService = () => {}
  document.body.innerHTML = ''
})

const account = { appId: 'wx123', appSecret: 's3cret' }
const toastTexts = () => toasts.map((t) => `${t.type}:${t.text}`)
const entry = (host: string) => wrapper!.find(`[data-host="${host}"]`)
const input = (field: string) => wrapper!.find(`input[data-field="${field}"]`)

async function open(settings: Record<string, unknown>, service = ''): Promise<FakeEnv> {
  if (service) undoService = installImageService(service)
  const env = fakeEnv(settings)
  wrapper = mount(ImageHostSection, { props: { env }, attachTo: document.body })
  await vi.waitFor(() => expect(wrapper!.find('[data-testid=image-host-detail]').exists()).toBe(true))
  return env
}

describe('image host settings section', () => {
  // [label, stored settings, installation's built-in service, host shown and stored]
  it.each([
    ['nothing chosen, no account', {}, '', 'github'],
    ['built-in chosen, no account', { imgHost: 'default' }, '', 'github'],
    ['built-in chosen, an account', { imgHost: 'default', wechat_mp_config: account }, '', 'mp'],
    ['nothing chosen, an account', { wechat_mp_config: account }, 'https://img-service.test', 'mp'],
    ['built-in chosen, the service named', { imgHost: 'default' }, 'https://img-service.test', 'default'],
    ['an unknown host', { imgHost: 'telegram' }, '', 'github'],
    ['an imported host not offered here', { imgHost: 'r2' }, '', 'r2'],
    ['MinIO chosen', { imgHost: 'minio', wechat_mp_config: account }, '', 'minio'],
  ])('opens on the right host: %s', async (_label, settings, service, host) => {
    const env = await open(settings, service)
    expect(env.store.get('imgHost')).toBe(host)
    const active = wrapper!.find('.cq-image-hosts__entry.is-active')
    if (host === 'r2') expect([active.exists(), wrapper!.find('.cq-image-hosts__title strong').text()]).toEqual([false, 'Cloudflare R2'])
    else expect(active.attributes('data-host')).toBe(host)
    expect(wrapper!.text()).toContain('当前图床')
  })

  it('lists the hosts in order, the built-in one not configured without the installation service', async () => {
    await open({})
    const entries = wrapper!.findAll('.cq-image-hosts__entry')
    expect(entries.map((e) => e.find('.cq-image-hosts__name').text())).toEqual(['内置图床', 'GitHub', '阿里云', '腾讯云', '七牛云', 'MinIO', '公众号'])
    expect(entries[0]!.attributes('disabled')).toBeDefined()
    expect(entries[0]!.text()).toContain('未配置')
    expect(wrapper!.find('.cq-image-hosts__count').text()).toBe('6')
  })

  it('choosing a host stores it and says so; the disabled built-in host cannot be chosen', async () => {
    const env = await open({ imgHost: 'github' })
    await entry('qiniu').trigger('click')
    await vi.waitFor(() => expect(env.store.get('imgHost')).toBe('qiniu'))
    expect(toastTexts()).toEqual(['success:图床已切换'])
    await entry('default').trigger('click')
    await nextTick()
    expect(env.store.get('imgHost')).toBe('qiniu')
  })

  it('saves a MinIO form only once its required fields are right, over the stored record', async () => {
    const env = await open({ imgHost: 'minio', minioConfig: { endpoint: 'old.example.com', note: 'kept' } })
    expect((input('endpoint').element as HTMLInputElement).value).toBe('old.example.com')
    expect(input('secretKey').attributes('type')).toBe('password')
    const save = () => wrapper!.find('[data-testid=image-host-save]').trigger('click')
    await save()
    await vi.waitFor(() => expect(toastTexts()).toEqual(['error:Bucket 不能为空']))
    await input('endpoint').setValue('http://minio.example.com')
    await input('bucket').setValue('pics')
    await input('accessKey').setValue('ak')
    await input('secretKey').setValue('sk')
    toasts.splice(0)
    await save()
    await vi.waitFor(() => expect(toastTexts()).toEqual(['error:Endpoint 格式错误：只填写主机名或 IP，如 minio.example.com']))
    expect(JSON.parse(env.store.get('minioConfig')!)).toEqual({ endpoint: 'old.example.com', note: 'kept' })
    await input('endpoint').setValue('127.0.0.1')
    await input('port').setValue('9000')
    toasts.splice(0)
    await save()
    await vi.waitFor(() => expect(toastTexts()).toEqual(['success:保存成功']))
    expect(JSON.parse(env.store.get('minioConfig')!)).toEqual({
      endpoint: '127.0.0.1',
      port: '9000',
      useSSL: true,
      bucket: 'pics',
      accessKey: 'ak',
      secretKey: 'sk',
      note: 'kept',
    })
  })

  it('the compression switch stores "true" and "false"', async () => {
    const env = await open({ imgHost: 'github' })
    await wrapper!.find('[data-testid=image-host-compression]').trigger('click')
    await vi.waitFor(() => expect(env.store.get('useCompression')).toBe('true'))
    await wrapper!.find('[data-testid=image-host-compression]').trigger('click')
    await vi.waitFor(() => expect(env.store.get('useCompression')).toBe('false'))
  })

  it('the WeChat host shows the account read-only, hidden until asked, and sends the user to its settings', async () => {
    await open({ imgHost: 'mp', wechat_mp_config: account })
    const secret = wrapper!.findAll('.cq-image-hosts__mp input')[1]!
    expect((secret.element as HTMLInputElement).value).toBe('s3cret')
    expect(secret.attributes('type')).toBe('password')
    expect(secret.attributes('readonly')).toBeDefined()
    await wrapper!.find('[aria-label="切换 AppSecret 可见性"]').trigger('click')
    await vi.waitFor(() => expect(wrapper!.findAll('.cq-image-hosts__mp input')[1]!.attributes('type')).toBe('text'))
    expect(wrapper!.text()).not.toContain('未检测到 AppID / AppSecret')
    await wrapper!.find('[data-testid=image-host-wechat-settings]').trigger('click')
    expect(settingsRequest.value?.category).toBe('wechat')
  })
})
