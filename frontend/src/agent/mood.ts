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
