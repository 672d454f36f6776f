// Full-text search over the open folder's Markdown and text files.

import { compareNames } from '../../services/names'

export interface SearchResult {
  path: string
  name: string
  relPath: string
  count: number
  preview: string
}

export interface FolderReader {
  readDir(path: string): Promise<{ name?: string | null; isDirectory?: boolean; isFile?: boolean }[]>
  readText(path: string): Promise<string>
}

export const SEARCH_FILE_LIMIT = 2000
const SEARCHED = /\.(md|markdown|txt)$/i

export function countOccurrences(haystack: string, needle: string): number {
  if (!needle) return 0
  let count = 0
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) count++
  return count
}

/** The trimmed line around a position. */
export function lineAround(text: string, pos: number): string {
  const start = text.lastIndexOf('\n', pos - 1) + 1
  const end = text.indexOf('\n', pos)
  return text.slice(start, end < 0 ? text.length : end).replace(/\r$/, '').trim()
}

export function compareResults(a: SearchResult, b: SearchResult): number {
  return b.count - a.count || compareNames(a.relPath, b.relPath)
}

function join(dir: string, name: string): string {
  const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/'
  return dir.endsWith(sep) ? dir + name : dir + sep + name
}

/**
 * Walks the folder depth first (hidden entries skipped), reads at most `limit` Markdown or text files,
 * and returns those whose name or text holds the query, best first. `stale` stops a superseded walk.
 */
export async function searchFolder(
  root: string,
  query: string,
  reader: FolderReader,
  options: { limit?: number; stale?: () => boolean } = {},
): Promise<SearchResult[]> {
  const q = query.trim().toLowerCase()
  if (!q) return []
  const limit = options.limit ?? SEARCH_FILE_LIMIT
  const results: SearchResult[] = []
  let visited = 0

  async function visitFile(path: string, name: string, relPath: string): Promise<void> {
    let count = 0
    let preview = ''
    try {
      const text = await reader.readText(path)
      const lower = text.toLowerCase()
      count = countOccurrences(lower, q)
      // Lower-casing keeps positions for the texts met here; the line is cut from the original.
      if (count > 0) preview = lineAround(lower.length === text.length ? text : lower, lower.indexOf(q))
    } catch {
      // An unreadable file still matches by its name.
    }
    if (count > 0 || name.toLowerCase().includes(q)) results.push({ path, name, relPath, count, preview })
  }

  async function walk(dir: string, rel: string): Promise<boolean> {
    let entries: Awaited<ReturnType<FolderReader['readDir']>>
    try {
      entries = await reader.readDir(dir)
    } catch {
      return true
    }
    for (const entry of entries) {
      if (options.stale?.()) return false
      const name = entry.name ?? ''
      if (!name || name.startsWith('.')) continue
      const path = join(dir, name)
      const relPath = rel ? `${rel}/${name}` : name
      if (entry.isDirectory) {
        if (!(await walk(path, relPath))) return false
      } else if (SEARCHED.test(name)) {
        await visitFile(path, name, relPath)
        visited++
        if (visited >= limit) return false
      }
    }
    return true
  }

  await walk(root, '')
  return results.sort(compareResults)
}

export interface MarkedPart {
  text: string
  marked: boolean
}

/** Splits a text so that every case-insensitive occurrence of the query can be marked. */
export function markMatches(text: string, query: string): MarkedPart[] {
  const q = query.trim().toLowerCase()
  const lower = text.toLowerCase()
  if (!q || lower.length !== text.length) return text ? [{ text, marked: false }] : []
  const parts: MarkedPart[] = []
  let at = 0
  for (let hit = lower.indexOf(q); hit >= 0; hit = lower.indexOf(q, hit + q.length)) {
    if (hit > at) parts.push({ text: text.slice(at, hit), marked: false })
    parts.push({ text: text.slice(hit, hit + q.length), marked: true })
    at = hit + q.length
  }
  if (at < text.length) parts.push({ text: text.slice(at), marked: false })
  return parts
}
