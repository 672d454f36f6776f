import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { defineComponent, h, type Component } from 'vue'
import { installFakeShell, type FakeShell } from '../shell/testShell'
import { contributionsAt, loadContributions, loadedViews, registerContribution, type Place } from './contributions'
import LeftSidebar from './components/LeftSidebar.vue'
import TitleBar from './components/TitleBar.vue'

const stand = (testid: string): Component => defineComponent({ render: () => h('button', { 'data-testid': testid }, testid) })
const loader = (view: Component) => () => Promise.resolve({ default: view })
const undo: (() => void)[] = []
const register: typeof registerContribution = (place, entry) => {
  const off = registerContribution(place, entry)
  undo.push(off)
  return off
}

let shell: FakeShell
beforeEach(() => {
  setActivePinia(createPinia())
  shell = installFakeShell()
  shell.handlers.set('plugin:app|version', () => '5.0.1')
  shell.handlers.set('plugin:updater|check', () => null)
})
afterEach(() => {
  undo.splice(0).forEach((off) => off())
  shell.uninstall()
  document.body.innerHTML = ''
})

describe('the contribution registry', () => {
  it('keeps the order of registration, replaces an id and forgets what unregisters', async () => {
    const [a, b, c] = [stand('a'), stand('b'), stand('c')]
    register('pageHosts', { id: 'a', load: loader(stand('old a')) })
    const offB = register('pageHosts', { id: 'b', load: loader(b) })
    register('pageHosts', { id: 'c', load: loader(c) })
    register('pageHosts', { id: 'a', load: loader(a) })
    expect(contributionsAt('pageHosts').map((e) => e.id)).toEqual(['b', 'c', 'a'])
    // Nothing shows before it has loaded.
    expect(loadedViews('pageHosts')).toEqual([])
    await loadContributions('pageHosts')
    expect(loadedViews('pageHosts').map((e) => e.view)).toEqual([b, c, a])
    offB()
    expect(loadedViews('pageHosts').map((e) => e.id)).toEqual(['c', 'a'])
    expect(contributionsAt('sidebarButtons')).toEqual([])
  })

  it('loads a part once and rejects when one fails to load', async () => {
    let loads = 0
    register('sidebarHosts', { id: 'counted', load: () => (loads++, Promise.resolve({ default: stand('x') })) })
    await loadContributions('sidebarHosts')
    await loadContributions('sidebarHosts')
    expect(loads).toBe(1)
    register('sidebarHosts', { id: 'broken', load: () => Promise.reject(new Error('chunk missing')) })
    await expect(loadContributions('sidebarHosts')).rejects.toThrow('chunk missing')
    expect(loadedViews('sidebarHosts').map((e) => e.id)).toEqual(['counted'])
  })
})

describe('the page shows what the features register', () => {
  it.each<[Place, Component, string, (root: Element) => string[]]>([
    // In the sidebar's grid after "指令" and before "更多"; its hosts at the end of the sidebar.
    ['sidebarButtons', LeftSidebar, 'feature-button', (root) => [...root.querySelectorAll('.cq-sidebar__grid > button')].map((b) => b.textContent!.trim())],
    ['sidebarHosts', LeftSidebar, 'feature-host', (root) => [...root.querySelectorAll('aside > button')].map((b) => b.textContent!.trim())],
    // In the title bar before the theme panel's button.
    ['titleBarButtons', TitleBar, 'feature-button', (root) => [...root.querySelectorAll('.cq-titlebar__actions > button')].map((b) => b.textContent!.trim())],
  ])('%s', async (place, view, testid, labels) => {
    const w = mount(view, { attachTo: document.body })
    const before = labels(w.element)
    expect(before).not.toContain(testid)
    register(place, { id: 'feature', load: loader(stand(testid)) })
    await loadContributions(place)
    await w.vm.$nextTick()
    const after = labels(w.element)
    const afterPalette = before.indexOf('指令') + 1
    if (place === 'sidebarButtons') expect(after).toEqual([...before.slice(0, afterPalette), testid, ...before.slice(afterPalette)])
    else if (place === 'titleBarButtons') expect(after.slice(-2)).toEqual([testid, '展开主题面板'])
    else expect(after).toEqual([...before, testid])
    w.unmount()
  })
})
