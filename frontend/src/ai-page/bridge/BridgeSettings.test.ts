import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { toasts } from '../../shell/toast'
import BridgeSettings from './BridgeSettings.vue'

let shell: FakeShell
beforeEach(() => {
  toasts.splice(0)
  shell = installFakeShell()
})
afterEach(() => shell.uninstall())

const feishu = (connected: boolean, lastError: string | null = null) => [{ platform: 'feishu', connected, lastError, lastConnectedAt: connected ? 1 : null, receivedCount: 0, sentCount: 0 }]

it.each<[string, Array<ReturnType<typeof feishu>>, string, string]>([
  // The core answers the connect at once; the link comes up a moment later.
  ['comes up a moment later', [feishu(false), feishu(false), feishu(false), feishu(true)], '已连接', 'success:飞书通信渠道已连接'],
  ['fails while coming up', [feishu(false), feishu(false, '飞书 WebSocket 连接失败: refused')], '连接异常', 'error:飞书 WebSocket 连接失败: refused'],
])('保存并连接: a link that %s shows what it became, not 未连接', async (_what, answers, pill, toast) => {
  const seen = [...answers]
  let connected = false
  shell.handlers.set('bridge_connect_feishu', () => void (connected = true))
  shell.handlers.set('bridge_get_status', () => (connected ? (seen.length > 1 ? seen.shift()! : seen[0]!) : []))
  const w = mount(BridgeSettings, { attachTo: document.body })
  await flushPromises()
  await w.find('input[placeholder="cli_xxxxxxxxxxxxxxxx"]').setValue('cli_1')
  await w.find('input[type="password"]').setValue('secret')
  const button = w.findAll('button').find((b) => b.text() === '保存并连接')!
  await button.trigger('click')
  await vi.waitFor(() => expect(w.find('[data-testid="bridge-status"]').text()).toBe(pill), { timeout: 5000 })
  await vi.waitFor(() => expect(toasts.map((t) => `${t.type}:${t.text}`)).toContain(toast), { timeout: 5000 })
  expect(toasts.map((t) => t.text)).not.toContain(pill === '已连接' ? '' : '飞书通信渠道已连接')
  w.unmount()
})
