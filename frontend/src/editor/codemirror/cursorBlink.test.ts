import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { CURSOR_BLINK_MS, CURSOR_BLINK_TIMEOUT_MS, CURSOR_HIDDEN_CLASS, timedCursor } from './cursorBlink'

let view: EditorView

beforeEach(() => {
  // jsdom measures no text; the caret layer asks for rectangles all the same.
  Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList
  vi.useFakeTimers()
  view = new EditorView({ state: EditorState.create({ doc: 'hello', extensions: [timedCursor()] }), parent: document.body })
})
afterEach(() => {
  view.destroy()
  vi.useRealTimers()
})

const hidden = () => view.dom.classList.contains(CURSOR_HIDDEN_CLASS)

describe('the timed caret', () => {
  it('blinks only while the editor has the focus, and shows at once where it moved', () => {
    const states = () => [1, 2, 3].map(() => (vi.advanceTimersByTime(CURSOR_BLINK_MS), hidden()))
    expect(states()).toEqual([false, false, false])

    view.focus()
    expect(view.hasFocus).toBe(true)
    // The editor hears of focus changes a moment later.
    vi.advanceTimersByTime(CURSOR_BLINK_MS / 10)
    vi.advanceTimersByTime(CURSOR_BLINK_MS)
    expect(hidden()).toBe(true)
    vi.advanceTimersByTime(CURSOR_BLINK_MS)
    expect(hidden()).toBe(false)
    vi.advanceTimersByTime(CURSOR_BLINK_MS)
    expect(hidden()).toBe(true)

    view.dispatch({ selection: { anchor: 2 } })
    expect(hidden()).toBe(false)
    expect(states()).toEqual([true, false, true])

    view.contentDOM.blur()
    expect(view.hasFocus).toBe(false)
    vi.advanceTimersByTime(CURSOR_BLINK_MS / 10)
    expect(hidden()).toBe(false)
    expect(states()).toEqual([false, false, false])
  })

  it('stops blinking, shown, a while after the caret last moved; typing or a move starts it again', () => {
    view.focus()
    vi.advanceTimersByTime(CURSOR_BLINK_MS / 10)
    vi.advanceTimersByTime(CURSOR_BLINK_TIMEOUT_MS + 4 * CURSOR_BLINK_MS)
    expect(hidden()).toBe(false)
    expect(vi.getTimerCount()).toBe(0)

    for (const change of [{ selection: { anchor: 1 } }, { changes: { from: 0, insert: 'x' }, selection: { anchor: 1 } }]) {
      view.dispatch(change)
      vi.advanceTimersByTime(CURSOR_BLINK_MS)
      expect(hidden()).toBe(true)
      vi.advanceTimersByTime(CURSOR_BLINK_TIMEOUT_MS + 4 * CURSOR_BLINK_MS)
      expect([hidden(), vi.getTimerCount()]).toEqual([false, 0])
    }
  })

  it('leaves no CSS animation that repeats', () => {
    view.focus()
    const layer = view.dom.querySelector('.cm-cursorLayer') as HTMLElement
    expect(layer.style.animationDuration).toBe('0ms')
  })
})
