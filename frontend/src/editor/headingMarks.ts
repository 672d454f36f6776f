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

/** The heading whose top is closest to 8 px below the preview's top. */
export function activeHeadingIndex(tops: number[], previewTop: number): number {
  let best = -1
  let distance = Infinity
  tops.forEach((top, i) => {
    const d = Math.abs(top - (previewTop + 8))
    if (d < distance) {
      distance = d
      best = i
    }
  })
  return best
}
