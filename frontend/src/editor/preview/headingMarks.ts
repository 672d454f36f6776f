// The strip of heading marks beside the preview: which headings get a mark and how they are spaced.

export const MAX_MARKS = 30
const TRACK_PX = 200

/** Indexes of the headings that get a mark (all of them up to 30, else 30 spread evenly). */
export function markedHeadingIndexes(count: number): number[] {
  if (count <= MAX_MARKS) return Array.from({ length: count }, (_, i) => i)
  const picked: number[] = []
  for (let k = 0; k < MAX_MARKS; k++) {
    let index = Math.round((k * (count - 1)) / (MAX_MARKS - 1))
    const previous = picked[picked.length - 1]
    if (previous !== undefined && index <= previous) index = Math.min(previous + 1, count - 1)
    picked.push(index)
  }
  return picked
}

/** Height of one mark and the gap between marks, in pixels. */
export function markLayout(marks: number): { height: number; gap: number } {
  if (marks <= 1) return { height: 2, gap: 0 }
  const gap = Math.min(Math.max(Math.floor((TRACK_PX - marks * 2) / (marks - 1)), 0), 12)
  if (marks * 2 + gap * (marks - 1) <= TRACK_PX) return { height: 2, gap }
  return { height: Math.max(1, Math.floor(TRACK_PX / marks)), gap: 0 }
}

/**
 * The heading whose top is closest to 8 px below the preview's top (the first of two as close).
 * Headings follow each other down the article, so their tops only grow: a binary search reads a
 * handful of them, where a long article has thousands and this runs on every scroll event.
 */
export function activeHeadingIndex(count: number, topOf: (index: number) => number, previewTop: number): number {
  if (count <= 0) return -1
  const target = previewTop + 8
  let low = 0
  let high = count
  while (low < high) {
    const mid = (low + high) >> 1
    if (topOf(mid) < target) low = mid + 1
    else high = mid
  }
  if (low === count) return count - 1
  if (low === 0) return 0
  return target - topOf(low - 1) <= topOf(low) - target ? low - 1 : low
}
