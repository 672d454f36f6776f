import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import { toasts } from '../../shell/toast'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { registerActionHandler, runAction, type ActionName } from '../actions/runner'
import { useUpdaterStore } from '../../services/updater'
import { useUIStore } from '../stores/ui'
import LeftSidebar from './LeftSidebar.vue'

let shell: FakeShell
let wrapper: VueWrapper | null = null

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  toasts.splice(0)
  const pinia = createPinia()
  setActivePinia(pinia)
  shell = installFakeShell()
  shell.handlers.set('plugin:app|version', () => '5.0.1')
  shell.handlers.set('plugin:updater|check', () => null)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  shell.uninstall()
  vi.useRealTimers()
})

function show(): VueWrapper {
  wrapper = mount(LeftSidebar, { attachTo: document.body })
  return wrapper
}
const flyout = () => document.querySelector<HTMLElement>('.cq-flyout')
// Registered actions run on a microtask.
const settle = async () => {
  for (let i = 0; i < 3; i++) await Promise.resolve()
  await nextTick()
}
const press = (el: Element) => el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))

describe('flyouts', () => {
  it('one at a time: 更多 leads to 文件, a press outside closes it, a press inside does not', async () => {
    const w = show()
    await w.get('[data-testid="sidebar-more"]').trigger('click')
    expect(flyout()?.dataset.testid).toBe('flyout-more')
    await w.get('[data-testid="flyout-more-file"]').trigger('click')
    expect(flyout()?.dataset.testid).toBe('flyout-file')
    expect(flyout()?.textContent).toContain('Ctrl+Shift+S')
    press(flyout()!.querySelector('.cq-flyout__title')!)
    await nextTick()
    expect(flyout()).not.toBeNull()
    press(document.body)
    await nextTick()
    expect(flyout()).toBeNull()
  })

  it('the grid names the keys of the CSS editor and of the palette', () => {
    show()
    const title = (testid: string) => document.querySelector(`[data-testid="sidebar"] ${testid}`)?.getAttribute('title')
    expect([title('button[title^="CSS"]'), title('[data-testid="sidebar-palette"]')]).toEqual(['CSS 编辑器 Ctrl+Shift+E', '指令 Ctrl+Shift+/'])
  })

  it.each<[string, boolean, number | null, number]>([
    ['beside the measured sidebar', false, 300, 310],
    ['beside the usual width when it cannot be measured', false, null, 250],
    ['at the window edge when the sidebar is collapsed', true, null, 10],
  ])('open %s', async (_name, collapsed, right, left) => {
    useUIStore().isSidebarCollapsed = collapsed
    const w = show()
    if (right !== null) vi.spyOn(w.element, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, right, 800))
    runAction('help')
    await settle()
    expect(flyout()?.style.left).toBe(`${left}px`)
  })

  it('an action from a key closes the open flyout; the one it opens itself stays', async () => {
    const w = show()
    await w.get('[data-testid="sidebar-more"]').trigger('click')
    runAction('style:dark')
    await settle()
    expect(flyout()).toBeNull()
    await w.get('[data-testid="sidebar-more"]').trigger('click')
    runAction('help')
    await settle()
    expect(flyout()?.dataset.testid).toBe('flyout-help')
  })

  it('collapsing the sidebar closes its flyout', async () => {
    show()
    runAction('panel:import-export')
    await settle()
    expect(flyout()?.dataset.testid).toBe('flyout-import-export')
    useUIStore().isSidebarCollapsed = true
    await nextTick()
    expect(flyout()).toBeNull()
  })

  it('help: pages without an address say so, sponsorship shows once its dialog exists', async () => {
    const w = show()
    runAction('help')
    await settle()
    expect(flyout()?.textContent).toContain('未配置地址')
    expect(flyout()?.textContent).not.toContain('赞助')
    const stop = registerActionHandler('fund', () => {})
    await nextTick()
    expect(flyout()?.textContent).toContain('赞助')
    stop()
    await w.findAll('.cq-flyout__link')[0]!.trigger('click')
    expect(toasts.map((t) => t.text)).toContain('此版本未配置「使用文档」的地址')
  })

  it('the grid keeps the places of 模板 and 发布到公众号, disabled, until their dialogs exist, so nothing below it moves', async () => {
    show()
    await settle()
    const grid = () => [...document.querySelectorAll('.cq-sidebar__grid button')].map((b) => [b.textContent!.trim(), (b as HTMLButtonElement).disabled])
    const before = grid()
    expect(before).toContainEqual(['模板', true])
    expect(before).toContainEqual(['发布到公众号', true])
    const button = (label: string) => [...document.querySelectorAll<HTMLButtonElement>('.cq-sidebar__grid button')].find((b) => b.textContent!.trim() === label)!
    // Pressed before its dialog exists, a disabled button does nothing (no "not provided" message).
    toasts.splice(0)
    button('模板').click()
    await settle()
    expect(toasts).toEqual([])
    const runs: string[] = []
    const stops = [registerActionHandler('template', () => runs.push('template')), registerActionHandler('wechat:push', () => runs.push('push'))]
    await nextTick()
    expect(grid().map(([label]) => label)).toEqual(before.map(([label]) => label))
    expect(grid()).toContainEqual(['模板', false])
    expect(grid()).toContainEqual(['发布到公众号', false])
    button('模板').click()
    button('发布到公众号').click()
    await settle()
    for (const stop of stops) stop()
    expect(runs).toEqual(['template', 'push'])
  })

  it('the bottom bar keeps AI 生图 in its place, disabled, until its dialog exists, so 帮助 does not move', async () => {
    show()
    await settle()
    const bar = () => [...document.querySelectorAll<HTMLButtonElement>('.cq-sidebar__bottom button')]
    expect(bar().map((b) => [b.textContent!.trim(), b.disabled])).toEqual([['AI 生图', true], ['帮助', false]])
    toasts.splice(0)
    bar()[0]!.click()
    await settle()
    expect(toasts).toEqual([])
    let runs = 0
    const stop = registerActionHandler('ai:image', () => runs++)
    await nextTick()
    expect(bar().map((b) => [b.textContent!.trim(), b.disabled])).toEqual([['AI 生图', false], ['帮助', false]])
    bar()[0]!.click()
    await settle()
    stop()
    expect(runs).toBe(1)
  })

  it.each<[string, ActionName, string, () => HTMLElement | null]>([
    ['工具库 under 更多', 'tools', '工具库', () => flyout()],
  ])('%s shows once its dialog exists and runs it', async (_name, action, label, place) => {
    const w = show()
    await w.get('[data-testid="sidebar-more"]').trigger('click')
    const button = () => [...(place()?.querySelectorAll('button') ?? [])].find((b) => b.textContent?.trim() === label)
    expect(button()).toBeUndefined()
    let runs = 0
    const stop = registerActionHandler(action, () => runs++)
    await nextTick()
    button()!.click()
    await settle()
    stop()
    expect(runs).toBe(1)
  })

  it('its actions leave with it', async () => {
    show().unmount()
    wrapper = null
    runAction('help')
    expect(toasts.map((t) => t.text)).toContain('「帮助」在此版本中尚未提供')
  })
})

