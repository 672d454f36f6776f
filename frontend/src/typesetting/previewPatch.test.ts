import { describe, expect, it } from 'vitest'
import { patchPreview } from './previewPatch'

const article = (blocks: string) => `<section class="container md-container">${blocks}<style>x{}</style></section>`

describe('patching the live preview', () => {
  it.each([
    ['one paragraph edited', '<p>a</p><p>b</p><p>c</p>', '<p>a</p><p>B!</p><p>c</p>'],
    ['a block inserted', '<p>a</p><p>c</p>', '<p>a</p><h2>new</h2><p>c</p>'],
    ['a block removed', '<p>a</p><p>b</p><p>c</p>', '<p>a</p><p>c</p>'],
    ['everything replaced', '<p>a</p>', '<ul><li>x</li></ul><p>y</p>'],
    ['emptied', '<p>a</p>', ''],
    ['repeated blocks', '<p>a</p><p>a</p><p>a</p>', '<p>a</p><p>a</p>'],
  ])('%s: the result equals a full replacement', (_name, before, after) => {
    const host = document.createElement('section')
    patchPreview(host, article(before))
    patchPreview(host, article(after))
    const fresh = document.createElement('section')
    fresh.innerHTML = article(after)
    expect(host.innerHTML).toBe(fresh.innerHTML)
  })

  it('keeps the untouched blocks as they are and replaces only the changed one', () => {
    const host = document.createElement('section')
    patchPreview(host, article('<p>a</p><p>b</p><h2>c</h2>'))
    const [first, , third] = Array.from(host.querySelector('section')!.children)
    patchPreview(host, article('<p>a</p><ul><li>b</li></ul><h2>c</h2>'))
    const now = Array.from(host.querySelector('section')!.children)
    expect(now[0]).toBe(first)
    expect(now[1]!.outerHTML).toBe('<ul><li>b</li></ul>')
    expect(now[2]).toBe(third)
  })

  it('replaces a block that was changed after it was shown (a highlighted code block)', () => {
    const host = document.createElement('section')
    patchPreview(host, article('<pre><code>x</code></pre><p>a</p>'))
    host.querySelector('code')!.innerHTML = '<span class="hljs-keyword">x</span>'
    patchPreview(host, article('<pre><code>x</code></pre><p>b</p>'))
    expect(host.querySelector('code')!.innerHTML).toBe('x')
  })

  it('takes a new container when its attributes change', () => {
    const host = document.createElement('section')
    patchPreview(host, '<section class="container">x</section>')
    patchPreview(host, '<section class="container dark">x</section>')
    expect(host.innerHTML).toBe('<section class="container dark">x</section>')
  })
})
