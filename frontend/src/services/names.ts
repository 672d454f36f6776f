// File-name and path rules shared by the document operations and the exports.

export { fileUrlToPath, openedDocumentPath } from '../shell/openedDocuments'

const FORBIDDEN = /[\\/:*?"<>|]/
const FORBIDDEN_ALL = /[\\/:*?"<>|]/g
const MAX_NAME = 100
export const MARKDOWN_EXTENSIONS = ['.md', '.markdown', '.txt'] as const

/** A title turned into a file name that every file system accepts. */
export function sanitizeTitle(name: string): string {
  if (!FORBIDDEN.test(name) && name.length <= MAX_NAME) return name.trim() || 'untitled'
  return name.replace(FORBIDDEN_ALL, '_').trim().slice(0, MAX_NAME) || 'untitled'
}

export type NameResult = { ok: true; name: string } | { ok: false; message: string }

/** A name typed by the user for a new or renamed entry. */
export function entryNameFromInput(input: string, isDirectory = false): NameResult {
  const trimmed = input.trim()
  if (!trimmed) return { ok: false, message: isDirectory ? '文件夹名不可为空' : '文件名不可为空' }
  return { ok: true, name: sanitizeTitle(trimmed) }
}

export function hasMarkdownExtension(name: string): boolean {
  const lower = name.toLowerCase()
  return MARKDOWN_EXTENSIONS.some((ext) => lower.endsWith(ext))
}

export function withMarkdownExtension(name: string): string {
  return hasMarkdownExtension(name) ? name : `${name}.md`
}

/** The name itself when free, else "base (2).ext", "base (3).ext", … */
export function uniqueFileName(name: string, taken: Iterable<string>): string {
  const names = new Set(taken)
  if (!names.has(name)) return name
  const dot = name.lastIndexOf('.')
  const base = dot > 0 ? name.slice(0, dot) : name
  const ext = dot > 0 ? name.slice(dot) : ''
  for (let n = 2; ; n++) {
    const candidate = `${base} (${n})${ext}`
    if (!names.has(candidate)) return candidate
  }
}

export function uniqueFolderName(name: string, taken: Iterable<string>): string {
  const names = new Set(taken)
  if (!names.has(name)) return name
  for (let n = 2; ; n++) {
    const candidate = `${name} (${n})`
    if (!names.has(candidate)) return candidate
  }
}

/** The new name of a renamed file: the typed extension when it is a Markdown one, else the old file's. */
export function renamedFileName(oldName: string, typed: string): NameResult {
  const trimmed = typed.trim()
  let base = trimmed
  let ext: string
  const lower = trimmed.toLowerCase()
  const typedExt = MARKDOWN_EXTENSIONS.find((e) => lower.endsWith(e))
  if (typedExt) {
    ext = trimmed.slice(trimmed.length - typedExt.length)
    base = trimmed.slice(0, trimmed.length - typedExt.length)
  } else {
    const oldLower = oldName.toLowerCase()
    const oldExt = MARKDOWN_EXTENSIONS.find((e) => oldLower.endsWith(e))
    ext = oldExt ? oldName.slice(oldName.length - oldExt.length) : '.md'
  }
  const baseName = entryNameFromInput(base)
  if (!baseName.ok) return baseName
  return { ok: true, name: baseName.name + ext }
}

export interface DirEntry {
  path: string
  name: string
  isDirectory: boolean
}

export interface RawDirEntry {
  name?: string | null
  isDirectory?: boolean
  isFile?: boolean
  isSymlink?: boolean
}

// Made on first use: the first collator of a page loads the collation data, which takes longer
// than the rest of this module does.
let collator: Intl.Collator | null = null

/** Names in the order a person expects: case and accents aside, numbers by value ("2" before "10"). */
export function compareNames(a: string, b: string): number {
  collator ??= new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })
  return collator.compare(a, b)
}

/** The separator a folder path already uses. */
export function separatorOf(path: string): string {
  return path.includes('\\') ? '\\' : '/'
}

export function joinPath(dir: string, name: string): string {
  const sep = separatorOf(dir)
  const trimmed = dir.endsWith(sep) && dir.length > 1 ? dir.slice(0, -1) : dir
  return trimmed === sep ? `${sep}${name}` : `${trimmed}${sep}${name}`
}

