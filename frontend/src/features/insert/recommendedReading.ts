// Recommended reading: the WeChat article links appended to an article, their titles read from the
// article pages, and the saved link lists. The editor's dialog and the agent's tool share these rules.

import { getTypesettingSettings } from '../../typesetting/settings'

export interface ReadingItem {
  title: string
  url: string
}

export interface ReadingTemplate {
  id: string
  name: string
  items: ReadingItem[]
  createdAt: number
  updatedAt: number
}

/** Storage name of the saved lists (one JSON list). */
export const READING_TEMPLATES_KEY = 'recommend_reading_templates'

/** The https address of WeChat's public article pages. */
export function articlePrefix(): string {
  return `https://${getTypesettingSettings().wechatArticleHost}`
}

/** True for a link to an article page: the prefix itself or a path below it, never a look-alike host. */
export function isArticleLink(url: string): boolean {
  const u = url.trim().toLowerCase()
  const prefix = articlePrefix().toLowerCase()
  return u === prefix || u.startsWith(`${prefix}/`) || u.startsWith(`${prefix}?`)
}

export const articleLinkRule = () => `“推荐阅读”仅支持以 ${articlePrefix()} 开头的链接`

/** The rule's message when `url` is not an article link, else null. */
export function articleLinkError(url: string): string | null {
  return isArticleLink(url) ? null : articleLinkRule()
}

/** Rows trimmed, keeping those with a title or a link; anything not a list gives none. */
export function normaliseReadingItems(items: unknown): ReadingItem[] {
  if (!Array.isArray(items)) return []
  return items
    .map((i) => ({ title: String(i?.title ?? '').trim(), url: String(i?.url ?? '').trim() }))
    .filter((i) => i.title || i.url)
}

/** The saved lists from a stored value; a value that is not a list holds none. */
export function readingTemplatesFrom(stored: unknown): ReadingTemplate[] {
  if (!Array.isArray(stored)) return []
  return stored
    .filter((t) => t && typeof t === 'object' && typeof t.id === 'string' && typeof t.name === 'string')
    .map((t) => ({ ...t, items: normaliseReadingItems(t.items) }))
}

export function newId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  return `${Date.now()}-${Math.floor(Math.random() * 0xffffffff).toString(16)}`
}

/**
 * One list line. A title's backslashes and "]" are escaped so it cannot end the link text early,
 * and angle brackets so a fetched title cannot become markup; the few characters that would end
 * the link address are percent-encoded.
 */
export function readingLine(item: ReadingItem): string {
  const title = item.title.replace(/\\/g, '\\\\').replace(/]/g, '\\]').replace(/</g, '&lt;').replace(/>/g, '&gt;')
  const url = item.url.replace(/[\s()<>]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`)
  return `- [${title}](${url})`
}

/** The items that go into the article: a title and an article link. */
export const insertableItems = (items: readonly ReadingItem[]): ReadingItem[] =>
  normaliseReadingItems(items).filter((i) => i.title && isArticleLink(i.url))

/** The block appended to the article, or null when no item can go in. */
export function readingBlock(items: readonly ReadingItem[]): string | null {
  const lines = insertableItems(items).map(readingLine)
  if (lines.length === 0) return null
  return `\n#### 推荐阅读\n${lines.join('\n')}\n\n`
}

const titleIn = (place: unknown): string => {
  const t = place && typeof place === 'object' ? (place as Record<string, unknown>).title : undefined
  return typeof t === 'string' ? t.trim() : ''
}

/** The article title in the page reader's answer; throws the reader's failure or "未解析到标题". */
export function titleFromReaderAnswer(answer: unknown): string {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, any>
  if (a.code !== undefined && a.code !== null && Number(a.code) !== 0) throw new Error(String(a.message || a.msg || '接口返回错误'))
  const data = a.data
  for (const place of [a, data, data?.article, data?.meta, data?.page]) {
    const title = titleIn(place)
    if (title) return title
  }
  throw new Error('未解析到标题')
}

export interface ReaderDoor {
  invoke(cmd: 'metaso_reader', args: { url: string; userApiKey: null }): Promise<unknown>
  inShell(): boolean
}

/** Reads an article's title through the core's page reader. */
export async function lookUpArticleTitle(url: string, door: ReaderDoor): Promise<string> {
  if (!door.inShell()) throw new Error('当前环境不支持自动读取标题')
  let answer: unknown
  try {
    answer = await door.invoke('metaso_reader', { url, userApiKey: null })
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error)
    if (/metaso_reader/i.test(message) && /not found/i.test(message)) throw new Error('当前版本不支持自动读取标题，请升级应用或手动填写标题')
    throw error
  }
  return titleFromReaderAnswer(answer)
}
