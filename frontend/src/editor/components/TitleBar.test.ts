import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, expect, it } from 'vitest'
import { registerActionHandler } from '../actions/runner'
import { TITLEBAR_AI_EVENT } from '../actions/agentBridge'
import TitleBar from './TitleBar.vue'

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => (document.body.innerHTML = ''))

it('"AI 创作" opens the AI creation page and the layout split button asks for each layout and the titles', async () => {
  const opened: string[] = []
  const off = registerActionHandler('ai:creation', () => void opened.push('ai:creation'))
  const actions: string[] = []
  const listen = (e: Event) => actions.push((e as CustomEvent<{ action: string }>).detail.action)
  window.addEventListener(TITLEBAR_AI_EVENT, listen)
  try {
    const w = mount(TitleBar, { attachTo: document.body })
    await w.find('[data-testid=titlebar-ai-creation]').trigger('click')
    expect(opened).toEqual(['ai:creation'])
    await w.find('[data-testid=titlebar-ai-layout] button').trigger('click')
    for (const label of ['基础排版', '极简排版', '标题推荐']) {
      await w.find('[data-testid=titlebar-ai-layout-menu]').trigger('click')
      await flushPromises()
      const item = [...document.querySelectorAll('.n-dropdown-option')].find((o) => o.textContent?.trim() === label) as HTMLElement
      expect(item, label).toBeTruthy()
      item.querySelector<HTMLElement>('.n-dropdown-option-body')!.click()
      await flushPromises()
    }
    expect(actions).toEqual(['convertSmart', 'convertSimple', 'convertMinimal', 'title'])
    w.unmount()
  } finally {
    off()
    window.removeEventListener(TITLEBAR_AI_EVENT, listen)
  }
})

it('keeps 发布到公众号 in its place before publishing is set up, so the buttons beside it do not move under the pointer', async () => {
  const requested: string[] = []
  const listen = () => requested.push('publish')
  window.addEventListener('cq:open-wechat-push', listen)
  try {
    const w = mount(TitleBar, { attachTo: document.body })
    const labels = () => w.findAll('.cq-titlebar__actions > button, .cq-titlebar__actions > span').map((b) => b.attributes('data-testid'))
    const before = labels()
    const push = () => w.find('[data-testid=titlebar-wechat-push]')
    expect(push().exists()).toBe(true)
    expect(push().attributes('disabled')).toBeDefined()
    await push().trigger('click')
    expect(requested).toEqual([])

    const off = registerActionHandler('wechat:push', () => {})
    await flushPromises()
    expect(labels()).toEqual(before)
    expect(push().attributes('disabled')).toBeUndefined()
    await push().trigger('click')
    expect(requested).toEqual(['publish'])
    off()
    w.unmount()
  } finally {
    window.removeEventListener('cq:open-wechat-push', listen)
  }
})
