// Editor and preview scroll together, by the same fraction of their scrollable heights.
//
// Only the pane the writer last worked in leads: the editor re-measures its lines and corrects its
// own scroll position for a while after being moved, and such a correction must not drag the
// preview away from, say, the heading the outline just scrolled to.

export const COUPLING_DELAY_MS = 300

/** Dispatched on a pane that is about to be scrolled on the writer's behalf. */
export const SCROLL_INTENT_EVENT = 'cq-scroll-intent'
/** Dispatched where both panes are about to be placed (the outline's jump): neither leads. */
export const SCROLL_JUMP_EVENT = 'cq-scroll-jump'
const INTENT_EVENTS = ['wheel', 'pointerdown', 'keydown', 'touchstart', SCROLL_INTENT_EVENT] as const

export function scrollFraction(el: { scrollTop: number; scrollHeight: number; clientHeight: number }): number {
  const room = el.scrollHeight - el.clientHeight
  return room > 0 ? el.scrollTop / room : 0
}

export function useScrollCoupling(editor: () => HTMLElement | null, preview: () => HTMLElement | null) {
  let startTimer: ReturnType<typeof setTimeout> | undefined
  let resumeTimer: ReturnType<typeof setTimeout> | undefined
  let attached: { editor: HTMLElement; preview: HTMLElement } | null = null
  let leader: 'editor' | 'preview' | null = 'editor'

  const follow = (from: HTMLElement, to: HTMLElement, paused: 'editor' | 'preview') => () => {
    // Only the leading pane's scrolling moves the other.
    if (leader === paused || leader === null) return
    const handler = paused === 'editor' ? onEditor : onPreview
    to.removeEventListener('scroll', handler)
    to.scrollTop = scrollFraction(from) * (to.scrollHeight - to.clientHeight)
    clearTimeout(resumeTimer)
    resumeTimer = setTimeout(() => to.addEventListener('scroll', handler, { passive: true }), COUPLING_DELAY_MS)
  }
  let onEditor: () => void = () => {}
  let onPreview: () => void = () => {}
  const editorIntent = () => (leader = 'editor')
  const previewIntent = () => (leader = 'preview')
  const jump = () => (leader = null)

  function listenIntent(el: HTMLElement, handler: () => void, on: boolean): void {
    for (const name of INTENT_EVENTS) {
      if (on) el.addEventListener(name, handler, { capture: true, passive: true })
      else el.removeEventListener(name, handler, { capture: true })
    }
    if (on) el.addEventListener(SCROLL_JUMP_EVENT, jump, { capture: true, passive: true })
    else el.removeEventListener(SCROLL_JUMP_EVENT, jump, { capture: true })
  }

  // What the writer does in a pane is heard from the start, before the panes follow each other: an
  // outline entry clicked as the page opens still places both panes, and a correction the editor
  // makes later must not drag the preview away from it.
  let heard: { editor: HTMLElement | null; preview: HTMLElement | null } = { editor: null, preview: null }
  function hear(e: HTMLElement | null, p: HTMLElement | null): void {
    if (e !== heard.editor) {
      if (heard.editor) listenIntent(heard.editor, editorIntent, false)
      if (e) listenIntent(e, editorIntent, true)
    }
    if (p !== heard.preview) {
      if (heard.preview) listenIntent(heard.preview, previewIntent, false)
      if (p) listenIntent(p, previewIntent, true)
    }
    heard = { editor: e, preview: p }
  }

  function attach(): void {
    const e = editor()
    const p = preview()
    // A pane that is not there yet (the editor view still being built) is waited for.
    hear(e, p)
    if (!e || !p) {
      startTimer = setTimeout(attach, COUPLING_DELAY_MS)
      return
    }
    onEditor = follow(e, p, 'preview')
    onPreview = follow(p, e, 'editor')
    e.addEventListener('scroll', onEditor, { passive: true })
    p.addEventListener('scroll', onPreview, { passive: true })
    attached = { editor: e, preview: p }
  }

  return {
    start(): void {
      clearTimeout(startTimer)
      if (attached) return
      hear(editor(), preview())
      startTimer = setTimeout(attach, COUPLING_DELAY_MS)
    },
    stop(): void {
      clearTimeout(startTimer)
      clearTimeout(resumeTimer)
      if (attached) {
        attached.editor.removeEventListener('scroll', onEditor)
        attached.preview.removeEventListener('scroll', onPreview)
      }
      hear(null, null)
      attached = null
    },
  }
}
