import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import App from './App.vue'
import { storage } from './shell/storage'
import { rootViewRequest, showRootView } from './shell/rootView'

async function settle() {
  for (let i = 0; i < 10; i++) {
    await flushPromises()
    await new Promise((r) => setTimeout(r, 0))
  }
}

beforeEach(() => {
  rootViewRequest.value = null
  localStorage.clear()
  document.documentElement.removeAttribute('style')
})

afterEach(() => vi.restoreAllMocks())

describe('root view', () => {
  it('shows the onboarding until it is completed, then the AI page', async () => {
    const w = mount(App, { attachTo: document.body, global: { plugins: [createPinia()] } })
    await vi.waitFor(() => expect(w.find('[data-view="onboarding"]').exists()).toBe(true), { timeout: 60_000 })
    expect(w.find('[data-view="agent"]').exists()).toBe(false)

    // Welcome, the workspace (outside the shell it goes straight on), the provider put off for later.
    for (const step of ['onboarding-quick-start', 'onboarding-use-folder', 'onboarding-skip']) {
      await vi.waitFor(() => expect(w.find(`[data-testid="${step}"]`).exists()).toBe(true), { timeout: 60_000 })
      await w.find(`[data-testid="${step}"]`).trigger('click')
    }
    await vi.waitFor(() => expect(w.find('[data-stage="done"] .cq-onboarding__done').exists()).toBe(true), { timeout: 60_000 })
    await w.find('.cq-onboarding__start').trigger('click')
    await vi.waitFor(() => expect(localStorage.getItem('cq_onboarding_completed')).toBe('true'))
    expect(w.find('[data-view="onboarding"]').exists()).toBe(false)
    // The page chunks are large (editor, typesetter, agent); a loaded machine takes a while to load them.
    await vi.waitFor(() => expect(w.find('[data-view="agent"]').exists()).toBe(true), { timeout: 80_000 })
    w.unmount()
  }, 120_000)

  it('lands on the AI page at every start, hands over to the editor, and comes back through "AI 创作"', async () => {
    localStorage.setItem('cq_onboarding_completed', 'true')
    const w = mount(App, { attachTo: document.body, global: { plugins: [createPinia()] } })
    await settle()
    await vi.waitFor(() => expect(w.find('[data-view="agent"]').exists()).toBe(true), { timeout: 80_000 })
    expect(w.find('[data-view="editor"]').exists()).toBe(false)
    expect(localStorage.getItem('caldora-last-view')).toBeNull()
    await w.find('[data-view="agent"] .cq-creation-page__to-editor').trigger('click')
    await vi.waitFor(() => expect(w.find('[data-view="editor"]').exists()).toBe(true), { timeout: 80_000 })
    // The view last used is kept for the next start, which fetches its modules early.
    expect(localStorage.getItem('caldora-last-view')).toBe('editor')
    // Kept alive, hidden: the conversation is still there when the editor shows it again.
    expect(w.find('[data-view="agent"]').exists()).toBe(false)
    expect(document.title).toBe('Caldora')

    const { runAction } = await import('./editor/actions/runner')
    await vi.waitFor(() => expect(runAction('ai:creation')).toBe(true))
    await vi.waitFor(() => expect(w.find('[data-view="agent"]').exists()).toBe(true), { timeout: 80_000 })
    expect(w.find('[data-view="editor"]').exists()).toBe(false)
    expect(localStorage.getItem('caldora-last-view')).toBe('agent')

    // A document handed to the application asks for the editor.
    showRootView('editor')
    await vi.waitFor(() => expect(w.find('[data-view="editor"]').exists()).toBe(true), { timeout: 80_000 })
    w.unmount()
  }, 120_000)

  it('an editor window opened with newFile starts on the editor, and "AI 创作" still reaches the AI page', async () => {
    localStorage.setItem('cq_onboarding_completed', 'true')
    window.history.replaceState(null, '', '/?newFile=true&sid=editor-1734400000000')
    try {
      const w = mount(App, { attachTo: document.body, global: { plugins: [createPinia()] } })
      await vi.waitFor(() => expect(w.find('[data-view="editor"]').exists()).toBe(true), { timeout: 80_000 })
      expect(w.find('[data-view="agent"]').exists()).toBe(false)
      const { runAction } = await import('./editor/actions/runner')
      await vi.waitFor(() => expect(runAction('ai:creation')).toBe(true))
      await vi.waitFor(() => expect(w.find('[data-view="agent"]').exists()).toBe(true), { timeout: 80_000 })
      w.unmount()
    } finally {
      window.history.replaceState(null, '', '/')
    }
  }, 120_000)

  it('a main window handed documents starts on the editor, not the AI page, and a reload lands as usual', async () => {
    localStorage.setItem('cq_onboarding_completed', 'true')
    window.history.replaceState(null, '', '/?documents=pending')
    try {
      const w = mount(App, { attachTo: document.body, global: { plugins: [createPinia()] } })
      await vi.waitFor(() => expect(w.find('[data-view="editor"]').exists()).toBe(true), { timeout: 80_000 })
      expect(w.find('[data-view="agent"]').exists()).toBe(false)
      expect(window.location.pathname + window.location.search).toBe('/')
      w.unmount()
    } finally {
      window.history.replaceState(null, '', '/')
    }
  }, 120_000)

  it('a request for the editor made before the root view exists is not lost', async () => {
    localStorage.setItem('cq_onboarding_completed', 'true')
    showRootView('editor')
    const w = mount(App, { attachTo: document.body, global: { plugins: [createPinia()] } })
    await vi.waitFor(() => expect(w.find('[data-view="editor"]').exists()).toBe(true), { timeout: 80_000 })
    expect(w.find('[data-view="agent"]').exists()).toBe(false)
    w.unmount()
  }, 120_000)

  // Background services wait for this; a view that has only started loading is not shown yet.
  it.each([
    ['the onboarding', null, 'onboarding'],
    ['the AI page', 'true', 'agent'],
  ])('marks the first view shown once %s has mounted', async (_name, completed, view) => {
    if (completed) localStorage.setItem('cq_onboarding_completed', completed)
    vi.resetModules()
    const { default: FreshApp } = await import('./App.vue')
    const { firstViewShown } = await import('./shell/rootView')
    let shownWith: boolean | null = null
    void firstViewShown.then(() => (shownWith = !!document.querySelector(`[data-view="${view}"]`)))
    const w = mount(FreshApp, { attachTo: document.body, global: { plugins: [createPinia()] } })
    await vi.waitFor(() => expect(shownWith).toBe(true), { timeout: 80_000 })
    w.unmount()
  }, 120_000)

  it('skips the onboarding when local storage cannot be read', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const w = mount(App, { attachTo: document.body, global: { plugins: [createPinia()] } })
    await settle()
    expect(w.find('[data-view="onboarding"]').exists()).toBe(false)
    w.unmount()
  })

  it('turns the appearance settings into variables and follows their changes', async () => {
    localStorage.setItem('cq_onboarding_completed', 'true')
    localStorage.setItem('MD__editorFontSize', '15')
    const root = document.documentElement
    root.style.setProperty('--primary', '#000')
    const w = mount(App, { attachTo: document.body, global: { plugins: [createPinia()] } })
    await settle()
    expect(root.style.getPropertyValue('--cq-editor-font-size')).toBe('15px')
    expect(root.style.getPropertyValue('--primary')).toBe('')

    await storage.set('MD__editorCaretColor', '#ff0000')
    root.style.setProperty('--primary', '#111')
    await storage.set('MD__appPrimaryColor', '#0F4C81')
    await settle()
    expect(root.style.getPropertyValue('--cq-editor-caret-color')).toBe('rgb(255, 0, 0)')
    expect(root.style.getPropertyValue('--primary')).toBe('')
    w.unmount()
  })
})
