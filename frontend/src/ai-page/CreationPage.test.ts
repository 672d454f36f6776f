import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { SESSIONS_STORAGE_KEY } from '../agent/tools/sessions'
import CreationPage from './CreationPage.vue'

beforeEach(() => localStorage.clear())
vi.spyOn(console, 'warn').mockImplementation(() => {})

describe('creation page', () => {
  it('shows a turn cut off by an earlier page as failed, and hands over to the editor', async () => {
    localStorage.setItem(
      SESSIONS_STORAGE_KEY,
      JSON.stringify([
        {
          id: 's1', title: '旧会话', status: 'running', createdAt: 1, updatedAt: Date.now(), model: 'm',
          messages: [
            { id: 'u1', role: 'user', content: '写点什么 https://a.cn/x。', status: 'ready', createdAt: 1 },
            { id: 'a1', role: 'assistant', content: '', status: 'thinking', createdAt: 2, prompt: '写点什么' },
          ],
        },
      ]),
    )
    const w = mount(CreationPage, { attachTo: document.body, global: { plugins: [createPinia()] } })
    await flushPromises()
    expect(w.find('.cq-session.is-active .cq-session__meta').text()).toMatch(/^Failed/)
    const a1 = w.find('[data-message-id="a1"]')
    expect(a1.attributes('data-status')).toBe('error')
    expect(a1.text()).toContain('会话已中断，请重试。')
    expect(a1.find('.cq-retry').exists()).toBe(true)
    // the user's link stops before the Chinese full stop
    expect(w.find('[data-message-id="u1"] a').attributes('data-href')).toBe('https://a.cn/x')
    await w.find('.cq-creation-page__to-editor').trigger('click')
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })
})
