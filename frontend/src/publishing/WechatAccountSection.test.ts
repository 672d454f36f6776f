import { afterEach, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, type App } from 'vue'
import { toasts } from '../shell/toast'
import { fakeEnv } from '../services/images/testEnv'
import WechatAccountSection from './WechatAccountSection.vue'

let app: App | null = null
let host: HTMLElement

afterEach(() => {
  app?.unmount()
  host.remove()
  toasts.splice(0)
})

async function mount(env: ReturnType<typeof fakeEnv>) {
  host = document.createElement('div')
  document.body.append(host)
  app = createApp({ render: () => h(WechatAccountSection, { env }) })
  app.mount(host)
  // Fields take input once the stored record is loaded.
  await vi.waitFor(() => expect(host.querySelector<HTMLInputElement>('[data-testid=wechat-appid]')?.disabled).toBe(false))
}

const input = (id: string) => host.querySelector<HTMLInputElement>(`[data-testid=${id}]`)!
async function type(id: string, value: string) {
  const field = input(id)
  field.value = value
  field.dispatchEvent(new Event('input', { bubbles: true }))
  await nextTick()
}
const stored = (env: ReturnType<typeof fakeEnv>) => JSON.parse(env.store.get('wechat_mp_config') ?? 'null')

function accountEnv(records: Record<string, unknown>) {
  const env = fakeEnv(records)
  env.onInvoke.set('mp_get_access_token', () => 'TOKEN')
  env.onInvoke.set('mp_get_account_basic_info', () => ({ nickname: ' 林间小记 ', account_type: 2, principal_name: '某某', wx_verify_info: { qualification_verify: false } }))
  return env
}

it('shows the credentials of an older record, fetches the card and fills an empty author with the nickname', async () => {
  const env = accountEnv({ mpConfig: { appID: 'wxOld', appsecret: 'old', proxyOrigin: 'https://www.caldora.app/' } })
  await mount(env)
  await vi.waitFor(() => expect(host.querySelector('[data-testid=wechat-account-card]')).not.toBeNull())
  expect(input('wechat-appid').value).toBe('wxOld')
  expect(input('wechat-appsecret').type).toBe('password')
  expect(input('wechat-proxy').value).toBe('')
  expect(host.querySelector('[data-testid=wechat-account-card]')!.textContent).toContain('服务号 · 未认证')
  expect(host.querySelector('[data-testid=wechat-account-card]')!.textContent).toContain('主体：某某')
  await vi.waitFor(() => expect(stored(env)).toEqual({ appId: 'wxOld', appSecret: 'old', proxyOrigin: '', author: '林间小记' }))
  expect(host.querySelector('[data-testid=wechat-fetch-account]')!.textContent!.trim()).toBe('刷新公众号信息')
})

it('stores every edit as typed and makes a newly complete account the image host', async () => {
  const env = accountEnv({ imgHost: 'github' })
  await mount(env)
  await type('wechat-appid', ' wx1 ')
  await vi.waitFor(() => expect(stored(env)).toMatchObject({ appId: ' wx1 ' }))
  expect(env.store.get('imgHost')).toBe('github')
  await type('wechat-appsecret', 's')
  await vi.waitFor(() => expect(env.store.get('imgHost')).toBe('mp'))
  expect(env.commands).toEqual([])
})

it.each([
  ['微信API错误: {"errcode":40164,"errmsg":"invalid ip 1.2.3.4"}', '公众号信息获取失败：当前出口 IP 未在公众号 IP 白名单（40164）'],
  ['请求失败: timeout', '请求失败: timeout'],
])('a failed fetch shows %j as %j', async (failure, shown) => {
  const env = accountEnv({ wechat_mp_config: { appId: 'wx1', appSecret: 's' } })
  env.onInvoke.set('mp_get_account_basic_info', () => {
    throw failure
  })
  await mount(env)
  await vi.waitFor(() => expect(toasts.map((t) => t.text)).toContain(shown))
  expect(host.querySelector('[data-testid=wechat-account-card]')).toBeNull()
})

it('"复制白名单 IP" for an account that already answers says so, without a failure', async () => {
  const env = accountEnv({ wechat_mp_config: { appId: 'wx1', appSecret: 's' } })
  await mount(env)
  const button = [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === '复制白名单 IP')!
  button.click()
  await vi.waitFor(() => expect(toasts.map((t) => [t.type, t.text])).toContainEqual(['info', '当前出口 IP 已可访问公众号接口，无需加入白名单']))
  expect(toasts.filter((t) => t.type === 'error')).toEqual([])
})
