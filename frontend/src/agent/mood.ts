// The reply may open with the agent's inner monologue between <mood> tags: it is reported
// on its own and never part of the answer.

const COMPLETE = /<mood>([\s\S]*?)<\/mood>\s*/gi

/** The trimmed text of the first complete mood block, or null. */
export function extractMood(text: string): string | null {
  const m = /<mood>([\s\S]*?)<\/mood>/i.exec(text)
  return m ? m[1]!.trim() : null
}

/** The visible text: complete blocks removed; an unclosed block hides what follows it. */
export function stripMoodBlocks(text: string): string {
  let out = text.replace(COMPLETE, '')
  const open = out.search(/<mood>/i)
  if (open >= 0) out = out.slice(0, open)
  return out.replace(/^\s+/, '')
}

const OPEN_TAG = /<mood>/i
const CLOSE_TAG = /<\/mood>/i
// Characters of a tag that may have arrived before the rest of it came in the next piece.
const OPEN_KEPT = '<mood>'.length - 1
const CLOSE_KEPT = '</mood>'.length - 1

/**
 * `extractMood` of a text that arrives piece by piece, each piece looked at once: what is kept
 * between pieces is the start of a tag that may be cut, and the open block's text.
 */
export class MoodTracker {
  private mood: string | null = null
  private inBlock = false
  /** Before the block: the text's last characters. In it: its text not yet moved to `inner`. */
  private window = ''
  private inner = ''

  /** The text grown by `delta`: the mood of the whole text so far. */
  feed(delta: string): string | null {
    if (this.mood !== null || !delta) return this.mood
    let w = this.window + delta
    if (!this.inBlock) {
      const open = OPEN_TAG.exec(w)
      if (!open) {
        this.window = w.slice(-OPEN_KEPT)
        return null
      }
      this.inBlock = true
      w = w.slice(open.index + open[0].length)
    }
    const close = CLOSE_TAG.exec(w)
    if (close) {
      this.mood = (this.inner + w.slice(0, close.index)).trim()
      this.inner = this.window = ''
      return this.mood
    }
    const keep = Math.max(0, w.length - CLOSE_KEPT)
    this.inner += w.slice(0, keep)
    this.window = w.slice(keep)
    return null
  }
}
