import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, expect, it } from 'vitest'
import { visualPromptConfigManager } from '../../agent/editorAi'
import { DEFAULT_LAYOUT_OPTIONS, VISUAL_PROMPT_CONFIG_KEY } from '../../agent/editorAiLayout'
import VisualPromptConfigDialog from './VisualPromptConfigDialog.vue'
import { LAYOUT_SWITCH_GROUPS } from './layoutPromptFields'

beforeEach(() => {
  localStorage.clear()
  visualPromptConfigManager().resetConfig('convertSmart')
  visualPromptConfigManager().resetConfig('convertSimple')
  visualPromptConfigManager().resetConfig('convertMinimal')
})
afterEach(() => (document.body.innerHTML = ''))

const stored = () => JSON.parse(localStorage.getItem(VISUAL_PROMPT_CONFIG_KEY) ?? '{}')
const toggle = async (key: string) => {
  document.querySelector<HTMLElement>(`[data-switch="${key}"]`)!.click()
  await flushPromises()
}
const tab = async (label: string) => {
  ;[...document.querySelectorAll<HTMLElement>('.n-tabs-tab')].find((t) => t.textContent?.trim() === label)!.click()
  await flushPromises()
}

it('shows the seven groups of switches the layouts have', async () => {
  const w = mount(VisualPromptConfigDialog, { attachTo: document.body, props: { show: true } })
  await flushPromises()
  const groups = [...document.querySelectorAll('[data-group]')].map((g) => g.getAttribute('data-group'))
  expect(groups).toEqual(LAYOUT_SWITCH_GROUPS.map((g) => g.title))
  expect(groups).toHaveLength(7)
  expect(document.querySelectorAll('[data-switch]')).toHaveLength(26)
  w.unmount()
})

it('keeps each mode its own set: a tab switch stores the edited set, 保存配置 the current one, and 恢复当前模式默认值 resets it', async () => {
  const w = mount(VisualPromptConfigDialog, { attachTo: document.body, props: { show: true } })
  await flushPromises()
  await toggle('emphasis.useBoldItalic')
  await tab('基础排版')
  expect(stored().convertSmart.emphasis.useBoldItalic).toBe(true)
  await toggle('other.useTables')
  expect(stored().convertSimple.other.useTables).toBe(false)
  document.querySelector<HTMLElement>('[data-testid=layout-prompt-save]')!.click()
  await flushPromises()
  expect(stored().convertSimple.other.useTables).toBe(true)
  expect(w.emitted('update:show')).toEqual([[false]])
  expect(visualPromptConfigManager().generatePrompt('convertSimple')).not.toBe('')

  await w.setProps({ show: false })
  await w.setProps({ show: true })
  await tab('基础排版')
  document.querySelector<HTMLElement>('[data-testid=layout-prompt-reset]')!.click()
  await flushPromises()
  expect(stored().convertSimple).toEqual(DEFAULT_LAYOUT_OPTIONS.convertSimple)
  expect(stored().convertSmart.emphasis.useBoldItalic).toBe(true)
  w.unmount()
})
