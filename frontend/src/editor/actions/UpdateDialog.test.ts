import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { useUpdaterStore } from '../../services/updater'
import UpdateDialog from './UpdateDialog.vue'

let shell: FakeShell
let wrapper: VueWrapper | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  shell = installFakeShell()
  shell.handlers.set('plugin:app|version', () => '5.0.1')
  shell.handlers.set('plugin:updater|check', () => ({ rid: 3, version: '5.1.0', body: '修复了**保存**' }))
})

afterEach(() => {
  wrapper?.unmount()
  shell.uninstall()
  document.body.innerHTML = ''
})

const dialog = () => document.querySelector<HTMLElement>('[data-testid=update-dialog]')
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('[data-testid=update-dialog] button')].find((b) => b.textContent?.trim() === text)

async function openWithUpdate() {
  const updater = useUpdaterStore()
  wrapper = mount(UpdateDialog, { attachTo: document.body })
  expect(dialog()).toBeNull()
  await updater.checkForUpdates(true)
  updater.openDialog()
  await vi.waitFor(() => expect(dialog()).not.toBeNull())
  return updater
}

it('shows a found update with its notes and downloads it from 立即下载', async () => {
  const updater = await openWithUpdate()
  expect(dialog()!.getAttribute('aria-label')).toBe('软件更新')
  expect(dialog()!.textContent).toContain('发现新版本可用')
  expect(dialog()!.querySelector('.cq-update__versions')!.textContent).toBe('5.0.1 → 5.1.0')
  expect(dialog()!.querySelector('.cq-update__notes strong')!.textContent).toBe('保存')
  shell.handlers.set('plugin:updater|download_and_install', () => null)
  button('立即下载')!.click()
  await vi.waitFor(() => expect(updater.status).toBe('ready'))
  expect(shell.calls.find((c) => c.cmd === 'plugin:updater|download_and_install')?.args).toMatchObject({ rid: 3 })
  await nextTick()
  expect(button('重启应用')).toBeDefined()
})

it.each([
  ['取消', () => button('取消')!.click()],
  ['the close button', () => button('×')!.click()],
  ['Esc', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }))],
])('%s closes it', async (_how, act) => {
  const updater = await openWithUpdate()
  act()
  await vi.waitFor(() => expect(updater.dialogOpen).toBe(false))
})
