import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { toasts } from '../../shell/toast'
import { hasActionHandler, openFund } from '../../editor/actions/runner'
import FundDialog from './FundDialog.vue'

let shell: FakeShell
let wrapper: VueWrapper | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  shell = installFakeShell()
  toasts.splice(0)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  shell.uninstall()
  document.body.innerHTML = ''
})

const dialog = () => document.querySelector<HTMLElement>('[data-testid=fund-dialog]')
const PNG = 'data:image/png;base64,iVBORw0KGgo='

it.each([
  { what: 'both images configured', answer: { wechat: PNG, alipay: 'data:image/jpeg;base64,/9j/' }, shown: ['微信支付', '支付宝'] },
  { what: 'one image configured', answer: { wechat: null, alipay: PNG }, shown: ['支付宝'] },
  { what: 'no image configured', answer: { wechat: null, alipay: null }, shown: [] },
  { what: 'an address that is no image the shell read', answer: { wechat: 'https://pay.example/qr.png', alipay: 'javascript:alert(1)' }, shown: [] },
  { what: 'a failing shell', answer: null, shown: [] },
])('with $what the dialog shows the text and the images $shown', async ({ answer, shown }) => {
  if (answer) shell.handlers.set('plugin:app|sponsorship_images', () => answer)
  else shell.failing.set('plugin:app|sponsorship_images', 'broken')
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  wrapper = mount(FundDialog, { attachTo: document.body })
  expect(hasActionHandler('fund')).toBe(true)
  openFund()
  await vi.waitFor(() => expect(dialog()).not.toBeNull())
  expect(dialog()!.textContent).toContain('欢迎赞助支持')
  await vi.waitFor(() => expect(shell.calls.some((c) => c.cmd === 'plugin:app|sponsorship_images')).toBe(true))
  await new Promise((r) => setTimeout(r, 0))
  expect([...dialog()!.querySelectorAll('figcaption')].map((f) => f.textContent)).toEqual(shown)
  expect(toasts).toEqual([])
  warn.mockRestore()
})

it('is no longer offered once its dialog is gone', async () => {
  wrapper = mount(FundDialog, { attachTo: document.body })
  wrapper.unmount()
  wrapper = null
  expect(hasActionHandler('fund')).toBe(false)
})
