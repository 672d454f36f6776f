// Find and replace in the editor text: case-insensitive, line by line, overlapping matches.

export interface Match {
  from: number
  to: number
}

// Lower case that keeps every offset: a character whose lower case is longer ("İ") stays as it is,
// so match positions still point into the original text.
function fold(text: string): string {
  let out = ''
  for (let i = 0; i < text.length; i++) {
    const lower = text[i].toLowerCase()
    out += lower.length === 1 ? lower : text[i]
  }
  return out
}

export function findMatches(text: string, query: string): Match[] {
  if (!query) return []
  const needle = fold(query)
  const matches: Match[] = []
  let lineStart = 0
  for (const line of text.split('\n')) {
    const haystack = fold(line)
    for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
      matches.push({ from: lineStart + at, to: lineStart + at + query.length })
    }
    lineStart += line.length + 1
  }
  return matches
}

/** Every match replaced, from the last to the first, as one list of changes. */
export function replaceAllChanges(matches: Match[], replacement: string) {
  // Overlapping matches cannot all be replaced; keep the ones that do not run into the next kept one.
  const kept: Match[] = []
  for (const m of matches) if (kept.length === 0 || m.from >= kept[kept.length - 1].to) kept.push(m)
  return kept.reverse().map((m) => ({ from: m.from, to: m.to, insert: replacement }))
}

export function wrapIndex(index: number, count: number): number {
  return count === 0 ? -1 : ((index % count) + count) % count
}
