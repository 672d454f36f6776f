import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { toasts } from '../../shell/toast'
import { hasActionHandler, runAction } from '../../editor/actions/runner'
import { useUIStore } from '../../editor/stores/ui'
import InfographicHost from './InfographicHost.vue'

let wrapper: VueWrapper | null = null
beforeEach(() => {
  setActivePinia(createPinia())
  toasts.splice(0)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.replaceChildren()
})

const until = async (check: () => boolean) => {
  while (!check()) await new Promise((r) => setTimeout(r, 5))
}

describe('工具库', () => {
  it('is an action only while the host is mounted; it opens the tools dialog, whose entry opens the infographic dialog', async () => {
    expect(hasActionHandler('tools')).toBe(false)
    wrapper = mount(InfographicHost, { attachTo: document.body })
    const ui = useUIStore()
    expect(hasActionHandler('tools')).toBe(true)
    runAction('tools')
    await flushPromises()
    await until(() => document.querySelector('[data-testid="tools-dialog"]') !== null)
    const dialog = document.querySelector('[data-testid="tools-dialog"]') as HTMLElement
    for (const words of ['工具库', '常用工具合集', '信息图生成', '通过 AI 生成信息图并实时渲染预览', '关闭']) expect(dialog.textContent).toContain(words)
    ;(document.querySelector('[data-testid="tools-infographic"]') as HTMLElement).click()
    await flushPromises()
    expect(ui.isShowToolsDialog).toBe(false)
    expect(ui.isShowInfographicDialog).toBe(true)
    await until(() => document.querySelector('[data-testid="infographic-dialog"]') !== null)
    expect(toasts.map((t) => t.text)).not.toContain('「工具库」在此版本中尚未提供')
    wrapper.unmount()
    wrapper = null
    expect(hasActionHandler('tools')).toBe(false)
  })
})
