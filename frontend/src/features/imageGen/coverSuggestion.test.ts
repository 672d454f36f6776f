import { describe, expect, it } from 'vitest'
import { fakeEnv } from '../../services/images/testEnv'
import { useCoverSuggestion } from './useCoverSuggestion'
import { chooseCoverHit, coverCacheKey, coverFileName, coverHash, parseCoverBlock, suggestCover, uploadCover, withCover } from './coverSuggestion'

describe('the cover block', () => {
  it.each([
    ['标题一\n标题二\n[ cover ]\nquery=咖啡 清晨\norientation=vertical\n[ / COVER ]', { query: '咖啡 清晨', orientation: 'vertical' }],
    ['[COVER]\nquery= city night \n[/COVER]', { query: 'city night', orientation: 'horizontal' }],
    ['[COVER]\nquery=x\norientation=diagonal\n[/COVER]', { query: 'x', orientation: 'horizontal' }],
    ['[COVER]\nquery=x\norientation=ALL\n[/COVER]', { query: 'x', orientation: 'all' }],
    ['[COVER]\norientation=vertical\n[/COVER]', null],
    ['no block at all', null],
  ])('%j', (answer, expected) => expect(parseCoverBlock(answer)).toEqual(expected))

  it('the cache key hashes query and orientation, lower-cased', () => {
    // (5381 × 33) XOR 'a'
    expect(coverHash('a')).toBe((177573 ^ 0x61).toString(16))
    expect(coverHash('a'.repeat(50))).toMatch(/^[0-9a-f]{1,8}$/)
    expect(coverCacheKey({ query: 'Cat', orientation: 'all' })).toBe(`pixabay_cover_cache_${coverHash('cat__all')}`)
  })
})

describe('choosing a picture', () => {
  const hits = [
    { imageWidth: 800, imageHeight: 600, likes: 10, downloads: 0, webformatURL: 'w1', pageURL: 'p1' },
    { imageWidth: 600, imageHeight: 900, likes: 5, downloads: 200, webformatURL: 'w2', pageURL: 'p2' },
    { imageWidth: 0, imageHeight: 0, likes: 999, webformatURL: 'w3', pageURL: 'p3' },
  ]
  it.each([
    ['horizontal', 'w1'],
    ['vertical', 'w2'],
    ['all', 'w2'],
  ] as const)('%s', (orientation, url) => expect(chooseCoverHit(hits, orientation)?.webformatURL).toBe(url))
  it('all hits when none has the shape', () => expect(chooseCoverHit([hits[2]!], 'vertical')?.webformatURL).toBe('w3'))
})

const ANSWER = '1. 标题\n[cover]\nquery=咖啡 清晨\norientation=vertical\n[/cover]'
const PIXABAY = { hits: [{ imageWidth: 600, imageHeight: 900, likes: 3, webformatURL: 'https://cdn.test/a.jpg', pageURL: 'https://pixabay.test/p/a', user: 'ann', tags: 'coffee' }] }

describe('the suggestion', () => {
  it('searches vertically for the two words, caches the choice for a day, then searches again', async () => {
    const env = fakeEnv({ pixabay_user_api_key: ' my-key ' })
    env.onInvoke.set('fetch_pixabay', () => PIXABAY)
    const first = await suggestCover(ANSWER, env)
    expect(first).toEqual({ previewUrl: 'https://cdn.test/a.jpg', pageUrl: 'https://pixabay.test/p/a', user: 'ann', tags: 'coffee' })
    expect(env.commands).toEqual([{ cmd: 'fetch_pixabay', args: { query: '咖啡 清晨', page: 1, perPage: 30, imageType: 'photo', orientation: 'vertical', category: null, safesearch: true, lang: 'zh', userApiKey: 'my-key' } }])
    env.clock += 23 * 3_600_000
    expect(await suggestCover(ANSWER, env)).toEqual(first)
    expect(env.commands).toHaveLength(1)
    env.clock += 2 * 3_600_000
    await suggestCover(ANSWER, env)
    expect(env.commands).toHaveLength(2)
  })

  it('outside the desktop shell no search is made; a failed search throws its message', async () => {
    const env = fakeEnv()
    env.shell = false
    expect(await suggestCover(ANSWER, env)).toBeNull()
    expect(env.commands).toEqual([])
    env.shell = true
    env.onInvoke.set('fetch_pixabay', () => {
      throw new Error('Pixabay 请求失败 (429)')
    })
    await expect(suggestCover(ANSWER, env)).rejects.toThrow('Pixabay 请求失败 (429)')
  })
})

