import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { provideSettingsSections } from '../../shell/settings/sections'
import AgentSettingsDialog from './AgentSettingsDialog.vue'

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => (document.body.innerHTML = ''))

const active = () => document.querySelector('.cq-agent-settings nav button.is-active')?.getAttribute('data-settings-category')

describe('agent settings dialog', () => {
  it('lists the agent categories first, in order', async () => {
    const w = mount(AgentSettingsDialog, { attachTo: document.body, props: { show: true, category: 'creation' } })
    await flushPromises()
    const ids = Array.from(document.querySelectorAll('.cq-agent-settings nav button'), (b) => b.getAttribute('data-settings-category'))
    expect(ids.slice(0, 10)).toEqual(['creation', 'tools', 'channels', 'mcp', 'skills', 'context', 'proactive', 'memory', 'model', 'quality'])
    expect(ids.slice(10).every((id) => id!.startsWith('editor-settings:'))).toBe(true)
    w.unmount()
  })

  it('gives the account and image-generation categories their line in the list', async () => {
    const view = async () => ({ default: { render: () => null } })
    provideSettingsSections({ wechat: view, 'ai-image': view })
    const w = mount(AgentSettingsDialog, { attachTo: document.body, props: { show: true, category: 'creation' } })
    await flushPromises()
    const line = (id: string) => document.querySelector(`[data-settings-category="${id}"] .cq-agent-settings__desc`)?.textContent
    expect([line('editor-settings:wechat'), line('editor-settings:ai-image'), line('creation')]).toEqual(['统一公众号 AppID / AppSecret', 'AI 图像生成配置', undefined])
    w.unmount()
  })

  it.each([
    ['memory', 'memory'],
    ['editor-settings:about', 'editor-settings:about'],
    ['unknown', 'creation'],
    ['constructor', 'creation'],
  ])('opened on %j shows %j', async (category, shown) => {
    const w = mount(AgentSettingsDialog, { attachTo: document.body, props: { show: true, category } })
    await flushPromises()
    expect(active()).toBe(shown)
    w.unmount()
  })
})
