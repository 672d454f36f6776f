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

  it('reads no scroll offset while it mounts, and shows for a scroller given already scrolled once a frame is drawn', async () => {
    vi.useFakeTimers()
    const scroller = document.createElement('div')
    const host = document.createElement('div')
    document.body.append(scroller, host)
    let reads = 0
    Object.defineProperty(scroller, 'scrollTop', { get: () => (++reads, 500) })
    app = createApp({ render: () => h(BackToTop, { scroller }) })
    app.mount(host)
    await nextTick()
    expect(reads).toBe(0)
    vi.advanceTimersByTime(300)
    await nextTick()
    expect(reads).toBeGreaterThan(0)
    expect(host.querySelector<HTMLButtonElement>('[data-testid=back-to-top]')!.style.display).toBe('')
  })
})