/** Folder listing as the sidebar shows it: no hidden entries, links or non-Markdown files; folders first. */
export function filterAndSortEntries(dir: string, raw: RawDirEntry[]): DirEntry[] {
  const kept: DirEntry[] = []
  for (const entry of raw) {
    const name = entry.name ?? ''
    if (!name || name.startsWith('.')) continue
    if (entry.isSymlink || (!entry.isDirectory && !entry.isFile)) continue
    if (!entry.isDirectory && !hasMarkdownExtension(name)) continue
    kept.push({ path: joinPath(dir, name), name, isDirectory: !!entry.isDirectory })
  }
  return kept.sort((a, b) =>
    a.isDirectory !== b.isDirectory ? (a.isDirectory ? -1 : 1) : compareNames(a.name, b.name),
  )
}

/** Paths compared the way the file operations compare them. */
export function normalizePath(path: string): string {
  const forward = path.replace(/\\/g, '/')
  return forward.length > 1 ? forward.replace(/\/+$/, '') : forward
}

export function samePath(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!a || !b) return false
  return normalizePath(a) === normalizePath(b)
}

/** True when `path` is `dir` itself or lies below it. */
export function isInside(path: string, dir: string): boolean {
  const p = normalizePath(path)
  const d = normalizePath(dir)
  return p === d || p.startsWith(d === '/' ? '/' : `${d}/`)
}

/**
 * Where a save dialog starts: a bare file name goes into the project folder (a dialog would
 * otherwise open in the process's working folder); a path, or no project, stays as it is.
 */
export function savePathInProject(defaultPath: string, projectRoot: string | null | undefined): string {
  if (!projectRoot || /[\\/]/.test(defaultPath)) return defaultPath
  return joinPath(projectRoot, defaultPath || 'untitled.md')
}

export function parentDir(path: string): string | null {
  const forward = normalizePath(path)
  const cut = forward.lastIndexOf('/')
  if (cut < 0) return null
  if (cut === 0) return path.slice(0, 1)
  return path.slice(0, cut)
}

export function baseName(path: string): string {
  const forward = normalizePath(path)
  return forward.slice(forward.lastIndexOf('/') + 1)
}

/** `path` moved from below `from` to below `to`, keeping the separator style of `path`. */
export function replacePrefix(path: string, from: string, to: string): string {
  if (!isInside(path, from)) return path
  const rest = normalizePath(path).slice(normalizePath(from).length)
  const sep = separatorOf(path)
  const base = to.replace(/[\\/]+$/, '') || to
  return base + rest.replace(/\//g, sep)
}

/** The base name for exports: the open file's name without its extension, made safe. */
export function exportBaseName(currentFilePath: string | null): string {
  if (!currentFilePath) return 'untitled'
  const name = baseName(currentFilePath)
  const dot = name.lastIndexOf('.')
  return sanitizeTitle(dot > 0 ? name.slice(0, dot) : name)
}

const ARTIFACT_EXTENSIONS: Record<string, string> = { markdown: 'md', article: 'md', html: 'html', cover: 'png', image: 'png' }
const CODE_EXTENSIONS: Record<string, string> = {
  javascript: 'js', js: 'js', typescript: 'ts', ts: 'ts', python: 'py', py: 'py', rust: 'rs', go: 'go',
  json: 'json', yaml: 'yaml', css: 'css', sql: 'sql', shell: 'sh', bash: 'sh',
}

export function artifactBaseName(title: string): string {
  const base = title
    .trim()
    .replace(/[<>:"/\\|?*\u0000-\u001f]/g, ' ')
    .replace(/\s+/g, '_')
    .slice(0, 80)
    .replace(/^_+|_+$/g, '')
  return base || 'artifact'
}

export function artifactExtension(type?: string, language?: string): string {
  if (type === 'code') return CODE_EXTENSIONS[(language ?? '').toLowerCase()] ?? 'txt'
  return ARTIFACT_EXTENSIONS[type ?? ''] ?? 'md'
}

export function artifactNames(
  title: string,
  type?: string,
  language?: string,
  now = Date.now(),
  random: () => number = Math.random,
): { displayName: string; diskName: string } {
  const base = artifactBaseName(title)
  const ext = artifactExtension(type, language)
  const stamp = now.toString(36).slice(-6)
  let tail = ''
  for (let i = 0; i < 2; i++) tail += Math.floor(random() * 36).toString(36)
  return { displayName: `${base}.${ext}`, diskName: `${base}-${stamp}${tail}.${ext}` }
}
