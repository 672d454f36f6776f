// The stock-photo cover beside the AI title suggestions: the answer's [COVER] block names a query,
// Pixabay is searched through the core (cached for a day), and the chosen picture is uploaded to
// the image host and put at the top of the article.

import type { ImageHostEnv } from '../../services/images/env'
import { bytesToBase64 } from '../../services/images/env'
import { fileUpload, uploadRefusal } from '../../services/images/hosts'
import { bestPixabayHit } from '../../services/images/stockPhotos'

export type CoverOrientation = 'horizontal' | 'vertical' | 'all'

export interface CoverRequest {
  query: string
  orientation: CoverOrientation
}

export interface CoverSuggestion {
  previewUrl: string
  pageUrl: string
  user: string
  tags: string
}

export const COVER_CACHE_PREFIX = 'pixabay_cover_cache_'
const DAY_MS = 24 * 3_600_000

const BLOCK = /\[\s*cover\s*\]([\s\S]*?)\[\s*\/\s*cover\s*\]/i

/** The query and orientation of the answer's cover block, or null without one (or without a query). */
export function parseCoverBlock(answer: string): CoverRequest | null {
  const body = BLOCK.exec(answer)?.[1]
  if (body === undefined) return null
  let query = ''
  let orientation: CoverOrientation = 'horizontal'
  for (const raw of body.split(/\r?\n/)) {
    const line = raw.trim()
    if (/^query=/i.test(line)) query = line.slice(line.indexOf('=') + 1).trim()
    else if (/^orientation=/i.test(line)) {
      const value = line.slice(line.indexOf('=') + 1).trim().toLowerCase()
      if (value === 'horizontal' || value === 'vertical' || value === 'all') orientation = value
    }
  }
  return query ? { query, orientation } : null
}

/** djb2 with XOR over UTF-16 units, as unsigned hexadecimal. */
export function coverHash(text: string): string {
  let h = 5381
  for (let i = 0; i < text.length; i++) h = ((h * 33) ^ text.charCodeAt(i)) >>> 0
  return h.toString(16)
}

export function coverCacheKey(r: CoverRequest): string {
  return `${COVER_CACHE_PREFIX}${coverHash(`${r.query}__${r.orientation}`.trim().toLowerCase())}`
}

export interface PixabayHit {
  imageWidth?: number
  imageHeight?: number
  likes?: number
  downloads?: number
  webformatURL?: string
  previewURL?: string
  largeImageURL?: string
  pageURL?: string
  user?: string
  tags?: string
}

/** The best-liked picture of the right shape (any shape when none fits). */
export function chooseCoverHit(hits: PixabayHit[], orientation: CoverOrientation): PixabayHit | null {
  const shaped = hits.filter((h) => {
    const w = Number(h?.imageWidth)
    const hh = Number(h?.imageHeight)
    if (!(w > 0 && hh > 0)) return false
    return orientation === 'horizontal' ? w >= hh : orientation === 'vertical' ? hh >= w : true
  })
  return bestPixabayHit(shaped.length ? shaped : hits)
}

export function suggestionOf(hit: PixabayHit | null): CoverSuggestion | null {
  if (!hit) return null
  const previewUrl = hit.webformatURL || hit.previewURL || hit.largeImageURL || ''
  const pageUrl = hit.pageURL || ''
  if (!previewUrl || !pageUrl) return null
  return { previewUrl, pageUrl, user: hit.user ?? '', tags: hit.tags ?? '' }
}

/**
 * The cover for a finished title answer: null without a block, outside the desktop shell or when
 * nothing fits. A failed search throws its message.
 */
export async function suggestCover(answer: string, env: ImageHostEnv): Promise<CoverSuggestion | null> {
  const request = parseCoverBlock(answer)
  if (!request || !env.inShell()) return null
  const key = coverCacheKey(request)
  const cached = await env.getItem(key)
  if (cached) {
    try {
      const record = JSON.parse(cached)
      if (typeof record?.timestamp === 'number' && env.now() - record.timestamp < DAY_MS && record.value) return record.value as CoverSuggestion
    } catch {
      // A damaged cache entry is searched again.
    }
  }
  const userKey = ((await env.getItem('pixabay_user_api_key')) ?? '').trim() || null
  let answerJson: any = await env.invoke('fetch_pixabay', {
    query: request.query, page: 1, perPage: 30, imageType: 'photo', orientation: request.orientation === 'all' ? null : request.orientation,
    category: null, safesearch: true, lang: 'zh', userApiKey: userKey,
  })
  if (typeof answerJson === 'string') answerJson = JSON.parse(answerJson)
  const hits: PixabayHit[] = Array.isArray(answerJson?.hits) ? answerJson.hits : []
  const suggestion = suggestionOf(chooseCoverHit(hits, request.orientation))
  if (suggestion) await env.setItem(key, JSON.stringify({ timestamp: env.now(), value: suggestion }))
  return suggestion
}

const MIME: Record<string, string> = { png: 'image/png', webp: 'image/webp', gif: 'image/gif', jpg: 'image/jpeg', jpeg: 'image/jpeg' }

/** The downloaded picture's file name and type, from the address's path. */
export function coverFileName(url: string, now: number): { name: string; mime: string } {
  let path = url
  try {
    path = new URL(url).pathname
  } catch {
    // Not an absolute address: its own text is the path.
  }
  const ext = /\.([a-z0-9]+)$/i.exec(path)?.[1]?.toLowerCase() ?? ''
  const known = ext in MIME ? ext : 'jpg'
  return { name: `pixabay-cover-${now}.${known}`, mime: MIME[known]! }
}

/** The article with the cover image: after a leading heading line, else at the very beginning. */
export function withCover(doc: string, image: string): { at: number; insert: string } {
  const block = `${image}\n\n`
  if (!doc.startsWith('#')) return { at: 0, insert: block }
  const lineEnd = doc.indexOf('\n')
  if (lineEnd < 0) return { at: doc.length, insert: `\n\n${image}\n\n` }
  return { at: lineEnd + 1, insert: `\n${block}` }
}

async function downloadCover(url: string, env: ImageHostEnv): Promise<Uint8Array> {
  if (env.inShell()) return Uint8Array.from((await env.invoke('http_get_image_bytes', { url })) as number[])
  const response = await env.fetch(url, { cache: 'no-store' })
  if (!response.ok) throw new Error(`下载图片失败：HTTP ${response.status}`)
  return new Uint8Array(await response.arrayBuffer())
}

/** Downloads, checks and uploads the picture; returns the Markdown image to insert. */
export async function uploadCover(s: CoverSuggestion, env: ImageHostEnv): Promise<string> {
  const { name, mime } = coverFileName(s.previewUrl, env.now())
  const bytes = await downloadCover(s.previewUrl, env)
  const file = new File([bytes as BlobPart], name, { type: mime })
  const refusal = await uploadRefusal(env, file)
  if (refusal) throw new Error(refusal)
  const url = await fileUpload(env, bytesToBase64(bytes), file)
  return `![](${url})`
}
