// Text helpers of the memory: the cut that keeps head and tail, the clean-up of a model's
// Markdown answer, the fingerprint hash and local dates.

export const STABLE_FALLBACK = '- 暂无稳定记录'

/** Keeps the first 72% and a tail of at least 400 characters, with a marker naming the length. */
export function memoryCut(text: string, n: number): string {
  const t = text.trim()
  if (t.length <= n) return t
  const headLength = Math.floor(n * 0.72)
  const head = t.slice(0, headLength).trimEnd()
  const tail = t.slice(t.length - Math.max(400, n - headLength - 80)).trimStart()
  return `${head}\n\n...[记忆内容已截断，原始长度 ${t.length} 字符]...\n\n${tail}`
}

/** A model's answer without the code fence it may be wrapped in; empty becomes the fallback. */
export function cleanModelMarkdown(text: string): string {
  const cleaned = text
    .replace(/^\s*```(?:markdown|md)?\s*/i, '')
    .replace(/\s*```\s*$/, '')
    .trim()
  return cleaned || STABLE_FALLBACK
}

/** 32-bit FNV-1a over UTF-16 code units, unsigned hexadecimal. */
export function fnv1a(text: string): string {
  let h = 2166136261
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i)
    h = Math.imul(h, 16777619) >>> 0
  }
  return h.toString(16)
}

export const fingerprint = (value: unknown): string => fnv1a(JSON.stringify(value))

const pad = (n: number) => String(n).padStart(2, '0')

export function localDate(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

/** Current UTC time to the minute, as facts.md lines carry it. */
export function utcMinute(d: Date): string {
  return d.toISOString().slice(0, 16)
}

export const FACT_CATEGORIES = ['identity', 'style', 'audience', 'topic', 'preference'] as const
export type FactCategory = (typeof FACT_CATEGORIES)[number]

export function normalizeCategory(value: unknown): FactCategory {
  const c = typeof value === 'string' ? value.trim() : ''
  return (FACT_CATEGORIES as readonly string[]).includes(c) ? (c as FactCategory) : 'preference'
}
