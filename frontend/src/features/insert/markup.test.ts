import { describe, expect, it } from 'vitest'
import { marked } from 'marked'
import { accountCardHtml, profileErrors, profileFrom, tableCell, tableMarkdown, tableSize, trimProfile, type MpProfile } from './markup'
import { mpProfileDefaultLogo, mpProfileHelpUrl } from './insertSettings'
import { articleLinkError, articlePrefix, isArticleLink, readingBlock, readingLine, titleFromReaderAnswer } from './recommendedReading'

const E = '     '

describe('table', () => {
  it.each<[string, string[][], number, string]>([
    ['1 × 1 without text', [[], []], 1, `| ${E} |\n| --- |\n| ${E} |\n`],
    ['header and data', [['名称', '数量'], ['苹果', '3']], 2, '| 名称 | 数量 |\n| --- | --- |\n| 苹果 | 3 |\n'],
    ['missing cells are empty', [['a'], [], ['', 'b']], 2, `| a | ${E} |\n| --- | --- |\n| ${E} | ${E} |\n| ${E} | b |\n`],
    ['cells beyond the columns are left out', [['a', 'b', 'c']], 2, '| a | b |\n| --- | --- |\n'],
  ])('%s', (_name, rows, columns, text) => {
    expect(tableMarkdown(rows, columns)).toBe(text)
  })

  it('has rows + 2 lines at the largest size', () => {
    const rows = Array.from({ length: 101 }, () => Array(100).fill('x'))
    const lines = tableMarkdown(rows, 100).split('\n')
    expect(lines).toHaveLength(102 + 1)
    expect(lines[1]).toBe(`| ${Array(100).fill('---').join(' | ')} |`)
  })

  it.each([
    ['a|b', 'a\\|b'],
    ['a\\|b', 'a\\\\\\|b'],
    ['<b>粗</b>', '&lt;b&gt;粗&lt;/b&gt;'],
    ['两\n行', '两 行'],
    ['  ', E],
    ['\\*保留\\*', '\\*保留\\*'],
  ])('cell %j is written as %j', (text, cell) => expect(tableCell(text)).toBe(cell))

  it('cell text with pipes, backslashes and markup stays one cell of literal text when rendered', () => {
    const html = marked.parse(tableMarkdown([['h'], ['x|y\\|z <i>t</i>']], 1)) as string
    const doc = new DOMParser().parseFromString(html, 'text/html')
    const cells = [...doc.querySelectorAll('td')].map((td) => td.textContent)
    expect(cells).toEqual(['x|y\\|z <i>t</i>'])
    expect(doc.querySelector('td i')).toBeNull()
  })

  it.each<[unknown, number | null]>([
    [1, 1], [100, 100], ['7', 7], [0, null], [101, null], [2.5, null], [null, null], ['', null], ['x', null],
  ])('size %j gives %j', (value, size) => expect(tableSize(value)).toBe(size))
})

describe('account card', () => {
  const profile: MpProfile = { id: 'MzA1', name: '林间', logo: 'https://img.test/l.png', desc: '', serviceType: '', verify: '' }

  it('is the embed element with its attributes in order, defaults filled and no empty description', () => {
    expect(accountCardHtml(profile, 'https://default.test/logo.png')).toBe(
      '<section class="mp_profile_iframe_wrp custom_select_card_wrp" nodeleaf="">' +
        '<mp-common-profile class="mpprofile js_uneditable custom_select_card mp_profile_iframe" data-pluginname="mpprofile" data-id="MzA1" ' +
        'data-nickname="林间" data-headimg="https://img.test/l.png" data-service_type="1" data-verify_status="0"></mp-common-profile>' +
        '<br class="ProseMirror-trailingBreak"></section>',
    )
  })

  it('escapes every value so none can leave its attribute', () => {
    const hostile = { ...profile, name: '"><script>alert(1)</script>', desc: "a'b&c", logo: '', serviceType: '2', verify: '1' }
    const html = accountCardHtml(hostile, 'https://default.test/logo.png')
    const card = new DOMParser().parseFromString(html, 'text/html').querySelector('mp-common-profile')!
    expect(card.getAttribute('data-nickname')).toBe(hostile.name)
    expect(card.getAttribute('data-signature')).toBe("a'b&c")
    expect(card.getAttribute('data-headimg')).toBe('https://default.test/logo.png')
    expect([card.getAttribute('data-service_type'), card.getAttribute('data-verify_status')]).toEqual(['2', '1'])
    expect(html).not.toContain('<script')
  })

  it.each<[Partial<MpProfile>, Record<string, string>]>([
    [{}, {}],
    [{ id: ' ', name: '' }, { id: '公众号 ID 不能为空', name: '公众号名称 不能为空' }],
    [{ logo: 'javascript:alert(1)' }, { logo: '公众号 Logo 必须是一个有效的 URL' }],
    [{ logo: 'not a url' }, { logo: '公众号 Logo 必须是一个有效的 URL' }],
    [{ logo: 'http://img.test/a.png' }, {}],
  ])('form %j gives %j', (change, errors) => {
    expect(profileErrors(trimProfile({ ...profile, ...change }))).toEqual(errors)
  })

  it('reads a stored profile of any shape', () => {
    expect(profileFrom({ id: 1, name: 'n', verify: '2' })).toEqual({ id: '', name: 'n', logo: '', desc: '', serviceType: '1', verify: '2' })
    expect(profileFrom('junk')).toEqual(profileFrom(null))
  })
})

