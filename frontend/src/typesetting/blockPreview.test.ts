import { describe, expect, it, vi } from 'vitest'
import DOMPurify from 'dompurify'
import { BlockPreview, liveArticleHtml, sanitizeBlock, type LiveArticle } from './blockPreview'
import { articleMarkup, releasePictures } from '../services/article'
import { articlePurifier } from './sanitize'
import type { PictureWatcherFactory } from './previewPictures'

const frame = { open: '<section class="container">', head: '<blockquote>count</blockquote>', tail: '<style>x{}</style>', close: '</section>' }
const live = (...blocks: string[]): LiveArticle => ({ frame, blocks })
const nodesOf = (host: Element) => Array.from(host.firstElementChild!.childNodes)

describe('sanitising blocks', () => {
  it('cleans hostile markup in a block and reuses the cleaned form of an equal block', () => {
    const hostile = '<p>a<img src="x.png" onerror="alert(1)"><script>alert(2)</script><a href="javascript:alert(3)">b</a></p>'
    const spy = vi.spyOn(articlePurifier, 'sanitize')
    try {
      const clean = sanitizeBlock(hostile)
      expect(clean).toBe('<p>a<img src="x.png"><a>b</a></p>')
      // An equal block arriving as a new string (a new reply) is not sanitised again.
      expect(sanitizeBlock(hostile.split('').join(''))).toBe(clean)
      expect(spy).toHaveBeenCalledTimes(1)
    } finally {
      spy.mockRestore()
    }
  })

  it('keeps the article settings apart from other callers of the shared sanitiser', () => {
    const block = '<p data-x="1">a<mp-common-profile nodeleaf="1"></mp-common-profile><svg><use href="https://evil.example/x.svg#g"></use></svg></p>'
    // Another caller's narrower settings stay theirs, before and after an article block.
    expect(DOMPurify.sanitize(block, { ALLOWED_TAGS: ['p'], ALLOW_DATA_ATTR: false })).toBe('<p>a</p>')
    expect(sanitizeBlock(block)).toBe('<p data-x="1">a<mp-common-profile nodeleaf="1"></mp-common-profile><svg><use></use></svg></p>')
    expect(DOMPurify.sanitize(block, { ALLOWED_TAGS: ['p'], ALLOW_DATA_ATTR: false })).toBe('<p>a</p>')
    expect(DOMPurify.sanitize('<svg><use href="https://evil.example/x.svg#g"></use></svg>', { ADD_TAGS: ['use'] })).toBe('<svg><use></use></svg>')
  })
})

