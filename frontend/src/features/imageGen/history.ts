// The histories of the image views. The dialog's list lives under "aiImageHistory" with an expiry
// per entry; the panel's is three parallel arrays kept for one hour. Images that arrive as data
// are written to the data folder and the histories hold their file path.

export const HOUR_MS = 3_600_000
export const DIALOG_HISTORY_KEY = 'aiImageHistory'

export interface DialogHistoryEntry {
  id: string
  type: 'image'
  /** The image's web address, or empty when the image is kept as a file. */
  url: string
  prompt: string
  timestamp: number
  size: string
  model: string
  expiresAt: number
  /** The image file in the data folder, for images that arrived as data. */
  file?: string
}

/** Kling and SiliconFlow addresses expire after an hour; the others are kept for 30 days. */
export function dialogExpiry(serviceType: string, now: number): number {
  return now + (serviceType === 'kling' || serviceType === 'siliconflow-image' ? 1 : 720) * HOUR_MS
}

const isText = (v: unknown): v is string => typeof v === 'string'
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

/** The stored list; entries that are not well-formed (or hold no image) are dropped. */
export function parseDialogHistory(raw: string | null): DialogHistoryEntry[] {
  let value: unknown
  try {
    value = raw ? JSON.parse(raw) : []
  } catch {
    return []
  }
  if (!Array.isArray(value)) return []
  return value.flatMap((e: any): DialogHistoryEntry[] => {
    if (!e || !isText(e.id) || !isNumber(e.timestamp) || !isNumber(e.expiresAt)) return []
    const url = isText(e.url) ? e.url : ''
    const file = isText(e.file) && e.file ? e.file : undefined
    if (!url && !file) return []
    return [{ id: e.id, type: 'image', url, prompt: isText(e.prompt) ? e.prompt : '', timestamp: e.timestamp, size: isText(e.size) ? e.size : '', model: isText(e.model) ? e.model : '', expiresAt: e.expiresAt, ...(file ? { file } : {}) }]
  })
}

export function splitExpired<T extends { expiresAt: number }>(entries: T[], now: number): { kept: T[]; expired: T[] } {
  return { kept: entries.filter((e) => e.expiresAt > now), expired: entries.filter((e) => e.expiresAt <= now) }
}

export function filterByPrompt(entries: DialogHistoryEntry[], query: string): DialogHistoryEntry[] {
  const q = query.trim().toLowerCase()
  return q ? entries.filter((e) => e.prompt.toLowerCase().includes(q)) : entries
}

const pad = (n: number) => String(n).padStart(2, '0')

