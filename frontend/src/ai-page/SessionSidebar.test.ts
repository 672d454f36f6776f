// The AI page's first frame is the composer and the way back to the editor: the session list and
// the settings entry render after it, so that the writer's first key does not wait for them.

import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import type { AgentSession } from '../agent/tools/sessions'
import SessionSidebar from './SessionSidebar.vue'

const sessions = [{ id: 's1', title: '旧会话', status: 'completed', createdAt: 1, updatedAt: Date.now(), model: 'm', messages: [] }] as unknown as AgentSession[]

describe('the session sidebar', () => {
  it('renders the way back and 新建对话 at once, the session list and 设置 after the first frame', async () => {
    const w = mount(SessionSidebar, { props: { sessions, activeId: 's1', projectName: null }, attachTo: document.body, global: { plugins: [createPinia()] } })
    const shown = () => ({
      back: w.find('.cq-creation-page__to-editor').exists(),
      create: w.find('.cq-sidebar__new').exists(),
      list: w.find('[data-session-id="s1"]').exists(),
      settings: w.find('.cq-sidebar__settings').exists(),
    })
    expect(shown()).toEqual({ back: true, create: true, list: false, settings: false })
    await vi.waitFor(() => expect(shown()).toEqual({ back: true, create: true, list: true, settings: true }))
    await w.find('[data-session-id="s1"]').trigger('click')
    await w.find('.cq-sidebar__settings').trigger('click')
    expect([w.emitted('select'), w.emitted('settings')]).toEqual([[['s1']], [[]]])
    w.unmount()
  })

  it('renders again only the items a switch of the active session changes, and an item being renamed as it is typed', async () => {
    // Each item's menu, counted as it renders; like Naive's, it takes its handler as a prop.
    let renders = 0
    const Menu = defineComponent({
      name: 'Dropdown',
      props: { options: Array, onSelect: Function },
      setup(_, { slots }) {
        return () => (renders++, h('div', { class: 'menu' }, slots.default?.()))
      },
    })
    // Spread over days, so that they fall into several groups.
    const many = Array.from({ length: 12 }, (_, i) => ({ ...sessions[0]!, id: `s${i}`, title: `会话 ${i}`, updatedAt: Date.now() - i * 3 * 86_400_000 }))
    const w = mount(SessionSidebar, { props: { sessions: many, activeId: 's0', projectName: null }, attachTo: document.body, global: { plugins: [createPinia()], stubs: { DeferredDropdown: Menu } } })
    await vi.waitFor(() => expect(w.findAll('.cq-session')).toHaveLength(12))
    const menus = w.findAllComponents(Menu)
    expect(menus).toHaveLength(12)
    renders = 0
    await w.setProps({ activeId: 's5' })
    expect(w.findAll('.cq-session.is-active').map((e) => e.attributes('data-session-id'))).toEqual(['s5'])
    expect(renders).toBeLessThanOrEqual(2)

    const select = menus[3]!.props('onSelect') as (key: string) => void
    select('rename')
    await vi.waitFor(() => expect(w.find('[data-session-id="s3"] input').exists()).toBe(true))
    const input = w.find<HTMLInputElement>('[data-session-id="s3"] input')
    expect(input.element.value).toBe('会话 3')
    await input.setValue('新的标题')
    expect(w.find<HTMLInputElement>('[data-session-id="s3"] input').element.value).toBe('新的标题')
    await input.trigger('keydown', { key: 'Enter' })
    expect(w.emitted('rename')).toEqual([['s3', '新的标题']])
    expect(w.find('[data-session-id="s3"] .cq-session__title').exists()).toBe(true)

    // Escape gives the rename up, and the blur that follows renames nothing.
    const selectOf4 = w.findAllComponents(Menu)[4]!.props('onSelect') as (key: string) => void
    selectOf4('rename')
    await vi.waitFor(() => expect(w.find('[data-session-id="s4"] input').exists()).toBe(true))
    await w.find('[data-session-id="s4"] input').setValue('不要这个')
    const field = w.find('[data-session-id="s4"] input').element
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    field.dispatchEvent(new FocusEvent('blur'))
    await vi.waitFor(() => expect(w.find('[data-session-id="s4"] .cq-session__title').text()).toBe('会话 4'))
    expect(w.emitted('rename')).toEqual([['s3', '新的标题']])
    w.unmount()
  })
})
