import { describe, expect, it } from 'vitest'
import { documentWindowTitle } from './windowTitle'

describe('window title', () => {
  it.each([
    [null, 'Caldora'],
    ['/home/writer/文章/风筝.md', '风筝.md - Caldora'],
    ['C:\\Users\\w\\草稿.txt', '草稿.txt - Caldora'],
  ])('%s → %s', (path, title) => {
    expect(documentWindowTitle(path)).toBe(title)
  })
})
