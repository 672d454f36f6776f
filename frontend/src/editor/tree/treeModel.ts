// The folder tree's nodes and the rules of merging, following, dragging and dialog places.

export interface TreeEntry {
  path: string
  name: string
  isDirectory: boolean
}

export interface TreeNode extends TreeEntry {
  expanded: boolean
  loading: boolean
  children: TreeNode[] | null
}

export interface TreeRow {
  node: TreeNode
  level: number
}

/**
 * Builds nodes from a new listing, keeping the folders that were there before. A kept folder is the
 * same node, so a listing of it still running lands in the tree rather than in a dropped copy.
 */
export function mergeNodes(old: readonly TreeNode[] | null, entries: readonly TreeEntry[]): TreeNode[] {
  const byPath = new Map((old ?? []).map((n) => [normalizePath(n.path), n]))
  return entries.map((entry) => {
    const before = byPath.get(normalizePath(entry.path))
    if (before && before.isDirectory && entry.isDirectory) return Object.assign(before, { path: entry.path, name: entry.name })
    return { ...entry, expanded: false, loading: false, children: null }
  })
}

export function visibleRows(nodes: readonly TreeNode[], level = 0, out: TreeRow[] = []): TreeRow[] {
  for (const node of nodes) {
    out.push({ node, level })
    if (node.isDirectory && node.expanded && node.children) visibleRows(node.children, level + 1, out)
  }
  return out
}

export function findNode(nodes: readonly TreeNode[] | null, path: string): TreeNode | null {
  const wanted = normalizePath(path)
  for (const node of nodes ?? []) {
    if (normalizePath(node.path) === wanted) return node
    const inner = findNode(node.children, path)
    if (inner) return inner
  }
  return null
}

/** Expanded folders, each before its own expanded sub-folders. */
export function expandedFolders(nodes: readonly TreeNode[] | null, out: TreeNode[] = []): TreeNode[] {
  for (const node of nodes ?? []) {
    if (!node.isDirectory || !node.expanded) continue
    out.push(node)
    expandedFolders(node.children, out)
  }
  return out
}

/** Backslashes as slashes, no trailing slash: the form paths are compared in. */
export function normalizePath(path: string): string {
  const forward = path.replace(/\\/g, '/')
  const trimmed = forward.replace(/\/+$/, '')
  return trimmed === '' && forward.startsWith('/') ? '/' : trimmed
}

export function samePath(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!a || !b) return false
  return normalizePath(a) === normalizePath(b)
}

/** True when `path` is `folder` or lies below it. */
export function isWithin(path: string, folder: string): boolean {
  const p = normalizePath(path)
  const f = normalizePath(folder)
  if (p === f) return true
  return p.startsWith(f.endsWith('/') ? f : `${f}/`)
}

/** The folder holding a path: "/" for a top-level entry, "C:\" under a drive, "" without a separator. */
export function parentFolder(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '')
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'))
  if (cut < 0) return ''
  if (cut === 0) return trimmed[0] === '\\' ? '\\' : '/'
  const head = trimmed.slice(0, cut)
  if (/^[A-Za-z]:$/.test(head)) return `${head}\\`
  return head
}

/** The folders from the open folder down to the file's own folder, in the order they are opened. */
export function foldersToFile(openFolder: string, filePath: string): string[] | null {
  const root = normalizePath(openFolder)
  const file = normalizePath(filePath)
  if (!isWithin(file, root) || file === root) return null
  const rest = file.slice(root.length).replace(/^\//, '').split('/')
  rest.pop()
  const sep = filePath.includes('\\') && !filePath.includes('/') ? '\\' : '/'
  const folders: string[] = []
  let at = openFolder.replace(/[\\/]+$/, '')
  for (const part of rest) {
    at = `${at}${sep}${part}`
    folders.push(at)
  }
  return folders
}

export interface DragSource {
  path: string
  isDirectory: boolean
}

export type DropDecision = { kind: 'none' } | { kind: 'refuse'; message: string } | { kind: 'move'; target: string }

export const MOVE_INTO_ITSELF = '不能将文件夹移动到其自身或子目录'

/** What releasing a dragged entry does; `target` is the folder under the pointer, else the open folder. */
export function dropDecision(source: DragSource, target: string | null): DropDecision {
  if (!target) return { kind: 'none' }
  if (samePath(target, source.path)) return { kind: 'none' }
  if (samePath(target, parentFolder(source.path))) return { kind: 'none' }
  if (source.isDirectory && isWithin(target, source.path)) return { kind: 'refuse', message: MOVE_INTO_ITSELF }
  return { kind: 'move', target }
}

/** Dragging starts once the pointer has travelled this far (horizontal plus vertical). */
export const DRAG_THRESHOLD_PX = 10

export function dragStarted(dx: number, dy: number): boolean {
  return Math.abs(dx) + Math.abs(dy) >= DRAG_THRESHOLD_PX
}

function lastSegment(path: string): string {
  const parts = normalizePath(path).split('/')
  return parts[parts.length - 1] ?? ''
}

/** How the create dialogs name the folder they act in. */
export function dialogPlace(openFolder: string | null, target: string | null): string {
  if (!target) return ''
  if (openFolder && isWithin(target, openFolder)) {
    const name = lastSegment(openFolder)
    const rel = normalizePath(target).slice(normalizePath(openFolder).length).replace(/^\//, '')
    return rel ? `${name}/${rel}` : name
  }
  return lastSegment(target)
}

/** The rename field starts with the name less its Markdown or text ending. */
export function renameInitialName(name: string): string {
  return name.replace(/\.(markdown|md|txt)$/i, '')
}

/** The create items of a row act in the folder itself, or in a file's folder (else the open folder). */
export function createTargetFor(entry: TreeEntry, openFolder: string | null): string | null {
  if (entry.isDirectory) return entry.path
  return parentFolder(entry.path) || openFolder
}

export function revealLabel(userAgent: string): string {
  if (/mac/i.test(userAgent)) return '在 Finder 中显示'
  if (/windows/i.test(userAgent)) return '在资源管理器中显示'
  return '在文件管理器中显示'
}
