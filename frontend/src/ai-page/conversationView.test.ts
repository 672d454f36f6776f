import { mount } from '@vue/test-utils'
import { NButton, NPopover } from 'naive-ui'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { AgentMessage } from '../agent/tools/sessions'
import { toasts } from '../shell/toast'
import ConversationView from './ConversationView.vue'
import { getProactiveSettings } from './proactive/start'

const message = (over: Partial<AgentMessage>): AgentMessage =>
  ({ id: 'm1', role: 'assistant', content: '正文', status: 'ready', createdAt: 1, ...over }) as AgentMessage

const view = (messages: AgentMessage[]) =>
  mount(ConversationView, { props: { sessionId: 's', messages, run: null, showToolDetails: false, activeArtifactMessageId: null } })

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  toasts.splice(0)
})

describe('conversation view', () => {
  it('mutes the kind of signal that raised a proactive message', async () => {
    const w = view([message({ isProactive: true, transparencyHint: '你已经写了很久', triggerSignals: [{ source: 'time', type: 'long_session' }, { source: 'editor', type: 'idle' }] })])
    expect(w.find('.cq-proactive').text()).toContain('你已经写了很久')
    await w.find('[data-action="mute-proactive"]').trigger('click')
    await vi.waitFor(() => expect(toasts.map((t) => t.text)).toContain('已关闭这类主动提醒'))
    expect(getProactiveSettings().mutedTypes).toEqual({ 'time:long_session': true })
    expect(view([message({ isProactive: true })]).find('[data-action="mute-proactive"]').exists()).toBe(false)
  })

  it('lists the review issues by severity and shows the previous version while it is revised', async () => {
    const w = view([message({
      content: '',
      status: 'thinking',
      reviewResult: { approved: false, issues: [{ type: 'fact', severity: 'error', description: '数据过时' }, { type: 'style', severity: 'minor', description: '句子太长' }] },
      reviewRevisionActive: true,
      reviewRevisionContent: '上一版正文',
    })])
    expect(w.find('.cq-review').text()).toContain('审校打回')
    expect(w.findAll('.cq-review__issues li').map((li) => li.text().replace(/\s+/g, ' '))).toEqual(['错误 数据过时', '警告 句子太长'])
    expect(w.find('[data-testid="review-revision"] summary').text()).toBe('正在根据审校意见修改')
    // The reply view loads with the first message shown.
    await vi.waitFor(() => expect(w.find('[data-testid="review-revision"]').text()).toContain('上一版正文'))
  })

  it('gives each message plain action buttons, and makes the usage popover of 更多 only when it is asked for', async () => {
    const copied: string[] = []
    const w = mount(ConversationView, {
      attachTo: document.body,
      props: {
        sessionId: 's', run: null, showToolDetails: false, activeArtifactMessageId: null,
        messages: [message({ id: 'u1', role: 'user', content: '写一段' }), message({ id: 'a1', content: '正文', usage: { inputTokens: 1200, outputTokens: 30 } })],
      },
      attrs: { onCopyMessageContent: (text: string) => copied.push(text) },
    })
    const actions = (id: string) => w.findAll(`[data-message-id="${id}"] .cq-message__actions button`)
    expect(actions('u1').map((b) => b.text())).toEqual(['编辑', '复制'])
    expect(actions('a1').map((b) => b.text())).toEqual(['复制', '重试', '更多'])
    expect(w.findAllComponents(NButton)).toHaveLength(0)
    expect(w.findComponent(NPopover).exists()).toBe(false)
    await actions('a1')[0]!.trigger('click')
    expect(copied).toEqual(['正文'])

    await actions('a1')[2]!.trigger('click')
    // The popover's code loads on the first click.
    await vi.waitFor(() => expect(document.querySelector('.cq-usage')?.textContent).toContain('输入 Token：1,200'), { timeout: 20_000 })
    ;(Array.from(document.querySelectorAll('.cq-usage button')).find((b) => b.textContent === '复制为 Markdown') as HTMLElement).click()
    expect(copied).toEqual(['正文', '正文'])
    await w.setProps({ run: { messageId: 'x' } as never })
    expect(w.find('[data-message-id="a1"] .cq-retry').attributes('disabled')).toBeDefined()
    w.unmount()
  })

  it('shows the text of a turn that ends while it is in the page at once, not a frame later', async () => {
    vi.stubGlobal('requestAnimationFrame', () => 0)
    const user = message({ id: 'u1', role: 'user', content: '写一段开场白' })
    const w = view([user, message({ id: 'a1', content: '', status: 'thinking' })])
    await vi.waitFor(() => expect(w.find('[data-message-id="u1"] .cq-message-text').text()).toBe('写一段开场白'))
    expect(w.find('[data-message-id="a1"] [data-testid="progress"]').exists()).toBe(true)
    await w.setProps({ messages: [user, message({ id: 'a1', content: '已取消本次创作。', status: 'ready' })] })
    // No frame is ever drawn here: a text put off for one would not show.
    await vi.waitFor(() => expect(w.find('[data-message-id="a1"] .cq-markdown').text()).toBe('已取消本次创作。'))
    w.unmount()
  })

  it('follows the bottom while the user stays there and brings sent messages and switched sessions into view', async () => {
    const frames: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb))
    const runFrames = () => {
      let n = 0
      while (frames.length) {
        frames.splice(0).forEach((cb) => cb(0))
        n += 1
      }
      return n
    }
    const user = (id: string) => message({ id, role: 'user', content: '写一段' })
    let messages = [user('u1'), message({ id: 'a1' })]
    const w = mount(ConversationView, { attachTo: document.body, props: { sessionId: 's1', messages, run: null, showToolDetails: false, activeArtifactMessageId: null } })
    // The list is 400 px high; the test sets how high its content is. A smooth scroll arrives at
    // once, and every move of the list sends a scroll event as in a browser.
    const list = w.find('.cq-conversation__list').element as HTMLElement
    const metrics = { top: 0, height: 1000 }
    const smooth: number[] = []
    const moveTo = (top: number) => {
      metrics.top = top
      list.dispatchEvent(new Event('scroll'))
    }
    Object.defineProperties(list, {
      clientHeight: { get: () => 400 },
      scrollHeight: { get: () => metrics.height },
      scrollTop: { get: () => metrics.top, set: moveTo },
    })
    list.scrollTo = ((options: ScrollToOptions) => {
      smooth.push(options.top!)
      moveTo(options.top!)
    }) as typeof list.scrollTo
    const userScroll = async (top: number) => {
      list.dispatchEvent(new Event('wheel'))
      moveTo(top)
      await nextTick()
    }
    const update = async (next: typeof messages, height: number, sessionId = 's1') => {
      messages = next
      metrics.height = height
      await w.setProps({ messages, sessionId })
      return runFrames()
    }
    const toBottom = () => w.findAll('button').find((b) => b.text() === '回到底部')

    // Opening a session lands on its bottom at once and keeps it for the settle frames.
    expect(runFrames()).toBe(6)
    expect([metrics.top, smooth]).toEqual([600, []])
    expect(toBottom()).toBeUndefined()

    // Streamed text is followed at the bottom.
    expect(await update([messages[0]!, { ...messages[1]!, content: '正文更长了' }], 1200)).toBe(1)
    expect(metrics.top).toBe(800)

    // Scrolled away: more text and a message of the agent's own leave the list where the user put it.
    await userScroll(300)
    expect(toBottom()).toBeDefined()
    await update([messages[0]!, { ...messages[1]!, content: '正文更长了，还在写' }], 1300)
    await update([...messages, message({ id: 'p1', isProactive: true, content: '要休息一下吗？' })], 1400)
    expect(metrics.top).toBe(300)

    // A message the user sends is brought into view, smoothly since it is far away.
    expect(await update([...messages, user('u2'), message({ id: 'a2', content: '', status: 'thinking' })], 1600)).toBe(8)
    expect([metrics.top, smooth]).toEqual([1200, [1200]])
    expect(toBottom()).toBeUndefined()

    // 回到底部 follows again.
    await userScroll(500)
    await toBottom()!.trigger('click')
    runFrames()
    expect([metrics.top, smooth]).toEqual([1200, [1200, 1200]])
    expect(toBottom()).toBeUndefined()

    // Another session opens on its bottom even when the user had scrolled away.
    await userScroll(100)
    expect(await update([user('u9'), message({ id: 'a9' })], 2000, 's2')).toBe(6)
    expect([metrics.top, smooth.length]).toEqual([1600, 2])
    w.unmount()
  })

  it('is held by a press on its scroll bar only, not by a button inside a message whose release is lost', async () => {
    vi.stubGlobal('requestAnimationFrame', () => 0)
    let clock = 0
    vi.spyOn(performance, 'now').mockImplementation(() => clock)
    const w = mount(ConversationView, {
      attachTo: document.body,
      props: { sessionId: 's1', messages: [message({ id: 'u1', role: 'user', content: '写一段' }), message({ id: 'a1', content: '正文' })], run: null, showToolDetails: false, activeArtifactMessageId: null },
    })
    const list = w.find('.cq-conversation__list').element as HTMLElement
    const metrics = { top: 600, height: 1000 }
    Object.defineProperties(list, {
      clientHeight: { get: () => 400 },
      scrollHeight: { get: () => metrics.height },
      scrollTop: { get: () => metrics.top, set: (top: number) => (metrics.top = top) },
    })
    const pageMovesUp = async (top: number) => {
      metrics.top = top
      list.dispatchEvent(new Event('scroll'))
      await nextTick()
    }
    const toBottom = () => w.findAll('button').find((b) => b.text() === '回到底部')
    list.dispatchEvent(new Event('scroll'))

    // A press on a button of a message (重试), its release never seen, is no scroll: a move by the
    // page just after it (the composer growing as the next message is sent) or later still follows.
    list.querySelector('button')!.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    clock += 200
    await pageMovesUp(550)
    expect(toBottom()).toBeUndefined()
    clock += 1500
    await pageMovesUp(500)
    expect(toBottom()).toBeUndefined()

    // The scroll bar held (a press on the list itself) makes a move up the user's, however long it is held.
    metrics.top = 600
    list.dispatchEvent(new Event('scroll'))
    list.dispatchEvent(new Event('pointerdown'))
    clock += 5000
    await pageMovesUp(300)
    expect(toBottom()).toBeDefined()
    w.unmount()
  })
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})
