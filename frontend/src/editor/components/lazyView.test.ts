import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, reactive, type Component } from 'vue'
import { toasts } from '../../shell/toast'
import { lazyView, openedOnce, preloadWhenIdle } from './lazyView'
import { useEditorStore } from '../stores/editor'

const state = reactive({ open: false, text: '' })
const Dialog = defineComponent({ render: () => (state.open ? h('div', { 'data-testid': 'dialog' }, state.text) : null) })

function deferred() {
  let resolve!: (view: Component) => void
  let reject!: (error: Error) => void
  const promise = new Promise<Component>((ok, fail) => ((resolve = ok), (reject = fail)))
  return { promise, resolve, reject }
}

// Dialogs stay once opened; panels come and go with their flag.
function host(load: () => Promise<Component>, stays = true) {
  const View = lazyView('模板管理', load)
  return mount(
    defineComponent({
      setup() {
        const opened = openedOnce(() => state.open)
        return () => ((stays ? opened.value : state.open) ? h(View) : null)
      },
    }),
  )
}

beforeEach(() => {
  setActivePinia(createPinia())
  toasts.splice(0)
  Object.assign(state, { open: false, text: '' })
})

describe('views loaded on first use', () => {
  it('loads nothing until the first opening, shows a request made while loading, and stays after closing', async () => {
    const code = deferred()
    const load = vi.fn(() => code.promise)
    const wrapper = host(load)
    await flushPromises()
    expect(load).not.toHaveBeenCalled()
    Object.assign(state, { open: true, text: '周报' })
    await flushPromises()
    expect(load).toHaveBeenCalledTimes(1)
    code.resolve(Dialog)
    await vi.waitFor(() => expect(wrapper.find('[data-testid="dialog"]').text()).toBe('周报'))
    state.open = false
    await flushPromises()
    state.open = true
    await flushPromises()
    expect(wrapper.find('[data-testid="dialog"]').exists()).toBe(true)
    expect(load).toHaveBeenCalledTimes(1)
    expect(toasts).toEqual([])
  })

  it('tells the writer which view failed to load, and loads it at its next opening', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const load = vi.fn<() => Promise<Component>>().mockRejectedValueOnce(new Error('chunk missing')).mockResolvedValue(Dialog)
    const wrapper = host(load, false)
    Object.assign(state, { open: true, text: '周报' })
    await vi.waitFor(() => expect(toasts.map((t) => `${t.type}: ${t.text}`)).toEqual(['error: 模板管理加载失败：chunk missing']))
    expect(wrapper.find('[data-testid="dialog"]').exists()).toBe(false)
    state.open = false
    await flushPromises()
    state.open = true
    await vi.waitFor(() => expect(wrapper.find('[data-testid="dialog"]').text()).toBe('周报'))
    vi.restoreAllMocks()
  })

  it('fetches a preloaded view once the editor shows a document, not before', async () => {
    const load = vi.fn(() => Promise.resolve(Dialog))
    preloadWhenIdle(load)
    await flushPromises()
    expect(load).not.toHaveBeenCalled()
    const parent = document.createElement('div')
    const { EditorView } = await import('@codemirror/view')
    const view = new EditorView({ parent })
    useEditorStore().setEditorView(view)
    await vi.waitFor(() => expect(load).toHaveBeenCalledTimes(1), { timeout: 20_000 })
    view.destroy()
  })
})
