import { describe, expect, it } from 'vitest'
import {
  artifactNames,
  entryNameFromInput,
  exportBaseName,
  filterAndSortEntries,
  openedDocumentPath,
  renamedFileName,
  replacePrefix,
  sanitizeTitle,
  uniqueFileName,
  uniqueFolderName,
} from './names'

describe('file names', () => {
  it.each([
    ['a|b', 'a_b'],
    ['|||', '___'],
    ['  notes  ', 'notes'],
    ['', 'untitled'],
    ['x'.repeat(101), 'x'.repeat(100)],
    ['a/b:c', 'a_b_c'],
  ])('sanitizeTitle(%j) = %j', (input, expected) => {
    expect(sanitizeTitle(input)).toBe(expected)
  })

  it('refuses blank names with the message of their kind', () => {
    expect(entryNameFromInput('   ')).toEqual({ ok: false, message: '文件名不可为空' })
    expect(entryNameFromInput(' ', true)).toEqual({ ok: false, message: '文件夹名不可为空' })
  })

  it('numbers taken names', () => {
    expect(uniqueFileName('notes.md', ['notes.md', 'notes (2).md'])).toBe('notes (3).md')
    expect(uniqueFileName('free.md', ['notes.md'])).toBe('free.md')
    expect(uniqueFolderName('img', ['img'])).toBe('img (2)')
  })

  it.each([
    ['a.md', 'b', 'b.md'],
    ['a.txt', 'b', 'b.txt'],
    ['a.md', 'B.MARKDOWN', 'B.MARKDOWN'],
    ['a', 'b', 'b.md'],
    ['a.md', 'x|y', 'x_y.md'],
  ])('renaming %s to %s gives %s', (old, typed, expected) => {
    expect(renamedFileName(old, typed)).toEqual({ ok: true, name: expected })
  })

  it('lists folders first, Markdown files only, in natural order', () => {
    const entries = filterAndSortEntries('/p', [
      { name: 'b10.md', isFile: true },
      { name: 'b2.md', isFile: true },
      { name: '.caldor', isDirectory: true },
      { name: 'photo.png', isFile: true },
      { name: 'link.md', isFile: true, isSymlink: true },
      { name: 'Zeta', isDirectory: true },
      { name: 'alpha', isDirectory: true },
      { name: 'Notes.TXT', isFile: true },
      { name: '', isFile: true },
    ])
    expect(entries.map((e) => e.name)).toEqual(['alpha', 'Zeta', 'b2.md', 'b10.md', 'Notes.TXT'])
    expect(entries[0].path).toBe('/p/alpha')
    expect(filterAndSortEntries('C:\\docs\\', [{ name: 'a.md', isFile: true }])[0].path).toBe('C:\\docs\\a.md')
  })

  it('takes the first Markdown document of a file-opened payload', () => {
    expect(openedDocumentPath(['file:///a/b.txt', 'file:///a/c.mdx', 'file:///a/d.md'])).toBe('/a/c.mdx')
    expect(openedDocumentPath(['file:///a/my%20notes.md'])).toBe('/a/my notes.md')
    expect(openedDocumentPath(['file:///a/b.txt'])).toBeNull()
    expect(openedDocumentPath({ not: 'a list' })).toBeNull()
  })

  it.each([
    [null, 'untitled'],
    ['/a/report.v2.md', 'report.v2'],
    ['/a/.notes', '.notes'],
    ['/a/plain', 'plain'],
  ])('export base name of %s is %s', (path, expected) => {
    expect(exportBaseName(path)).toBe(expected)
  })

  it('moves paths below a moved folder, keeping their separator', () => {
    expect(replacePrefix('/root/a/b.md', '/root/a', '/root/x/a')).toBe('/root/x/a/b.md')
    expect(replacePrefix('C:\\root\\a\\b.md', 'C:\\root\\a', 'C:\\root\\x\\a')).toBe('C:\\root\\x\\a\\b.md')
    expect(replacePrefix('/root/ab.md', '/root/a', '/elsewhere')).toBe('/root/ab.md')
  })

  it('names artifacts from their title and type', () => {
    const fixed = () => 0.5
    const now = 1700000000000
    const stamp = now.toString(36).slice(-6)
    expect(artifactNames(' My: report? ', 'article', undefined, now, fixed)).toEqual({
      displayName: 'My_report.md',
      diskName: `My_report-${stamp}ii.md`,
    })
    expect(artifactNames('', 'code', 'Python', now, fixed).displayName).toBe('artifact.py')
    expect(artifactNames('x', 'code', 'cobol', now, fixed).displayName).toBe('x.txt')
    expect(artifactNames('x', 'cover', undefined, now, fixed).displayName).toBe('x.png')
  })
})