describe('inserting the cover', () => {
  it.each([
    ['# 标题', { at: 4, insert: '\n\n![](u)\n\n' }],
    ['# 标题\n正文', { at: 5, insert: '\n![](u)\n\n' }],
    ['正文', { at: 0, insert: '![](u)\n\n' }],
    ['', { at: 0, insert: '![](u)\n\n' }],
  ])('into %j', (doc, expected) => {
    expect(withCover(doc, '![](u)')).toEqual(expected)
    const after = doc.slice(0, expected.at) + expected.insert + doc.slice(expected.at)
    if (doc.startsWith('#')) expect(after.startsWith('# 标题\n')).toBe(true)
  })

  it.each([
    ['https://cdn.test/a/b.PNG?x=1', 'pixabay-cover-7.png', 'image/png'],
    ['https://cdn.test/a.webp', 'pixabay-cover-7.webp', 'image/webp'],
    ['https://cdn.test/a.jpeg', 'pixabay-cover-7.jpeg', 'image/jpeg'],
    ['https://cdn.test/a', 'pixabay-cover-7.jpg', 'image/jpeg'],
  ])('file of %s', (url, name, mime) => expect(coverFileName(url, 7)).toEqual({ name, mime }))

  it('a WebP picture is refused by the pre-upload check and nothing is uploaded', async () => {
    const env = fakeEnv({ imgHost: 'minio', minioConfig: '{}' })
    env.onInvoke.set('http_get_image_bytes', () => [1, 2, 3])
    await expect(uploadCover({ previewUrl: 'https://cdn.test/a.webp', pageUrl: 'p', user: '', tags: '' }, env)).rejects.toThrow('请上传 JPG/PNG/GIF 格式的图片')
    expect(env.commands.map((c) => c.cmd)).toEqual(['http_get_image_bytes'])
    expect(env.requests).toEqual([])
  })

  it('outside the shell a failed download names its status', async () => {
    const env = fakeEnv()
    env.shell = false
    env.routes.push(['cdn.test', () => ({ status: 404, body: 'gone' })])
    await expect(uploadCover({ previewUrl: 'https://cdn.test/a.jpg', pageUrl: 'p', user: '', tags: '' }, env)).rejects.toThrow('下载图片失败：HTTP 404')
  })
})

describe('the title dialog\'s cover', () => {
  function documentOf(text: string) {
    const doc = { text, inserts: 0 }
    return { doc, target: { text: () => doc.text, insertAt: (at: number, t: string) => ((doc.text = doc.text.slice(0, at) + t + doc.text.slice(at)), (doc.inserts += 1), true) } }
  }

  it('is found, uploaded once however often it is clicked, and put under the heading', async () => {
    const env = fakeEnv({ imgHost: 'github', githubConfig: { repo: 'o/r', accessToken: 't' } })
    env.onInvoke.set('fetch_pixabay', () => PIXABAY)
    env.onInvoke.set('http_get_image_bytes', () => [0xff, 0xd8, 0xff])
    env.routes.push(['api.github.com', () => ({ status: 201, body: { content: { download_url: 'https://raw.test/cover.jpg' } } })])
    const { doc, target } = documentOf('# 清晨\n正文')
    const cover = useCoverSuggestion(target, env)
    await cover.onAnswer(ANSWER)
    expect(cover.state).toMatchObject({ loading: false, searched: true, error: '', cover: { pageUrl: 'https://pixabay.test/p/a' } })
    await Promise.all([cover.applyCover(), cover.applyCover()])
    expect(doc.text).toBe('# 清晨\n\n![](https://raw.test/cover.jpg)\n\n正文')
    expect(env.requests.filter((r) => r.url.includes('api.github.com'))).toHaveLength(1)
  })

  it('a failed search shows its message; a refused upload leaves the article unchanged', async () => {
    const env = fakeEnv({ imgHost: 'github', githubConfig: { repo: 'o/r', accessToken: 'bad' } })
    env.onInvoke.set('fetch_pixabay', () => {
      throw new Error('')
    })
    const { doc, target } = documentOf('正文')
    const cover = useCoverSuggestion(target, env)
    await cover.onAnswer(ANSWER)
    expect(cover.state).toMatchObject({ cover: null, error: '获取封面图片失败', searched: true })
    env.onInvoke.set('fetch_pixabay', () => PIXABAY)
    env.onInvoke.set('http_get_image_bytes', () => [1])
    env.routes.push(['api.github.com', () => ({ status: 401, body: { message: 'Bad credentials' } })])
    await cover.onAnswer(ANSWER)
    await cover.applyCover()
    expect(doc).toEqual({ text: '正文', inserts: 0 })
    expect(cover.state.applying).toBe(false)
  })
})
