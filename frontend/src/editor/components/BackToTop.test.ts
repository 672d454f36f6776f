import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, type App } from 'vue'
import BackToTop from './BackToTop.vue'

let app: App | null = null
afterEach(() => {
  app?.unmount()
  document.body.innerHTML = ''
  vi.useRealTimers()
})

describe('back to top', () => {
  it('shows past 400 px, checks at most every 200 ms with the last scroll counted, and scrolls up', async () => {
    vi.useFakeTimers()
    const scroller = document.createElement('div')
    scroller.scrollTo = vi.fn() as typeof scroller.scrollTo
    const host = document.createElement('div')
    document.body.append(scroller, host)
    app = createApp({ render: () => h(BackToTop, { scroller }) })
    app.mount(host)
    const button = host.querySelector<HTMLButtonElement>('[data-testid=back-to-top]')!
    const scrollTo = async (top: number) => {
      scroller.scrollTop = top
      scroller.dispatchEvent(new Event('scroll'))
      await nextTick()
    }
    expect(button.style.display).toBe('none')
    await scrollTo(401)
    expect(button.style.display).toBe('')
    await scrollTo(0)
    await scrollTo(100)
    expect(button.style.display).toBe('')
    vi.advanceTimersByTime(200)
    await nextTick()
    expect(button.style.display).toBe('none')
    await scrollTo(400)
    expect(button.style.display).toBe('none')
    await scrollTo(900)
    vi.advanceTimersByTime(200)
    await nextTick()
    expect(button.style.display).toBe('')
    button.click()
    expect(scroller.scrollTo).toHaveBeenCalledWith({ top: 0, behavior: 'smooth' })
  })
})
