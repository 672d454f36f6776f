import { describe, expect, it } from 'vitest'
import {
  MOVE_INTO_ITSELF,
  createTargetFor,
  dialogPlace,
  dragStarted,
  dropDecision,
  expandedFolders,
  foldersToFile,
  mergeNodes,
  parentFolder,
  renameInitialName,
  revealLabel,
  visibleRows,
  type TreeEntry,
  type TreeNode,
} from './treeModel'

const dir = (path: string): TreeEntry => ({ path, name: path.split('/').pop()!, isDirectory: true })
const file = (path: string): TreeEntry => ({ path, name: path.split('/').pop()!, isDirectory: false })

describe('mergeNodes', () => {
  it('keeps expanded folders with their loaded children, drops gone entries, adds new ones collapsed', () => {
    let top = mergeNodes(null, [dir('/r/a'), dir('/r/b'), file('/r/x.md')])
    top[0]!.expanded = true
    top[0]!.children = mergeNodes(null, [dir('/r/a/deep'), file('/r/a/in.md')])
    top[0]!.children[0]!.expanded = true
    top[0]!.children[0]!.children = mergeNodes(null, [file('/r/a/deep/z.md')])
    top[1]!.expanded = true

    top = mergeNodes(top, [dir('/r/a'), dir('/r/c'), file('/r/x.md')])

    expect(visibleRows(top).map((r) => `${r.level}:${r.node.name}`)).toEqual(['0:a', '1:deep', '2:z.md', '1:in.md', '0:c', '0:x.md'])
    expect(top[1]).toMatchObject({ path: '/r/c', expanded: false, children: null })
  })

  it('matches paths whatever their separators and does not carry a folder state to a file', () => {
    const old: TreeNode[] = [{ ...dir('C:\\r\\a'), expanded: true, loading: false, children: [] }, { ...dir('/r/f'), expanded: true, loading: false, children: [] }]
    const merged = mergeNodes(old, [dir('C:/r/a/'), file('/r/f')])
    expect(merged.map((n) => n.expanded)).toEqual([true, false])
  })

  it('lists expanded folders depth first', () => {
    const top = mergeNodes(null, [dir('/r/a'), dir('/r/b')])
    top[0]!.expanded = true
    top[0]!.children = mergeNodes(null, [dir('/r/a/x')])
    top[0]!.children[0]!.expanded = true
    top[1]!.expanded = true
    expect(expandedFolders(top).map((n) => n.path)).toEqual(['/r/a', '/r/a/x', '/r/b'])
  })
})

it.each<[string, string]>([
  ['/home/u/notes/a.md', '/home/u/notes'],
  ['/home/u/notes/', '/home/u'],
  ['/a.md', '/'],
  ['C:\\docs\\a.md', 'C:\\docs'],
  ['C:\\a.md', 'C:\\'],
  ['a.md', ''],
])('parentFolder(%j) = %j', (path, parent) => {
  expect(parentFolder(path)).toBe(parent)
})

it.each<[string, string, string[] | null]>([
  ['/r', '/r/a/b/c/f.md', ['/r/a', '/r/a/b', '/r/a/b/c']],
  ['/r/', '/r/f.md', []],
  ['/r', '/other/f.md', null],
  ['/r', '/rr/f.md', null],
  ['C:\\r', 'C:\\r\\a\\f.md', ['C:\\r\\a']],
])('foldersToFile(%j, %j)', (root, path, folders) => {
  expect(foldersToFile(root, path)).toEqual(folders)
})

describe('dropDecision', () => {
  it.each<[string, string, boolean, string | null, string]>([
    ['folder onto its own sub-folder', '/r/a', true, '/r/a/b', 'refuse'],
    ['folder onto itself', '/r/a', true, '/r/a', 'none'],
    ['file onto its own folder', '/r/a/f.md', false, '/r/a', 'none'],
    ['file onto the open folder it lies in', '/r/f.md', false, '/r', 'none'],
    ['file from a sub-folder to the open folder (dropped on a file row)', '/r/a/f.md', false, '/r', 'move'],
    ['folder onto a sibling whose name starts the same', '/r/a', true, '/r/ab', 'move'],
    ['folder up to the open folder', '/r/a/b', true, '/r', 'move'],
    ['no target', '/r/a', true, null, 'none'],
  ])('%s', (_name, path, isDirectory, target, kind) => {
    const decision = dropDecision({ path, isDirectory }, target)
    expect(decision.kind).toBe(kind)
    if (decision.kind === 'refuse') expect(decision.message).toBe(MOVE_INTO_ITSELF)
    if (decision.kind === 'move') expect(decision.target).toBe(target)
  })

  it.each<[number, number, boolean]>([
    [9, 0, false],
    [5, -5, true],
    [0, 10, true],
  ])('drag starts at 10 px: %s,%s', (dx, dy, started) => {
    expect(dragStarted(dx, dy)).toBe(started)
  })
})

it.each<[string | null, string | null, string]>([
  ['/home/u/notes', '/home/u/notes', 'notes'],
  ['/home/u/notes', '/home/u/notes/a/b', 'notes/a/b'],
  ['/home/u/notes', '/tmp/elsewhere', 'elsewhere'],
  [null, '/tmp/x/', 'x'],
  ['/home/u/notes', null, ''],
])('dialogPlace(%j, %j) = %j', (root, target, place) => {
  expect(dialogPlace(root, target)).toBe(place)
})

it.each<[string, string]>([
  ['a.md', 'a'],
  ['Notes.MARKDOWN', 'Notes'],
  ['list.TXT', 'list'],
  ['archive.md.zip', 'archive.md.zip'],
  ['folder', 'folder'],
])('renameInitialName(%j)', (name, initial) => {
  expect(renameInitialName(name)).toBe(initial)
})

it.each<[TreeEntry, string | null, string | null]>([
  [dir('/r/a'), '/r', '/r/a'],
  [file('/r/a/f.md'), '/r', '/r/a'],
  [file('f.md'), '/r', '/r'],
  [file('f.md'), null, null],
])('createTargetFor(%j)', (entry, root, target) => {
  expect(createTargetFor(entry, root)).toBe(target)
})

it.each<[string, string]>([
  ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', '在 Finder 中显示'],
  ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', '在资源管理器中显示'],
  ['Mozilla/5.0 (X11; Linux x86_64)', '在文件管理器中显示'],
])('revealLabel(%j)', (agent, label) => {
  expect(revealLabel(agent)).toBe(label)
})
