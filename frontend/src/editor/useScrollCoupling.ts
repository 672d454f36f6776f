// Editor and preview scroll together, by the same fraction of their scrollable heights.

export const COUPLING_DELAY_MS = 300

export function scrollFraction(el: { scrollTop: number; scrollHeight: number; clientHeight: number }): number {
  const room = el.scrollHeight - el.clientHeight
  return room > 0 ? el.scrollTop / room : 0
}

export function useScrollCoupling(editor: () => HTMLElement | null, preview: () => HTMLElement | null) {
  let startTimer: ReturnType<typeof setTimeout> | undefined
  let resumeTimer: ReturnType<typeof setTimeout> | undefined
  let attached: { editor: HTMLElement; preview: HTMLElement } | null = null

  const follow = (from: HTMLElement, to: HTMLElement, paused: 'editor' | 'preview') => () => {
    const handler = paused === 'editor' ? onEditor : onPreview
    to.removeEventListener('scroll', handler)
    to.scrollTop = scrollFraction(from) * (to.scrollHeight - to.clientHeight)
    clearTimeout(resumeTimer)
    resumeTimer = setTimeout(() => to.addEventListener('scroll', handler, { passive: true }), COUPLING_DELAY_MS)
  }
  let onEditor: () => void = () => {}
  let onPreview: () => void = () => {}

  function attach(): void {
    const e = editor()
    const p = preview()
    // A pane that is not there yet (the editor view still being built) is waited for.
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
      startTimer = setTimeout(attach, COUPLING_DELAY_MS)
    },
    stop(): void {
      clearTimeout(startTimer)
      clearTimeout(resumeTimer)
      attached?.editor.removeEventListener('scroll', onEditor)
      attached?.preview.removeEventListener('scroll', onPreview)
      attached = null
    },
  }
}
