import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h, ref, type Component } from 'vue'

const firstViewDrawn: Array<() => void> = []
// The first view's loads, each run when the test draws the first view.
vi.mock('./rootView', () => ({
  loadAfterFirstView: <T>(load: () => Promise<T>) => new Promise<T>((resolve, reject) => firstViewDrawn.push(() => void load().then(resolve, reject))),
}))

const { deferredPopup } = await import('./deferredPopup')

// Stands for Naive's popup: it draws its trigger, which a click opens or closes (its page hears of
// it when it holds the state), and says whether it is open.
const Popup = defineComponent({
  props: { show: { type: Boolean, default: undefined }, label: String },
  emits: ['update:show'],
  setup(props, { slots, emit }) {
    const own = ref(false)
    const open = () => props.show ?? own.value
    const toggle = () => (props.show === undefined ? (own.value = !own.value) : emit('update:show', !props.show))
    return () => h('div', { class: 'popup', 'data-open': String(open()), 'data-label': props.label, onClick: toggle }, [slots.trigger?.() ?? slots.default?.()])
  },
})

function loader() {
  const calls: Array<{ resolve: (c: Component) => void; reject: (e: Error) => void }> = []
  const load = vi.fn(() => new Promise<Component>((resolve, reject) => calls.push({ resolve, reject })))
  return { load, calls }
}

const drawFirstView = () => firstViewDrawn.splice(0).forEach((run) => run())

beforeEach(() => {
  firstViewDrawn.length = 0
})
afterEach(() => vi.restoreAllMocks())

describe('a popup whose code loads after the first view', () => {
  it('draws its trigger alone until the first view is drawn, loads once for every instance, then draws the popup around it', async () => {
    const { load, calls } = loader()
    const Deferred = deferredPopup(load)
    const page = mount({
      render: () => [1, 2, 3].map((n) => h(Deferred, { label: `menu ${n}` }, { default: () => h('button', { class: 'trigger' }, `打开 ${n}`) })),
    })
    expect(page.findAll('button.trigger').map((b) => b.text())).toEqual(['打开 1', '打开 2', '打开 3'])
    expect(page.find('.popup').exists()).toBe(false)
    expect(load).not.toHaveBeenCalled()
    expect(firstViewDrawn).toHaveLength(1)

    drawFirstView()
    calls[0]!.resolve(Popup)
    await flushPromises()
    expect(load).toHaveBeenCalledTimes(1)
    expect(page.findAll('.popup').map((p) => [p.attributes('data-label'), p.attributes('data-open'), p.find('button.trigger').text()])).toEqual([
      ['menu 1', 'false', '打开 1'],
      ['menu 2', 'false', '打开 2'],
      ['menu 3', 'false', '打开 3'],
    ])
    // Drawn after the code has arrived: the popup at once, nothing loaded again.
    const later = mount(Deferred, { slots: { default: () => h('button', 'later') } })
    expect(later.find('.popup').exists()).toBe(true)
    expect(load).toHaveBeenCalledTimes(1)
  })

  it.each<[string, boolean]>([
    ['a popup that opens itself', false],
    ['a popup whose page holds its state', true],
  ])('opens on a click made before its code was there: %s', async (_, controlled) => {
    const { load, calls } = loader()
    const Deferred = deferredPopup(load, { triggerSlot: 'trigger' })
    const updated = vi.fn()
    const w = mount(Deferred, {
      attrs: controlled ? { show: false, 'onUpdate:show': updated } : {},
      slots: { trigger: () => h('button', { class: 'trigger' }, '思考'), default: () => '菜单' },
    })
    await w.find('button.trigger').trigger('click')
    expect(load).toHaveBeenCalledTimes(1)
    calls[0]!.resolve(Popup)
    await flushPromises()
    if (controlled) {
      expect(updated).toHaveBeenCalledWith(true)
      expect(w.find('.popup').attributes('data-open')).toBe('false') // the page decides
    } else {
      expect(w.find('.popup').attributes('data-open')).toBe('true')
    }
    drawFirstView()
    expect(load).toHaveBeenCalledTimes(1)
  })

  it('loads at once when its page opens it before its code was there', async () => {
    const { load, calls } = loader()
    const Deferred = deferredPopup(load, { triggerSlot: 'trigger' })
    const w = mount(Deferred, { attrs: { show: true }, slots: { trigger: () => h('button', '更多'), default: () => '用量' } })
    expect(load).toHaveBeenCalledTimes(1)
    calls[0]!.resolve(Popup)
    await flushPromises()
    expect(w.find('.popup').attributes('data-open')).toBe('true')
  })

  it('keeps the trigger working after a failed load: the failure is logged and a click loads it again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { load, calls } = loader()
    const Deferred = deferredPopup(load)
    const w = mount(Deferred, { slots: { default: () => h('button', { class: 'trigger' }, '更多') } })
    drawFirstView()
    calls[0]!.reject(new Error('chunk missing'))
    await flushPromises()
    expect(error).toHaveBeenCalledWith('[popup] could not load', expect.objectContaining({ message: 'chunk missing' }))
    expect(w.find('button.trigger').exists()).toBe(true)

    await w.find('button.trigger').trigger('click')
    expect(load).toHaveBeenCalledTimes(2)
    calls[1]!.resolve(Popup)
    await flushPromises()
    expect(w.find('.popup').attributes('data-open')).toBe('true')
  })
})