describe('update badge', () => {
  const badge = () => document.querySelector('[data-testid="update-badge"]')

  it('shows after the silent check 3 s after mounting finds an update, and opens the update dialog', async () => {
    shell.handlers.set('plugin:updater|check', () => ({ rid: 1, version: '5.1.0', body: '修复' }))
    const w = show()
    await vi.advanceTimersByTimeAsync(2900)
    expect(shell.calls.some((c) => c.cmd === 'plugin:updater|check')).toBe(false)
    await vi.advanceTimersByTimeAsync(200)
    await nextTick()
    expect(badge()).not.toBeNull()
    await w.get('[data-testid="update-badge"]').trigger('click')
    expect(useUpdaterStore().dialogOpen).toBe(true)
  })

  it.each<[string, () => void, boolean, string]>([
    ['the event without detail', () => window.dispatchEvent(new CustomEvent('cq:preview-update-badge')), true, '1'],
    ['the event switching it off', () => window.dispatchEvent(new CustomEvent('cq:preview-update-badge', { detail: { enabled: false } })), false, '0'],
    ['the global function', () => (window as unknown as { cqPreviewUpdateBadge: (b: boolean) => void }).cqPreviewUpdateBadge(true), true, '1'],
  ])('the preview flag follows %s and is stored', async (_name, act, shown, stored) => {
    localStorage.setItem('cq:update-badge-preview', shown ? '0' : '1')
    show()
    await nextTick()
    expect(!!badge()).toBe(!shown)
    act()
    await nextTick()
    expect(!!badge()).toBe(shown)
    expect(localStorage.getItem('cq:update-badge-preview')).toBe(stored)
  })

  it('the global switch goes away with the sidebar', () => {
    show().unmount()
    wrapper = null
    expect('cqPreviewUpdateBadge' in window).toBe(false)
  })
})
