// Small rules of the memory panel: tags as typed, facts counted by category, and facts.md
// without the lines of a deleted fact.

import type { MemoryFact } from '../../../agent/memory/commands'

export const FACT_CATEGORY_LABELS: Record<string, string> = { identity: '身份', style: '风格', audience: '读者', topic: '主题', preference: '偏好' }

export const factCategoryOf = (category: string): string => (category in FACT_CATEGORY_LABELS ? category : 'preference')

/** Tags split at spaces, commas and "、", each without a leading "#". */
export function parseTags(text: string): string[] {
  return text
    .split(/[\s,，、]+/)
    .map((t) => t.replace(/^#+/, '').trim())
    .filter(Boolean)
}

/** Listed facts per category, in the order of the labels; unknown categories count as preference. */
export function countByCategory(facts: readonly MemoryFact[]): Array<{ category: string; label: string; count: number }> {
  const counts = new Map<string, number>()
  for (const f of facts) counts.set(factCategoryOf(f.category), (counts.get(factCategoryOf(f.category)) ?? 0) + 1)
  return Object.entries(FACT_CATEGORY_LABELS)
    .filter(([c]) => counts.has(c))
    .map(([category, label]) => ({ category, label, count: counts.get(category)! }))
}

/** facts.md without the lines that mention the fact; null when nothing changes. */
export function withoutFactLines(factsMd: string, fact: string): string | null {
  const needle = fact.trim()
  if (!needle) return null
  const kept = factsMd.split('\n').filter((line) => !line.includes(needle))
  const next = kept.join('\n')
  return next === factsMd ? null : next
}

export const scorePercent = (score: number): string => `score ${Math.round((Number(score) || 0) * 100)}%`
