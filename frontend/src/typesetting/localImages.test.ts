import { beforeEach, describe, expect, it, vi } from 'vitest'
import { clearLocalImageCache, inlineLocalImages, isLocalImageTarget } from './localImages'

beforeEach(() => clearLocalImageCache())

describe('local images', () => {
  it.each([
    ['img/a.png', true],
    ['a.JPG?x=1#y', true],
    ['..\\pics\\b.webp', true],
    ['a.txt', false],
    ['https://x.com/a.png', false],
    ['/abs/a.png', false],
    ['C:\\a.png', false],
    ['\\\\server\\a.png', false],
    ['data:image/png;base64,AAAA', false],
    ['file:a.png', false],
  ])('%s is local: %s', (target, local) => {
    expect(isLocalImageTarget(target)).toBe(local)
  })

  it('inlines each distinct file once, keeps titles, and leaves failures as written', async () => {
    const read = vi.fn(async (path: string) => {
      if (path.endsWith('missing.png')) throw new Error('ENOENT')
      return Uint8Array.from([1, 2, 3])
    })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const text = '![a](img/a.png "T") ![b](<my pics/b.svg>) ![again](img/a.png) ![m](missing.png) ![w](https://x/y.png)'
    const out = await inlineLocalImages(text, '/docs/post', read)
    expect(out).toBe(
      '![a](<data:image/png;base64,AQID> "T") ![b](<data:image/svg+xml;base64,AQID>) ![again](<data:image/png;base64,AQID>) ![m](missing.png) ![w](https://x/y.png)',
    )
    expect(read.mock.calls.map((c) => c[0]).sort()).toEqual(['/docs/post/img/a.png', '/docs/post/missing.png', '/docs/post/my pics/b.svg'])
    await inlineLocalImages('![a](img/a.png)', '/docs/post', read)
    expect(read).toHaveBeenCalledTimes(3)
  })

  it('renders the text unchanged without a base folder', async () => {
    const read = vi.fn()
    expect(await inlineLocalImages('![a](a.png)', null, read)).toBe('![a](a.png)')
    expect(read).not.toHaveBeenCalled()
  })
})
