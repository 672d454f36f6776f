import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { SCROLL_INTENT_EVENT, SCROLL_JUMP_EVENT, useScrollCoupling } from './useScrollCoupling'

// A scroll box with a fixed content height; setting scrollTop fires "scroll" as a browser does.
function box(scrollHeight: number, clientHeight: number) {
  const el = document.createElement('div')
  let top = 0
  Object.defineProperty(el, 'scrollHeight', { value: scrollHeight })
  Object.defineProperty(el, 'clientHeight', { value: clientHeight })
  Object.defineProperty(el, 'scrollTop', {
    get: () => top,
    set: (value: number) => {
      top = value
      el.dispatchEvent(new Event('scroll'))
    },
  })
  return el
}

let editor: HTMLElement
let preview: HTMLElement
let coupling: ReturnType<typeof useScrollCoupling>

beforeEach(() => {
  vi.useFakeTimers()
  editor = box(1100, 100)
  preview = box(2100, 100)
  coupling = useScrollCoupling(() => editor, () => preview)
  coupling.start()
})
afterEach(() => {
  coupling.stop()
  vi.useRealTimers()
})

// The writer's wheel over a pane.
const wheel = (el: HTMLElement) => el.dispatchEvent(new Event('wheel'))

describe('scroll coupling', () => {
  it('starts 300 ms after the page is ready', () => {
    editor.scrollTop = 500
    expect(preview.scrollTop).toBe(0)
    vi.advanceTimersByTime(300)
    editor.scrollTop = 500
    expect(preview.scrollTop).toBe(1000)
  })

  it('scrolls both ways by the same fraction, and the follower does not drive back', () => {
    vi.advanceTimersByTime(300)
    editor.scrollTop = 250
    expect(preview.scrollTop).toBe(500)
    // The preview's own scroll event (from being moved) did not move the editor.
    expect(editor.scrollTop).toBe(250)
    wheel(preview)
    preview.scrollTop = 1500
    expect(editor.scrollTop).toBe(250)
    vi.advanceTimersByTime(300)
    preview.scrollTop = 1500
    expect(editor.scrollTop).toBe(750)
  })

  it('lets only the pane the writer works in lead: late corrections of the follower are ignored', () => {
    vi.advanceTimersByTime(300)
    preview.dispatchEvent(new Event(SCROLL_INTENT_EVENT))
    preview.scrollTop = 1000
    expect(editor.scrollTop).toBe(500)
    vi.advanceTimersByTime(1000)
    // The editor re-measures its lines and moves itself: the preview stays.
    editor.scrollTop = 620
    expect(preview.scrollTop).toBe(1000)
    // A key pressed in the editor makes it lead again.
    editor.dispatchEvent(new Event('keydown'))
    editor.scrollTop = 250
    expect(preview.scrollTop).toBe(500)
  })

  it('after a jump that places both panes neither follows the other, until the writer scrolls one', () => {
    vi.advanceTimersByTime(300)
    preview.dispatchEvent(new Event(SCROLL_JUMP_EVENT))
    preview.scrollTop = 1600
    editor.scrollTop = 300
    expect([editor.scrollTop, preview.scrollTop]).toEqual([300, 1600])
    vi.advanceTimersByTime(1000)
    preview.scrollTop = 1700
    expect(editor.scrollTop).toBe(300)
    wheel(editor)
    editor.scrollTop = 500
    expect(preview.scrollTop).toBe(1000)
  })

  it.each([
    ['a jump', () => preview.dispatchEvent(new Event(SCROLL_JUMP_EVENT))],
    ['the wheel over the preview', () => wheel(preview)],
  ])('keeps %s made before the panes follow each other: the editor correcting itself later leaves the preview', (_, act) => {
    act()
    preview.scrollTop = 1600
    vi.advanceTimersByTime(300)
    editor.scrollTop = 300
    expect(preview.scrollTop).toBe(1600)
  })

  it('stops following once stopped', () => {
    vi.advanceTimersByTime(300)
    coupling.stop()
    editor.scrollTop = 500
    expect(preview.scrollTop).toBe(0)
  })

  it('waits for a pane that is not there yet', () => {
    coupling.stop()
    let late: HTMLElement | null = null
    coupling = useScrollCoupling(() => editor, () => late)
    coupling.start()
    vi.advanceTimersByTime(900)
    late = preview
    vi.advanceTimersByTime(300)
    editor.scrollTop = 500
    expect(preview.scrollTop).toBe(1000)
  })
})
