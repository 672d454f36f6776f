import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { AgentMessage } from '../agent/tools/sessions'
import ConversationView from './ConversationView.vue'
import { estimateMessageHeight, messageTops, rangeAround, tailRange } from './messageWindow'

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
})

describe('message window', () => {
  const tops = messageTops([100, 100, 100, 100, 100])

  it.each([
    ['the start', 0, 150, { start: 0, end: 2 }],
    ['the middle', 250, 320, { start: 2, end: 4 }],
    ['exactly on a boundary', 200, 300, { start: 2, end: 3 }],
    ['the end', 420, 900, { start: 4, end: 5 }],
    // Estimates too high leave a scroll position past every message: the last ones are shown.
    ['past every message', 900, 1200, { start: 3, end: 5 }],
  ])('shows the messages reaching into %s', (_what, from, to, expected) => {
    expect(rangeAround(tops, from, to, 200)).toEqual(expected)
  })

  it('takes as many last messages as fill the span, and nothing of an empty conversation', () => {
    expect(tailRange(tops, 250)).toEqual({ start: 2, end: 5 })
    expect(tailRange(tops, 10_000)).toEqual({ start: 0, end: 5 })
    expect(tailRange(messageTops([]), 100)).toEqual({ start: 0, end: 0 })
    expect(rangeAround(messageTops([]), 0, 100, 100)).toEqual({ start: 0, end: 0 })
  })

  it('estimates a long answer taller than a short question', () => {
    const short = estimateMessageHeight({ id: 'u', role: 'user', content: '写一段' })
    const long = estimateMessageHeight({ id: 'a', role: 'assistant', content: Array.from({ length: 3 }, () => '河水'.repeat(90)).join('\n\n') })
    expect(short).toBeGreaterThan(0)
    expect(long).toBeGreaterThan(4 * short)
  })

  it('puts only the messages near the view of a long conversation in the page, and follows the scroll', async () => {
    vi.stubGlobal('requestAnimationFrame', () => 0)
    const messages = Array.from({ length: 300 }, (_, i) =>
      ({ id: `m${i}`, role: i % 2 ? 'assistant' : 'user', content: `第 ${i} 条：${'河水绕过村庄。'.repeat(30)}`, status: 'ready', createdAt: i }) as AgentMessage)
    const w = mount(ConversationView, { attachTo: document.body, props: { sessionId: 's1', messages, run: null, showToolDetails: false, activeArtifactMessageId: null } })
    const list = w.find('.cq-conversation__list').element as HTMLElement
    let top = 0
    Object.defineProperties(list, { clientHeight: { get: () => 600 }, scrollTop: { get: () => top, set: (v: number) => (top = v) } })
    const ids = () => w.findAll('[data-message-id]').map((m) => m.attributes('data-message-id'))
    const spaces = () => w.findAll('.cq-conversation__space').map((s) => parseFloat((s.element as HTMLElement).style.height))
    await nextTick()

    // Opened on its end.
    expect(ids().at(-1)).toBe('m299')
    expect(ids().length).toBeLessThan(40)
    expect(spaces()).toHaveLength(1)

    // Scrolled to its start: the first messages, with the rest standing in below them.
    list.dispatchEvent(new Event('scroll'))
    await nextTick()
    expect(ids()[0]).toBe('m0')
    expect(ids()).not.toContain('m299')
    expect(ids().length).toBeLessThan(40)
    expect(spaces()).toHaveLength(1)

    // Somewhere in the middle: room above and below.
    top = 20_000
    list.dispatchEvent(new Event('scroll'))
    await nextTick()
    expect(ids()).not.toContain('m0')
    expect(ids()).not.toContain('m299')
    expect(spaces()).toHaveLength(2)
    const shownTotal = spaces().reduce((a, b) => a + b, 0)
    expect(shownTotal).toBeGreaterThan(20_000)

    // A message sent while the end is away from the view is not mounted; one sent at the end is.
    const more = [...messages, { ...messages[0]!, id: 'new1' }]
    await w.setProps({ messages: more })
    expect(ids()).not.toContain('new1')
    await w.setProps({ sessionId: 's2', messages: [...more] })
    expect(ids().at(-1)).toBe('new1')
    await w.setProps({ messages: [...more, { ...messages[1]!, id: 'new2' }] })
    expect(ids().at(-1)).toBe('new2')
    w.unmount()
    vi.unstubAllGlobals()
  })
})
