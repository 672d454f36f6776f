// Streamed text is revealed gradually: every tick moves a portion of the pending text to the
// shown text, a few characters at a time, ending on a word boundary where one is near.

export const TYPEWRITER_TICK_MS = 24

const segmenter = typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter('zh-CN', { granularity: 'word' }) : null

/** How many characters of the pending text move in one tick. */
export function revealCount(pending: string): number {
  if (pending.length <= 2) return pending.length
  const target = Math.min(64, Math.max(2, Math.ceil(pending.length / 36)))
  if (!segmenter) return target
  const window = pending.slice(0, target + 32)
  let end = 0
  for (const seg of segmenter.segment(window)) {
    end = seg.index + seg.segment.length
    if (end >= target) return end
  }
  return Math.min(pending.length, Math.max(target, end))
}

export class Typewriter {
  shown = ''
  private pending = ''
  private lastFull = ''
  private completed = false
  private timer: ReturnType<typeof setTimeout> | null = null
  private waiters: Array<() => void> = []

  constructor(
    private readonly apply: (shown: string) => void,
    private readonly tickMs = TYPEWRITER_TICK_MS,
  ) {}

  /** A new full text of the message. */
  push(full: string): void {
    const seen = this.shown + this.pending
    if (full.startsWith(seen)) this.pending += full.slice(seen.length)
    else if (this.lastFull && full.startsWith(this.lastFull)) this.pending += full.slice(this.lastFull.length)
    else {
      this.shown = ''
      this.apply('')
      this.pending = full
    }
    this.lastFull = full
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

  stop(): void {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    this.pending = ''
    this.resolve()
  }

  private resolve(): void {
    this.waiters.splice(0).forEach((w) => w())
  }
}
