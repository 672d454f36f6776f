import { describe, expect, it } from 'vitest'
import { countOccurrences, markMatches, searchFolder, type FolderReader } from './search'

// An in-memory folder: paths ending in "/" are folders, others files with their text (null: unreadable).
function fakeFolder(files: Record<string, string | null>): FolderReader & { reads: string[] } {
  const reads: string[] = []
  return {
    reads,
    async readDir(path) {
      const prefix = path.endsWith('/') ? path : `${path}/`
      const names = new Map<string, boolean>()
      for (const key of Object.keys(files)) {
        if (!key.startsWith(prefix)) continue
        const rest = key.slice(prefix.length)
        const [first, ...more] = rest.split('/')
        if (first) names.set(first, more.length > 0)
      }
      return [...names].map(([name, isDirectory]) => ({ name, isDirectory, isFile: !isDirectory }))
    },
    async readText(path) {
      reads.push(path)
      const text = files[path]
      if (text === null || text === undefined) throw new Error('permission denied')
      return text
    },
  }
}

describe('searchFolder', () => {
  it('finds by name and by text, ranks by count then by natural path order', async () => {
    const folder = fakeFolder({
      '/r/notes.md': 'nothing here',
      '/r/one.md': 'a note\nmore',
      '/r/three.md': 'Note\n  two NOTE and note  \n',
      '/r/sub/file10.txt': 'note',
      '/r/sub/file9.txt': 'note',
      '/r/skip.png': 'note note',
      '/r/.hidden/x.md': 'note',
      '/r/.dot.md': 'note',
      '/r/locked.md': null,
      '/r/note-locked.md': null,
    })
    const results = await searchFolder('/r', ' Note ', folder)
    expect(results.map((r) => [r.relPath, r.count, r.preview])).toEqual([
      ['three.md', 3, 'Note'],
      ['one.md', 1, 'a note'],
      ['sub/file9.txt', 1, 'note'],
      ['sub/file10.txt', 1, 'note'],
      ['note-locked.md', 0, ''],
      ['notes.md', 0, ''],
    ])
    expect(results[0]).toMatchObject({ path: '/r/three.md', name: 'three.md' })
    expect(folder.reads.some((p) => p.includes('.hidden') || p.endsWith('.png') || p.endsWith('.dot.md'))).toBe(false)
  })

  it('reads at most the limit of files and stops there', async () => {
    const files: Record<string, string> = {}
    for (let i = 0; i < 2500; i++) files[`/r/d${Math.floor(i / 100)}/f${i}.md`] = 'hit'
    const folder = fakeFolder(files)
    const results = await searchFolder('/r', 'hit', folder)
    expect(folder.reads).toHaveLength(2000)
    expect(results).toHaveLength(2000)
    expect(new Set(results.map((r) => r.path))).toEqual(new Set(folder.reads))
  })

  it('stops a walk a newer search has replaced, and finds nothing for a blank query', async () => {
    const folder = fakeFolder({ '/r/a.md': 'x', '/r/b.md': 'x' })
    expect(await searchFolder('/r', 'x', folder, { stale: () => true })).toEqual([])
    expect(await searchFolder('/r', '  ', folder)).toEqual([])
    expect(folder.reads).toEqual([])
  })
})

it.each<[string, string, number]>([
  ['aaaa', 'aa', 2],
  ['note notes', 'note', 2],
  ['', 'x', 0],
  ['abc', '', 0],
])('countOccurrences(%j, %j) = %s', (text, q, n) => {
  expect(countOccurrences(text, q)).toBe(n)
})

it.each<[string, string, string]>([
  ['A note, NOTE.', 'note', 'A [note], [NOTE].'],
  ['plain', 'x', 'plain'],
  ['note', 'note', '[note]'],
])('markMatches(%j, %j)', (text, q, shown) => {
  expect(markMatches(text, q).map((p) => (p.marked ? `[${p.text}]` : p.text)).join('')).toBe(shown)
})