describe('the preview shown block by block', () => {
  it('replaces only the changed blocks and keeps the nodes of the others', async () => {
    const host = document.createElement('div')
    const inserted: string[][] = []
    const preview = new BlockPreview({ onInserted: (elements) => inserted.push(elements.map((e) => e.outerHTML)) })
    await preview.show(host, live('<p>a</p>', '<h2 data-heading="true">b</h2><p>x</p>', '<p>c</p>'))
    const before = nodesOf(host)
    inserted.length = 0

    await preview.show(host, live('<p>a</p>', '<p>B</p>', '<p>c</p>'))
    const after = nodesOf(host)
    expect(after[0]).toBe(before[0]) // count block
    expect(after[1]).toBe(before[1])
    expect(after.at(-2)).toBe(before.at(-2))
    expect(after.at(-1)).toBe(before.at(-1)) // trailing style
    expect(inserted).toEqual([['<p>B</p>']])
    expect(host.innerHTML).toBe('<section class="container"><blockquote>count</blockquote><p>a</p><p>B</p><p>c</p><style>x{}</style></section>')
  })

  it('keeps the blocks between two changes far apart (a table of contents and a heading)', async () => {
    const host = document.createElement('div')
    const inserted: string[] = []
    const preview = new BlockPreview({ onInserted: (elements) => inserted.push(...elements.map((e) => e.outerHTML)) })
    await preview.show(host, live('<nav>a b</nav>', '<p>1</p>', '<p>2</p>', '<h2>b</h2>', '<p>3</p>'))
    const [p1, p2] = Array.from(host.querySelectorAll('p'))
    inserted.length = 0
    await preview.show(host, live('<nav>a c</nav>', '<p>1</p>', '<p>2</p>', '<h2>c</h2>', '<p>3</p>'))
    expect(inserted).toEqual(['<nav>a c</nav>', '<h2>c</h2>'])
    expect(Array.from(host.querySelectorAll('p')).slice(0, 2)).toEqual([p1, p2])
  })

  it.each([
    ['repeated blocks', ['<p>a</p>', '<p>a</p>', '<p>b</p>', '<p>a</p>'], ['<p>a</p>', '<p>b</p>', '<p>a</p>', '<p>a</p>', '<p>a</p>']],
    ['blocks swapped', ['<p>1</p>', '<p>2</p>', '<p>3</p>', '<p>4</p>'], ['<p>1</p>', '<p>3</p>', '<p>2</p>', '<p>4</p>']],
    ['everything replaced', ['<p>1</p>', '<hr>'], ['<ul><li>x</li></ul>', '<hr>', '<p>2</p>']],
    ['emptied', ['<p>1</p>', '<p>2</p>'], []],
    ['several nodes in a block', ['<p>a</p>text<p>b</p>', '<p>c</p>'], ['<p>c</p>', '<p>a</p>text<p>b</p>']],
  ])('%s: the preview equals the article shown anew', async (_name, before, after) => {
    const host = document.createElement('div')
    const preview = new BlockPreview()
    await preview.show(host, live(...before))
    await preview.show(host, live(...after))
    const fresh = document.createElement('div')
    await new BlockPreview().show(fresh, live(...after))
    expect(host.innerHTML).toBe(fresh.innerHTML)
  })

  it('numbers the headings in order and lists them, also when one is inserted before others', async () => {
    const host = document.createElement('div')
    const preview = new BlockPreview()
    const h = (text: string, level = 2) => `<h${level} data-heading="true">${text}</h${level}>`
    expect(await preview.show(host, live(h('one'), '<p>x</p>', h('two', 3)))).toEqual([
      { url: '#0', title: 'one', level: 2 },
      { url: '#1', title: 'two', level: 3 },
    ])
    const two = host.querySelector('h3')!
    const titles = await preview.show(host, live(h('zero', 1), h('one'), '<p>x</p>', h('two', 3)))
    expect(titles!.map((t) => t.title)).toEqual(['zero', 'one', 'two'])
    expect(host.querySelector('h3')).toBe(two)
    expect(two.id).toBe('2')
  })

  it('searches only the changed blocks for headings when it numbers them again', async () => {
    const host = document.createElement('div')
    const preview = new BlockPreview()
    const h = (text: string) => `<section><h2 data-heading="true">${text}</h2><p>x</p></section>`
    const blocks = Array.from({ length: 300 }, (_, i) => h(`h${i}`))
    await preview.show(host, live(...blocks))
    const read = vi.spyOn(Node.prototype, 'textContent', 'get')
    try {
      blocks.splice(0, 1, h('new first'), h('inserted'))
      const titles = await preview.show(host, live(...blocks))
      expect(read.mock.calls.length).toBeLessThan(10) // not one per heading
      expect(titles!.map((t) => t.title).slice(0, 3)).toEqual(['new first', 'inserted', 'h1'])
      expect(titles).toHaveLength(301)
      expect(Array.from(host.querySelectorAll('h2'), (e) => e.id)).toEqual(titles!.map((_, i) => String(i)))
    } finally {
      read.mockRestore()
    }
  })

  it('numbers the headings of a long fill slice by slice, and numbers those after an insertion again', async () => {
    const host = document.createElement('div')
    const turns: Array<() => void> = []
    const preview = new BlockPreview({ sliceMs: 0, yieldToPage: () => new Promise((resolve) => turns.push(resolve)) })
    const h = (text: string) => `<h2 data-heading="true">${text}</h2>`
    const fill = async (blocks: string[]) => {
      const shown = preview.show(host, live(...blocks))
      const during: string[][] = []
      let done = false
      void shown.finally(() => (done = true))
      while (!done) {
        await vi.waitFor(() => expect(done || turns.length > 0).toBe(true))
        during.push(Array.from(host.querySelectorAll('h2'), (e) => e.id))
        turns.splice(0).forEach((turn) => turn())
      }
      return { titles: await shown, during }
    }
    const { titles, during } = await fill(['<p>x</p>', h('a'), h('b'), '<p>y</p>', h('c')])
    expect(titles!.map((t) => [t.url, t.title])).toEqual([['#0', 'a'], ['#1', 'b'], ['#2', 'c']])
    // While the fill goes on, the headings already in carry the ids they end with.
    expect(during.filter((ids) => ids.length > 0 && ids.length < 3)).not.toHaveLength(0)
    for (const ids of during) expect(ids).toEqual(['0', '1', '2'].slice(0, ids.length))

    const again = await fill(['<p>x</p>', h('a'), h('new'), h('b'), '<p>y</p>', h('c')])
    expect(again.titles!.map((t) => t.title)).toEqual(['a', 'new', 'b', 'c'])
    expect(Array.from(host.querySelectorAll('h2'), (e) => [e.textContent, e.id])).toEqual([['a', '0'], ['new', '1'], ['b', '2'], ['c', '3']])
  })

  it('numbers again only what an edit moves, and gives the same outline while the headings stay', async () => {
    const h = (text: string, level = 2) => `<h${level} data-heading="true">${text}</h${level}>`
    const p = (text: string) => `<p>${text}</p>`
    const host = document.createElement('div')
    const preview = new BlockPreview({ runsFrom: 10, runNodes: 4, sliceMs: 1000 })
    let blocks = Array.from({ length: 41 }, (_, i) => (i % 3 === 0 ? h(`h${i}`, 2 + (i % 2)) : p(`p${i}`)))
    let outline = await preview.show(host, live(...blocks))
    const edits: [string, (b: string[]) => void, boolean][] = [
      ['a paragraph typed into', (b) => (b[5] = p('typed')), true],
      ['the last block typed into', (b) => (b[b.length - 1] = p('end')), true],
      ['a heading typed into', (b) => (b[9] = h('renamed')), false],
      ['a heading added near the start', (b) => b.splice(2, 0, h('early', 4)), false],
      ['a paragraph and a heading taken out', (b) => b.splice(12, 2), false],
      ['a heading turned into a paragraph and one added after it', (b) => b.splice(15, 1, p('was a heading'), p('x'), h('later')), false],
      ['the first block typed into', (b) => (b[0] = h('first')), false],
      ['nothing', () => {}, true],
    ]
    for (const [edit, change, keepsOutline] of edits) {
      blocks = [...blocks]
      change(blocks)
      const titles = await preview.show(host, live(...blocks))
      // As a preview built anew from the same blocks numbers and lists them.
      const fresh = document.createElement('div')
      const expected = await new BlockPreview({ runsFrom: 10, runNodes: 4, sliceMs: 1000 }).show(fresh, live(...blocks))
      expect(titles, edit).toEqual(expected)
      expect(Array.from(host.querySelectorAll('[data-heading]'), (e) => e.id), edit).toEqual(Array.from(fresh.querySelectorAll('[data-heading]'), (e) => e.id))
      expect(titles === outline, edit).toBe(keepsOutline)
      outline = titles
    }
  })

  it('numbers every heading right after a show that a later one took over', async () => {
    const h = (text: string) => `<h2 data-heading="true">${text}</h2>`
    const host = document.createElement('div')
    const turns: Array<() => void> = []
    const preview = new BlockPreview({ sliceMs: 0, yieldToPage: () => new Promise((resolve) => turns.push(resolve)) })
    const finish = async (shown: Promise<unknown>) => {
      let done = false
      void shown.finally(() => (done = true))
      while (!done) {
        await vi.waitFor(() => expect(done || turns.length > 0).toBe(true))
        turns.splice(0).forEach((turn) => turn())
      }
      return shown
    }
    const blocks = Array.from({ length: 12 }, (_, i) => h(`h${i}`))
    await finish(preview.show(host, live(...blocks)))
    // Two headings go in at the start, one a slice, and the last is renamed; once both are in, a
    // render that renames the last again takes over (the headings between still carry their old
    // numbers).
    const inserted = [h('new 1'), h('new 2'), ...blocks.slice(0, -1), h('renamed')]
    const first = preview.show(host, live(...inserted))
    await vi.waitFor(() => expect(turns.length).toBeGreaterThan(0))
    turns.splice(0).forEach((turn) => turn())
    await vi.waitFor(() => expect(turns.length).toBeGreaterThan(0))
    expect(Array.from(host.querySelectorAll('h2'), (e) => [e.textContent, e.id]).slice(0, 3)).toEqual([['new 1', '0'], ['new 2', '1'], ['h0', '0']])
    const last = [...inserted.slice(0, -1), h('renamed again')]
    const titles = await finish(preview.show(host, live(...last)))
    expect(await first).toBeNull()
    const fresh = document.createElement('div')
    expect(titles).toEqual(await new BlockPreview({ sliceMs: 1000 }).show(fresh, live(...last)))
    expect(Array.from(host.querySelectorAll('h2'), (e) => [e.textContent, e.id])).toEqual(Array.from(fresh.querySelectorAll('h2'), (e) => [e.textContent, e.id]))
  })

  it('keeps what was drawn into unchanged blocks and starts over when the preview was rewritten', async () => {
    const host = document.createElement('div')
    const preview = new BlockPreview()
    await preview.show(host, live('<div class="mermaid">graph</div>', '<p>a</p>'))
    host.querySelector('.mermaid')!.innerHTML = '<svg></svg>'
    await preview.show(host, live('<div class="mermaid">graph</div>', '<p>b</p>'))
    expect(host.querySelector('.mermaid')!.innerHTML).toBe('<svg></svg>')

    // Copy puts the article back from a string: the kept nodes are gone, everything is shown anew.
    host.innerHTML = '<section class="container"><p>stale</p></section>'
    await preview.show(host, live('<div class="mermaid">graph</div>', '<p>b</p>'))
    expect(host.querySelector('.mermaid')!.innerHTML).toBe('graph')
    expect(host.textContent).not.toContain('stale')
  })

  it('sizes its slices by what laying them out costs, so that no slice holds the page longer than asked', async () => {
    // Inserting costs nothing here; laying out costs 0.01 ms per character inserted since the last layout.
    let clock = 0
    let laidOut = 0
    const slices: number[] = []
    const host = document.createElement('div')
    const preview = new BlockPreview({
      sliceMs: 10,
      clock: () => clock,
      layOut: (container) => {
        const blocks = Array.from(container.querySelectorAll('p'))
        slices.push(blocks.length - laidOut)
        clock += blocks.slice(laidOut).reduce((sum, block) => sum + block.outerHTML.length, 0) * 0.01
        laidOut = blocks.length
        return 0
      },
      yieldToPage: () => Promise.resolve(),
    })
    const block = (i: number) => `<p>${String(i).padStart(93, '-')}</p>` // 100 characters: 1 ms
    const blocks = Array.from({ length: 400 }, (_, i) => block(i))
    await preview.show(host, live(...blocks))
    expect(Array.from(host.querySelectorAll('p'), (p) => p.outerHTML)).toEqual(blocks)
    // The first slice goes by a cautious guess; from then on each stays within the 10 ms (one
    // block over at most).
    expect(slices[0]).toBeLessThan(10)
    expect(slices.slice(2).every((size) => size >= 5 && size <= 11)).toBe(true)
    // A new container starts from the guess again, not from what the last article cost.
    const cheap = slices.length
    laidOut = 0
    preview.reset()
    await preview.show(host, live(...blocks.map((b) => b.replace('-', '+'))))
    expect(slices[cheap]).toBe(slices[0])
  })

  it('puts the trailing styles in before the blocks of a fill and keeps them while the citation list changes', async () => {
    const withCitations = (list: string) => ({ ...frame, tail: `${list}<style>a{}</style><style>b{}</style>` })
    const article = (list: string, ...blocks: string[]): LiveArticle => ({ frame: withCitations(list), blocks })
    const host = document.body.appendChild(document.createElement('div'))
    const added: string[] = []
    const watcher = new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach((n) => added.push(n.nodeName))))
    try {
      const preview = new BlockPreview({ sliceMs: 0 })
      const blocks = Array.from({ length: 6 }, (_, i) => `<p>${i}</p>`)
      watcher.observe(host, { childList: true, subtree: true })
      await preview.show(host, article('', ...blocks))
      await Promise.resolve()
      // Added before anything else (the container aside), so the blocks are styled once.
      expect(added.filter((name) => name !== 'SECTION').slice(0, 2)).toEqual(['STYLE', 'STYLE'])
      expect(host.innerHTML).toBe(liveArticleHtml(article('', ...blocks)))
      const styles = Array.from(host.querySelectorAll('style'))
      for (const list of ['<h4 data-heading="true">引用链接</h4><p>[1]</p>', '<h4 data-heading="true">引用链接</h4><p>[1] [2]</p>', '']) {
        blocks[2] = `<p>${list.length}</p>`
        const titles = await preview.show(host, article(list, ...blocks))
        expect(host.innerHTML.replace(/ id="\d+"/g, ""), list).toBe(liveArticleHtml(article(list, ...blocks)))
        expect(Array.from(host.querySelectorAll('style')), list).toEqual(styles)
        expect(titles!.map((t) => t.title), list).toEqual(list ? ['引用链接'] : [])
      }
    } finally {
      watcher.disconnect()
      host.remove()
    }
  })

  it('keeps about its final height while a large change fills in, and lets it go when done', async () => {
    // One item a slice; a block is as many pixels high as its markup has characters.
    const host = document.createElement('div')
    const reserved: string[] = []
    const preview = new BlockPreview({
      sliceMs: 0,
      layOut: (container) => container.innerHTML.length,
      yieldToPage: () => {
        reserved.push(host.style.minHeight)
        return Promise.resolve()
      },
    })
    const blocks = Array.from({ length: 10 }, (_, i) => `<p>${String(i).padStart(23, '.')}</p>`)
    await preview.show(host, live(...blocks))
    const final = host.firstElementChild!.innerHTML.length
    // The count block and the ten blocks (the trailing styles go in before them).
    expect(reserved).toHaveLength(10)
    expect(new Set(reserved).size).toBe(1) // set once, from the first slice, and kept
    expect(Number.parseFloat(reserved[0]!)).toBeGreaterThanOrEqual(final)
    expect(Number.parseFloat(reserved[0]!)).toBeLessThan(final * 1.3)
    expect(host.style.minHeight).toBe('')
  })

  it('inserts a large change in slices; a later render takes over from where the first stopped', async () => {
    const host = document.createElement('div')
    const turns: Array<() => void> = []
    const preview = new BlockPreview({ sliceMs: 0, yieldToPage: () => new Promise((resolve) => turns.push(resolve)) })
    const first = preview.show(host, live('<p>1</p>', '<p>2</p>', '<p>3</p>', '<p>4</p>'))
    await vi.waitFor(() => expect(turns).toHaveLength(1))
    expect(host.querySelectorAll('p')).toHaveLength(0) // only the count block so far
    const second = preview.show(host, live('<p>1</p>', '<p>two</p>'))
    let done = false
    void second.then(() => (done = true))
    await vi.waitFor(() => {
      turns.splice(0).forEach((turn) => turn())
      expect(done).toBe(true)
    })
    expect(await first).toBeNull()
    expect(host.innerHTML).toBe('<section class="container"><blockquote>count</blockquote><p>1</p><p>two</p><style>x{}</style></section>')
  })

  it('holds a long article in runs through paste, typing, deletion and a new text, and reads without them', async () => {
    const host = document.createElement('div')
    const turns: Array<() => void> = []
    const preview = new BlockPreview({ runsFrom: 20, runNodes: 4, sliceMs: 0, yieldToPage: () => new Promise((resolve) => turns.push(resolve)) })
    const show = async (blocks: string[]) => {
      const shown = preview.show(host, live(...blocks))
      let done = false
      void shown.finally(() => (done = true))
      while (!done) {
        turns.splice(0).forEach((turn) => turn())
        await new Promise((resolve) => setTimeout(resolve, 0))
      }
      return shown
    }
    const check = (blocks: string[], step: string) => {
      expect(articleMarkup(host), step).toBe(liveArticleHtml(live(...blocks)))
      const container = host.firstElementChild!
      const runs = Array.from(container.children).filter((e) => e.localName === 'cq-run')
      expect(runs.every((run) => run.childNodes.length > 0 && run.childNodes.length < 8), step).toBe(true)
      expect(container.querySelector('cq-run cq-run'), step).toBeNull()
      // The count block and the first blocks stay in the container; the trailing styles too.
      expect(Array.from(container.childNodes).slice(0, 4).some((node) => node.nodeName === 'CQ-RUN'), step).toBe(false)
      expect(container.lastChild!.nodeName, step).toBe('STYLE')
      return runs.length
    }
    const p = (text: string | number) => `<p>${text}</p>`
    let blocks = Array.from({ length: 40 }, (_, i) => p(i))
    // The first fill is taken over half way by the same text with its last block changed.
    const first = preview.show(host, live(...blocks))
    await vi.waitFor(() => expect(turns.length).toBeGreaterThan(0))
    turns.splice(0).forEach((turn) => turn())
    blocks = [...blocks.slice(0, -1), p('last')]
    await show(blocks)
    expect(await first).toBeNull()
    expect(check(blocks, 'first fill')).toBeGreaterThanOrEqual(9)
    const kept = host.querySelectorAll('p')[30]

    blocks.splice(20, 0, ...Array.from({ length: 30 }, (_, i) => p(`pasted ${i}`)), 'loose text')
    await show(blocks)
    check(blocks, 'paste')
    blocks[25] = p('typed')
    blocks.splice(0, 0, p('new first'))
    blocks.push(p('appended'), p('appended again'))
    await show(blocks)
    check(blocks, 'typing')
    expect(Array.from(host.querySelectorAll('p')).find((e) => e.textContent === '30')).toBe(kept)
    blocks.splice(3, 50)
    await show(blocks)
    check(blocks, 'deletion')
    blocks = Array.from({ length: 25 }, (_, i) => `<h2>${i}</h2>`)
    await show(blocks)
    check(blocks, 'new text')
    // Short articles keep every block in the container itself.
    blocks = [p('a'), p('b')]
    const short = document.createElement('div')
    await new BlockPreview({ runsFrom: 20, runNodes: 4 }).show(short, live(...blocks))
    expect(short.innerHTML).toBe(liveArticleHtml(live(...blocks)))
  })

  it('lets the pictures of a long article load as their run comes near the view, and reads and copies them without that', async () => {
    const picture = (i: number, own = '') => `<p><img src="https://example.com/${i}.png" alt="${i}"${own}></p>`
    // The article's own choice of loading is kept, and so are attributes of its own by the names
    // a held address waits in (never taken for an address).
    const own = new Map([[20, ' loading="eager"'], [25, ' data-cq-held-srcset="https://example.com/other.png 2x"']])
    let blocks = Array.from({ length: 30 }, (_, i) => picture(i, own.get(i)))
    const watched = new Set<Element>()
    let near: Parameters<PictureWatcherFactory>[0] = () => {}
    const pictureWatcher: PictureWatcherFactory = (callback) => {
      near = callback
      return { observe: (run) => void watched.add(run), unobserve: (run) => void watched.delete(run), disconnect: () => watched.clear() }
    }
    const host = document.body.appendChild(document.createElement('div'))
    const preview = new BlockPreview({ runsFrom: 20, runNodes: 4, sliceMs: 1000, pictureWatcher })
    await preview.show(host, live(...blocks))
    const sources = () => Array.from(host.querySelectorAll('img')).map((img) => img.getAttribute('src'))
    const address = (i: number) => `https://example.com/${i}.png`
    // The first blocks stay out of the runs and load as usual.
    expect(sources()).toEqual(blocks.map((_, i) => (i < 3 || own.has(i) ? address(i) : null)))
    const runs = Array.from(host.querySelectorAll('cq-run'))
    expect(watched).toEqual(new Set(runs))
    expect(articleMarkup(host)).toBe(liveArticleHtml(live(...blocks)))
    // The picture export draws a copy out of view, where a held-back picture would never load.
    const copy = host.cloneNode(true) as Element
    releasePictures(host, copy)
    expect(Array.from(copy.querySelectorAll('img'), (img) => img.getAttribute('data-cq-held-src'))).toEqual(blocks.map(() => null))
    expect(Array.from(copy.querySelectorAll('img')).map((img) => img.getAttribute('src'))).toEqual(blocks.map((_, i) => address(i)))
    // A run near the view lets its pictures load and is no longer watched; the others wait.
    near([{ target: runs[1]!, isIntersecting: true }, { target: runs[2]!, isIntersecting: false }])
    const loaded = Array.from(runs[1]!.querySelectorAll('img')).map((img) => img.getAttribute('src'))
    expect(loaded.length).toBeGreaterThan(0)
    expect(loaded.every((src) => src?.startsWith('https://example.com/'))).toBe(true)
    expect(runs[1]!.innerHTML).not.toContain('data-cq-held')
    expect([watched.has(runs[1]!), watched.has(runs[2]!)]).toEqual([false, true])
    expect(articleMarkup(host)).toBe(liveArticleHtml(live(...blocks)))
    // Near the view, the picture with attributes of its own by those names is as it was written.
    near(runs.map((target) => ({ target, isIntersecting: true })))
    expect(host.querySelectorAll('img[srcset]')).toHaveLength(0)
    // Pictures pasted into a run split in two are watched in both halves.
    blocks = [...blocks.slice(0, 10), ...Array.from({ length: 12 }, (_, i) => picture(100 + i)), ...blocks.slice(10)]
    await preview.show(host, live(...blocks))
    for (const img of Array.from(host.querySelectorAll('img')).filter((img) => img.getAttribute('src') === null)) {
      expect(watched.has(img.closest('cq-run')!)).toBe(true)
    }
    expect(articleMarkup(host)).toBe(liveArticleHtml(live(...blocks)))
    // A new preview stops the old watching.
    preview.reset()
    expect(watched.size).toBe(0)
    host.remove()
  })
})
