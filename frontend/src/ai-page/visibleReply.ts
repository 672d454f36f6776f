// The part of a streamed reply that is shown (its mood block taken out) and the mood, followed
// piece by piece: a piece that cannot touch a mood block is added as it is, without going over
// the whole reply again.

import { extractMood, stripMoodBlocks } from '../agent/mood'

const OPEN_TAG = '<mood>'
const CLOSE_TAG = '</mood>'
// How much of the text from its last "<" on is kept to judge the next piece by (a tag's start).
const TAIL_KEPT = 8

// The text from the last "<" on; '' when there is none.
const startsTag = (tail: string, tag: string) => tail !== '' && tail.length < tag.length && tag.startsWith(tail.toLowerCase())

export interface VisibleUpdate {
  /** The visible text of the reply so far. */
  text: string
  /** What the visible text gained at its end; null when it is not a continuation of the one before. */
  added: string | null
  /** The first complete mood block's text, or null. */
  mood: string | null
}

export class VisibleReply {
  private full = ''
  private text = ''
  private mood: string | null = null
  /** Whether an unclosed mood block hides the rest. */
  private hidden = false
  /** The text from the last "<" on (cut short), of the whole reply and of its visible part. */
  private fullTail = ''
  private textTail = ''
  /** Whether the whole text ends in a closed mood block and space (more space would go with it). */
  private afterBlock = false

  /** The reply's whole text so far, `delta` being its new end. */
  update(full: string, delta: string): VisibleUpdate {
    const previous = this.text
    if (this.continues(full, delta)) {
      this.full = full
      this.fullTail = tailAfter(this.fullTail, delta)
      if (this.hidden) return { text: previous, added: '', mood: this.mood }
      this.text = previous + delta
      this.textTail = tailAfter(this.textTail, delta)
      return { text: this.text, added: delta, mood: this.mood }
    }
    this.full = full
    this.text = stripMoodBlocks(full)
    this.mood = extractMood(full)
    // Text added to a reply whose mood block is still open stays hidden.
    this.hidden = stripMoodBlocks(`${full}x`) === this.text
    this.fullTail = lastTag(full)
    this.afterBlock = /<\/mood>\s*$/i.test(full)
    this.textTail = lastTag(this.text)
    return { text: this.text, added: this.text.startsWith(previous) ? this.text.slice(previous.length) : null, mood: this.mood }
  }

  // A piece without "<" after a text that ends in no start of a tag, no closed block with only
  // space after it, and whose shown part is not empty (its leading space is dropped) changes
  // nothing of the mood blocks.
  private continues(full: string, delta: string): boolean {
    if (full.length !== this.full.length + delta.length || !delta || delta.includes('<')) return false
    if (!this.hidden && !this.text) return false
    const tail = this.fullTail
    if (this.afterBlock || startsTag(tail, OPEN_TAG) || startsTag(tail, CLOSE_TAG)) return false
    return !startsTag(this.textTail, OPEN_TAG)
  }
}

function tailAfter(tail: string, delta: string): string {
  return tail && tail.length < TAIL_KEPT ? (tail + delta).slice(0, TAIL_KEPT) : tail
}

function lastTag(text: string): string {
  const at = text.lastIndexOf('<')
  return at < 0 ? '' : text.slice(at, at + TAIL_KEPT)
}
