import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { memoryTurnService } from '../agent/memory/turnService'
import { SESSIONS_STORAGE_KEY } from '../agent/tools/sessions'
import CreationPage from './CreationPage.vue'

beforeEach(() => localStorage.clear())
afterEach(() => vi.unstubAllGlobals())
vi.spyOn(console, 'warn').mockImplementation(() => {})

describe('creation page', () => {
  it('recovers the memory of recent sessions when it mounts and flushes waiting turns when it goes', async () => {
    const stored = [{ id: 's1', title: 't', status: 'completed', createdAt: 1, updatedAt: Date.now(), model: 'm', messages: [] }]
    localStorage.setItem(SESSIONS_STORAGE_KEY, JSON.stringify(stored))
    localStorage.setItem('creation_agent_selected_model', 'deepseek-v4-pro')
    const recover = vi.spyOn(memoryTurnService, 'recoverSessions').mockResolvedValue()
    const flush = vi.spyOn(memoryTurnService, 'flushSession').mockResolvedValue()
    vi.spyOn(memoryTurnService, 'pendingSessions').mockReturnValue(['s1', 's2'])
    try {
      const w = mount(CreationPage, { attachTo: document.body, global: { plugins: [createPinia()] } })
      await flushPromises()
      expect(recover).toHaveBeenCalledTimes(1)
      const [{ model, sessions }] = recover.mock.calls[0]!
      expect([model, sessions.map((s) => s.id)]).toEqual(['deepseek-v4-pro', ['s1']])
      expect(flush).not.toHaveBeenCalled()
      w.unmount()
      expect(flush.mock.calls.map((c) => c[0])).toEqual(['s1', 's2'])
    } finally {
      vi.restoreAllMocks()
      vi.spyOn(console, 'warn').mockImplementation(() => {})
    }
  })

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
    // The session list renders after the page's first frame.
    await vi.waitFor(() => expect(w.find('.cq-session.is-active .cq-session__meta').text()).toMatch(/^失败/))
    const a1 = w.find('[data-message-id="a1"]')
    expect(a1.attributes('data-status')).toBe('error')
    // The reply view loads with the first message shown.
    await vi.waitFor(() => expect(a1.text()).toContain('会话已中断，请重试。'))
    expect(a1.find('.cq-retry').exists()).toBe(true)
    // the user's link stops before the Chinese full stop
    expect(w.find('[data-message-id="u1"] a').attributes('data-href')).toBe('https://a.cn/x')
    await w.find('.cq-creation-page__to-editor').trigger('click')
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })

  it('publishes the height of the composer area, and the conversation at its bottom stays there as the area changes', async () => {
    const observed = new Map<Element, ResizeObserverCallback>()
    vi.stubGlobal('ResizeObserver', class {
      constructor(private readonly callback: ResizeObserverCallback) {}
      observe(el: Element) { observed.set(el, this.callback) }
      unobserve() {}
      disconnect() {}
    })
    const frames: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb))
    const runFrames = () => {
      let n = 0
      for (; frames.length; n++) frames.splice(0).forEach((cb) => cb(0))
      return n
    }
    const w = mount(CreationPage, { attachTo: document.body, global: { plugins: [createPinia()] } })
    await flushPromises()
    const published = () => (w.find('.cq-creation-page').element as HTMLElement).style.getPropertyValue('--agent-prompt-input-height')
    expect(published()).toBe('156px')

    // The list (400 px high) takes its bottom padding from the published height.
    const list = w.find('.cq-conversation__list').element as HTMLElement
    let top = 0
    Object.defineProperties(list, {
      clientHeight: { get: () => 400 },
      scrollHeight: { get: () => 800 + parseInt(published(), 10) },
      scrollTop: { get: () => top, set: (v: number) => { top = v } },
    })
    runFrames()
    expect(top).toBe(556)

    const area = w.find('.cq-prompt-group').element
    expect(observed.has(area)).toBe(true)
    for (const [measured, shown] of [[212.3, '213px'], [90, '128px'], [128, '128px'], [300, '300px']] as const) {
      observed.get(area)!([{ target: area, borderBoxSize: [{ blockSize: measured, inlineSize: 800 }] } as unknown as ResizeObserverEntry], {} as ResizeObserver)
      await flushPromises()
      expect(published(), String(measured)).toBe(shown)
      runFrames()
      expect(top, String(measured)).toBe(400 + parseInt(shown, 10))
    }
    w.unmount()
  })
})
