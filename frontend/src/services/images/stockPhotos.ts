// Stock-photo helpers shared by the agent's cover search and the editor's cover suggestion.

export interface RankedHit {
  likes?: number
  downloads?: number
}

/** Pixabay's most popular hit: likes count twice, downloads a tenth. */
export function bestPixabayHit<T extends RankedHit>(hits: T[]): T | null {
  const rank = (h: T) => (Number(h?.likes) || 0) * 2 + (Number(h?.downloads) || 0) / 10
  return hits.reduce<T | null>((best, h) => (!best || rank(h) > rank(best) ? h : best), null)
}

/** A stock query from a title or description: punctuation to blanks, at most 100 characters on a word boundary. */
export function stockQuery(title: string, description: string): string {
  const q = (description || title).replace(/[《》「」【】()（）[\]\-—·:：,，.。!?！？]/g, ' ').replace(/\s+/g, ' ').trim()
  if (q.length <= 100) return q
  const words = q.split(' ')
  if (words[0]!.length > 100) return q.slice(0, 100)
  let out = ''
  for (const w of words) {
    const next = out ? `${out} ${w}` : w
    if (next.length > 100) break
    out = next
  }
  return out
}
