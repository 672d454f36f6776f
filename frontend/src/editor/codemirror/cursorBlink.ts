// The caret blinks from a timer instead of CodeMirror's endless CSS animation: WebKitGTK
// composites an infinite animation continuously, which kept a core busy while the writer only
// looked at the page. Two repaints a second while focused, none while the editor is unfocused;
// as GTK's own text fields, the caret stops blinking (shown) a while after it last moved.

import { EditorView, ViewPlugin, drawSelection, type ViewUpdate } from '@codemirror/view'
import type { Extension } from '@codemirror/state'

export const CURSOR_BLINK_MS = 600
export const CURSOR_HIDDEN_CLASS = 'cq-cursor-hidden'
/** GTK's default blink time-out: after this long without a caret move the caret stays shown. */
export const CURSOR_BLINK_TIMEOUT_MS = 10_000

const blinkTimer = ViewPlugin.fromClass(
  class {
    private timer: ReturnType<typeof setInterval> | undefined

    constructor(private readonly view: EditorView) {
      if (view.hasFocus) this.start()
    }

    update(update: ViewUpdate) {
      if (update.focusChanged) {
        if (update.view.hasFocus) this.start()
        else this.stop()
      } else if (update.selectionSet && update.view.hasFocus) {
        // The caret shows at once where it moved, and blinks again from there.
        this.start()
      }
    }

    destroy() {
      this.stop()
    }

    private start() {
      this.stop()
      // An even count, so the last toggle leaves the caret shown.
      let toggles = 2 * Math.round(CURSOR_BLINK_TIMEOUT_MS / CURSOR_BLINK_MS / 2)
      this.timer = setInterval(() => {
        if (toggles-- <= 0) this.stop()
        else this.view.dom.classList.toggle(CURSOR_HIDDEN_CLASS)
      }, CURSOR_BLINK_MS)
    }

    private stop() {
      if (this.timer !== undefined) clearInterval(this.timer)
      this.timer = undefined
      this.view.dom.classList.remove(CURSOR_HIDDEN_CLASS)
    }
  },
)

/** The selection and caret drawing, with the caret blinking from a timer. */
export function timedCursor(): Extension {
  return [
    // A blink rate of 0 leaves CodeMirror's animation without duration; it never repeats.
    drawSelection({ cursorBlinkRate: 0 }),
    blinkTimer,
    EditorView.theme({
      '&.cm-focused > .cm-scroller > .cm-cursorLayer': { animation: 'none' },
      [`&.${CURSOR_HIDDEN_CLASS} > .cm-scroller > .cm-cursorLayer`]: { visibility: 'hidden' },
    }),
  ]
}
