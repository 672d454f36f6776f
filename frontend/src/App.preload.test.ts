// The editor's modules are preloaded for the way from the AI page to the editor, but only once the
// first view has been drawn: loaded beside the AI page's, they would hold up its first frame.

import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { defineComponent, h } from 'vue'

let showAgent: (module: { default: unknown }) => void = () => {}
const loadEditorViewInTasks = vi.fn(() => new Promise(() => {}))
// The background preload runs the editor's modules in steps (rootViews.ts).
const preloadEditorView = vi.fn(() => new Promise(() => {}))
vi.mock('./rootViews', () => ({
  loadAgentView: () => new Promise((resolve) => (showAgent = resolve)),
  loadEditorViewInTasks,
  preloadEditorView,
}))

afterEach(() => localStorage.clear())

describe('the editor preload', () => {
  it('waits until the AI page has been drawn', async () => {
    localStorage.setItem('cq_onboarding_completed', 'true')
    const { default: App } = await import('./App.vue')
    const w = mount(App, { attachTo: document.body, global: { plugins: [createPinia()] } })
    for (let i = 0; i < 5; i++) {
      await flushPromises()
      await new Promise((r) => setTimeout(r, 20))
    }
    expect(preloadEditorView).not.toHaveBeenCalled()
    showAgent({ default: defineComponent({ render: () => h('div', { 'data-view': 'agent' }) }) })
    await vi.waitFor(() => expect(w.find('[data-view="agent"]').exists()).toBe(true))
    await vi.waitFor(() => expect(preloadEditorView).toHaveBeenCalledTimes(1), { timeout: 5000 })
    expect(loadEditorViewInTasks).not.toHaveBeenCalled()
    w.unmount()
  })
})