describe('recommended reading', () => {
  const A = 'https://mp.weixin.qq.com/s/abc'

  it.each<[string, boolean]>([
    [A, true],
    ['HTTPS://MP.WEIXIN.QQ.COM/s?__biz=x', true],
    ['http://mp.weixin.qq.com/s/abc', false],
    ['https://mp.weixin.qq.com.evil.test/s', false],
    ['https://mp.weixin.qq.comx/s', false],
    ['javascript:alert(1)//https://mp.weixin.qq.com/', false],
  ])('%s is an article link: %s', (url, ok) => {
    expect(isArticleLink(url)).toBe(ok)
    expect(articleLinkError(url)).toBe(ok ? null : '“推荐阅读”仅支持以 https://mp.weixin.qq.com 开头的链接')
  })

  it('takes the article site the installation names', () => {
    const ipc = globalThis as { __CALDORA_IPC__?: unknown }
    ipc.__CALDORA_IPC__ = { endpoints: { 'wechat.article': 'https://mp.weixin.test:8443/' } }
    try {
      expect(articlePrefix()).toBe('https://mp.weixin.test:8443')
      expect([isArticleLink('https://mp.weixin.test:8443/s/a'), isArticleLink(A)]).toEqual([true, false])
    } finally {
      delete ipc.__CALDORA_IPC__
    }
  })

  it.each<[string, string, string]>([
    ['A]B', A, `- [A\\]B](${A})`],
    ['以 \\ 结尾\\', A, `- [以 \\\\ 结尾\\\\](${A})`],
    ['<img src=x onerror=alert(1)>', A, `- [&lt;img src=x onerror=alert(1)&gt;](${A})`],
    ['t', 'https://mp.weixin.qq.com/s/a b(c)', '- [t](https://mp.weixin.qq.com/s/a%20b%28c%29)'],
  ])('line of %j', (title, url, line) => expect(readingLine({ title, url })).toBe(line))

  it('block: only rows with a title and an article link, at the end with blank lines', () => {
    const block = readingBlock([
      { title: ' 一 ', url: ` ${A} ` },
      { title: '没有链接', url: '' },
      { title: '', url: A },
      { title: '外站', url: 'https://example.test/a' },
    ])
    expect(block).toBe(`\n#### 推荐阅读\n- [一](${A})\n\n`)
    expect(readingBlock([{ title: '没有链接', url: '' }])).toBeNull()
  })

  it('a rendered line is one link with the title as text', () => {
    const html = marked.parse(readingLine({ title: 'a]b\\', url: A })) as string
    const link = new DOMParser().parseFromString(html, 'text/html').querySelector('a')!
    expect([link.textContent, link.getAttribute('href')]).toEqual(['a]b\\', A])
  })

  it.each<[unknown, string]>([
    [{ title: ' 顶层 ' }, '顶层'],
    [{ title: ' ', data: { title: '数据' } }, '数据'],
    [{ data: { article: { title: '文章' }, meta: { title: '元' } } }, '文章'],
    [{ code: 0, data: { meta: { title: '元' } } }, '元'],
    [{ data: { page: { title: '页' } } }, '页'],
  ])('title of %j', (answer, title) => expect(titleFromReaderAnswer(answer)).toBe(title))

  it.each<[unknown, string]>([
    [{ code: 1001, msg: '额度不足' }, '额度不足'],
    [{ code: '2', message: '坏了' }, '坏了'],
    [{ code: 3 }, '接口返回错误'],
    [{ data: { title: 7 } }, '未解析到标题'],
    [null, '未解析到标题'],
  ])('answer %j fails with %s', (answer, message) => expect(() => titleFromReaderAnswer(answer)).toThrow(message))
})

describe('deployment addresses', () => {
  it.each<[unknown, string]>([
    ['https://cdn.test/logo.png', 'https://cdn.test/logo.png'],
    ['javascript:alert(1)', 'https://res.wx.qq.com/a/wx_fed/assets/res/NTI4MWU5.ico'],
    [undefined, 'https://res.wx.qq.com/a/wx_fed/assets/res/NTI4MWU5.ico'],
  ])('default logo for %j is %s', (configured, logo) => expect(mpProfileDefaultLogo(configured)).toBe(logo))

  it('help link: the configured web address, else none when the build names no documentation', () => {
    expect(mpProfileHelpUrl(' https://help.test/mp-id ')).toBe('https://help.test/mp-id')
    expect(mpProfileHelpUrl('file:///etc/passwd')).toBe(null)
  })
})
