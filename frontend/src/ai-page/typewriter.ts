// Streamed text is revealed gradually: every tick moves a share of the pending text to the shown
// text, ending on a word boundary where one is near. The share grows with the backlog, so a slow
// stream is smoothed and a fast one is shown as fast as it comes; one tick never shows more than
// a bounded slice, so a huge piece is shown over several frames.

export const TYPEWRITER_TICK_MS = 24

/** The most characters one tick reveals. */
export const MAX_REVEAL_CHARS = 8192

// The backlog at which half of it is shown in one tick.
const HALF_SHOWN_AT = 32

const segmenter = typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter('zh-CN', { granularity: 'word' }) : null

/** How many characters of the pending text move in one tick. */
export function revealCount(pending: string): number {
  const backlog = pending.length
  if (backlog <= 2) return backlog
  const target = Math.min(MAX_REVEAL_CHARS, Math.max(2, Math.ceil((backlog * backlog) / (backlog + HALF_SHOWN_AT))))
  if (target >= backlog) return backlog
  if (!segmenter) return target
  // The word around the target, looked for near it only.
  const from = Math.max(0, target - 32)
  for (const seg of segmenter.segment(pending.slice(from, target + 32))) {
    const end = from + seg.index + seg.segment.length
    if (end >= target) return Math.min(end, MAX_REVEAL_CHARS, backlog)
  }
  return Math.min(backlog, target + 32)
}

export class Typewriter {
  shown = ''
  private pending = ''
  private lastFull = ''
  private completed = false
  private stopped = false
  private timer: ReturnType<typeof setTimeout> | null = null
  private waiters: Array<() => void> = []

  constructor(
    private readonly apply: (shown: string) => void,
    private readonly tickMs = TYPEWRITER_TICK_MS,
  ) {}

  /** A new full text of the message. */
  push(full: string): void {
    if (this.stopped) return
    const seen = this.shown + this.pending
    if (full.startsWith(seen)) this.pending += full.slice(seen.length)
    else if (this.lastFull && full.startsWith(this.lastFull)) this.pending += full.slice(this.lastFull.length)
    // A text that differs only in what is not shown yet (the finished reply trimmed, say) goes on
    // from what is shown; one that is shorter than that is shown as it is.
    else if (this.shown && full.startsWith(this.shown)) this.pending = full.slice(this.shown.length)
    else if (this.shown.startsWith(full)) {
      this.pending = ''
      this.shown = full
      this.apply(full)
    } else {
      this.shown = ''
      this.apply('')
      this.pending = full
    }
    this.lastFull = full
    this.schedule()
  }

  /** More text at the end of the message. */
  append(text: string): void {
    if (this.stopped || !text) return
    this.pending += text
    this.lastFull += text
    this.schedule()
  }

  private schedule(): void {
    if (this.timer || !this.pending) return
    this.timer = setTimeout(() => {
      this.timer = null
      const n = revealCount(this.pending)
      this.shown += this.pending.slice(0, n)
      this.pending = this.pending.slice(n)
      this.apply(this.shown)
      if (this.pending) this.schedule()
      else if (this.completed) this.resolve()
    }, this.tickMs)
  }

  /** Resolves once everything pushed is shown. */
  finish(): Promise<void> {
    this.completed = true
    if (!this.pending) return Promise.resolve()
    return new Promise((r) => this.waiters.push(r))
  }

  /** Shows a text at once and stops revealing. */
  set(text: string): void {
    this.stop()
    this.shown = text
    this.lastFull = text
    this.apply(text)
  }

  /** Ends the reveal: the text shown stays, nothing more is shown, not even what is pushed later. */
  stop(): void {
    this.stopped = true
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    this.pending = ''
    this.resolve()
  }

  private resolve(): void {
    this.waiters.splice(0).forEach((w) => w())
  }
}
