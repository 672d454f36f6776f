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