/** When an entry was made: "刚刚", minutes or hours ago, else its date. */
export function whenText(timestamp: number, now: number): string {
  const diff = now - timestamp
  if (diff < 60_000) return '刚刚'
  if (diff < HOUR_MS) return `${Math.floor(diff / 60_000)}分钟前`
  if (diff < 24 * HOUR_MS) return `${Math.floor(diff / HOUR_MS)}小时前`
  const d = new Date(timestamp)
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}`
}

export type Tone = 'plain' | 'yellow' | 'orange' | 'red'

/** The dialog's expiry line with its colour. */
export function expiryText(expiresAt: number, now: number): { text: string; tone: Tone } {
  const left = expiresAt - now
  if (left <= 0) return { text: '已失效', tone: 'red' }
  const minutes = Math.floor(left / 60_000)
  if (left >= HOUR_MS) return { text: `${Math.floor(left / HOUR_MS)}小时${Math.floor((left % HOUR_MS) / 60_000)}分后失效`, tone: 'plain' }
  if (minutes >= 5) return { text: `${minutes}分钟后失效`, tone: minutes < 10 ? 'orange' : 'plain' }
  return { text: `${minutes}:${pad(Math.floor((left % 60_000) / 1000))}后失效`, tone: 'red' }
}

// ---- panel history ------------------------------------------------------------------------------

export const PANEL_KEYS = { images: 'ai_generated_images', prompts: 'ai_image_prompts', times: 'ai_image_timestamps' } as const

export interface PanelHistory {
  images: string[]
  prompts: string[]
  times: number[]
}

function parseArray(raw: string | null): unknown[] | null {
  if (raw === null) return null
  try {
    const v = JSON.parse(raw)
    return Array.isArray(v) ? v : null
  } catch {
    return null
  }
}

export function readPanelHistory(raw: { images: string | null; prompts: string | null; times: string | null }): { images: string[] | null; prompts: string[]; times: number[] | null } {
  const images = parseArray(raw.images)
  const times = parseArray(raw.times)
  return {
    images: images ? images.map((v) => (isText(v) ? v : '')) : null,
    prompts: (parseArray(raw.prompts) ?? []).map((v) => (isText(v) ? v : '')),
    times: times ? times.map((v) => (isNumber(v) ? v : Number(v))) : null,
  }
}

/**
 * On mounting: arrays of different lengths whose image list is shorter than the longest are
 * cleared (null); otherwise missing prompts become empty and missing times the current time.
 */
export function repairPanelHistory(h: { images: string[]; prompts: string[]; times: number[] }, now: number): PanelHistory | null {
  const longest = Math.max(h.images.length, h.prompts.length, h.times.length)
  if (h.images.length < longest) return null
  return {
    images: h.images,
    prompts: h.images.map((_, i) => h.prompts[i] ?? ''),
    times: h.images.map((_, i) => (isNumber(h.times[i]) ? h.times[i]! : now)),
  }
}

/**
 * The expiry check: 'none' without stored images; 'clear' for images without times (older data)
 * or when nothing young is left; else the entries younger than an hour.
 */
export function expirePanelHistory(h: { images: string[] | null; prompts: string[]; times: number[] | null }, now: number): 'none' | 'clear' | PanelHistory {
  if (!h.images || h.images.length === 0) return 'none'
  if (!h.times || h.times.length === 0) return 'clear'
  const kept: PanelHistory = { images: [], prompts: [], times: [] }
  h.images.forEach((image, i) => {
    const t = h.times![i]
    if (isNumber(t) && now - t < HOUR_MS) {
      kept.images.push(image)
      kept.prompts.push(h.prompts[i] ?? '')
      kept.times.push(t)
    }
  })
  return kept.images.length ? kept : 'clear'
}

/** The panel's remaining lifetime with its colour. */
export function remainingText(time: number | undefined, now: number): { text: string; tone: Tone } {
  if (time === undefined || !isNumber(time)) return { text: '未知', tone: 'plain' }
  const left = time + HOUR_MS - now
  if (left <= 0) return { text: '已过期', tone: 'red' }
  const minutes = Math.floor(left / 60_000)
  const seconds = Math.floor((left % 60_000) / 1000)
  const text = minutes > 0 ? `${minutes}分${seconds}秒` : `${seconds}秒`
  return { text, tone: minutes < 10 ? 'orange' : minutes < 30 ? 'yellow' : 'plain' }
}

/** The Markdown image's alt text: the prompt on one line, at most 30 characters. */
export function altText(prompt: string): string {
  const one = prompt.trim().replace(/[\r\n]+/g, ' ')
  // Brackets are escaped so a prompt cannot end the image's text early.
  return one ? Array.from(one).slice(0, 30).join('').replace(/[[\]\\]/g, '\\$&') : 'AI生成的图像'
}

export function panelDownloadName(n: number, prompt: string): string {
  const slug = Array.from(prompt).slice(0, 20).join('').replace(/[^\p{L}\p{N}_\s-]/gu, '').trim().replace(/\s+/g, '-')
  return `ai-image-${n}-${slug || 'no-prompt'}.png`
}

/** A link target that stays one target in Markdown: one with blanks or brackets goes in angle brackets. */
export function markdownTarget(address: string): string {
  return /[\s()<>]/.test(address) ? `<${address.replace(/[<>]/g, (c) => encodeURIComponent(c))}>` : address
}
