// The AI page's first frame is the composer and the way back to the editor: the session list and
// the settings entry render after it, so that the writer's first key does not wait for them.

import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { describe, expect, it, vi } from 'vitest'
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
})
