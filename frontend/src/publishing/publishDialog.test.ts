import { describe, expect, it } from 'vitest'
import { cleanDigest, describeFailure, digestSource, DIGEST_REQUEST, generateDigest, linkify, proposedTitle, timestamped, type DigestSummarize } from './publishDialog'

describe('publish dialog', () => {
  it.each([
    ['<p>x</p><h1> 第一 <em>标题</em> </h1><h1>第二</h1>', '/docs/a.md', '第一 标题'],
    ['<p>no heading</p>', '/docs/我的文章.final.md', '我的文章.final'],
    ['', 'C:\\docs\\note.md', 'note'],
    ['<h1>  </h1>', null, '未命名文章'],
  ])('proposes a title from %j and %j', (html, file, title) => {
    expect(proposedTitle(html, file)).toBe(title)
  })

  it('prefixes the local time', () => {
    expect(timestamped('开始发布流程...', new Date(2026, 0, 2, 3, 4, 5))).toBe('[03:04:05] 开始发布流程...')
  })

  it.each([
    ['草稿预览链接：https://mp.test/s/a?x=1 其后', [{ text: '草稿预览链接：' }, { text: 'https://mp.test/s/a?x=1', url: 'https://mp.test/s/a?x=1' }, { text: ' 其后' }]],
    ['http://a.test and ftp://b.test', [{ text: 'http://a.test', url: 'http://a.test' }, { text: ' and ftp://b.test' }]],
    ['no links', [{ text: 'no links' }]],
  ])('shows the addresses of %j as links', (line, pieces) => {
    expect(linkify(line)).toEqual(pieces)
  })

  it.each([
    ['微信API错误: {"errcode":48001,"errmsg":"api unauthorized"}', true, '当前公众号未开通「发布能力」，暂不支持一键发布（48001）。可先发布到草稿箱。'],
    ['发布失败: {"publish_status":2}', false, '发布失败: {"publish_status":2}'],
    ['', false, '发布失败'],
  ])('a failure %j goes back to drafts: %j', (message, backToDraft, shown) => {
    const failure = describeFailure(message)
    expect(failure.backToDraft).toBe(backToDraft)
    expect(failure.shown).toBe(shown)
    expect(failure.log[0]!.startsWith('错误: ')).toBe(true)
  })
})

describe('the AI digest', () => {
  it('reads the article without its first h1, blanks collapsed, at most 4000 characters', () => {
    expect(digestSource('<h1>标题</h1><p>春日 \n\n 西湖</p><h1>又一</h1>')).toBe('春日 西湖又一')
    expect(digestSource(`<p>${'字'.repeat(5000)}</p>`)).toHaveLength(4000)
  })

  it.each([
    ['摘要：  春日 西湖\n游记', '春日西湖游记'],
    ['摘要:春', '春'],
    ['全文摘要', '全文摘要'],
    ['字'.repeat(60), '字'.repeat(54)],
  ])('cleans %j to %j', (answer, digest) => expect(cleanDigest(answer)).toBe(digest))

  it('streams every partial into the field and asks with the request text', async () => {
    const written: string[] = []
    let asked = ''
    const summarize: DigestSummarize = async (text, { onProgress }) => {
      asked = text
      onProgress?.('摘要', '摘要')
      onProgress?.('：春日', '摘要：春日')
      return '摘要：春日西湖'
    }
    expect(await generateDigest('<h1>T</h1><p>正文</p>', summarize, (d) => written.push(d))).toEqual({ kind: 'success', text: '摘要已生成' })
    expect(asked).toBe(`${DIGEST_REQUEST}\n\n正文`)
    expect(written).toEqual(['摘要', '春日', '春日西湖'])
  })

  it.each<[string, string, DigestSummarize, { kind: string; text: string } | null]>([
    ['an empty article', '<h1>T</h1>', async () => 'x', { kind: 'error', text: '未获取到文章内容，无法生成摘要' }],
    ['an empty answer', '<p>a</p>', async () => ' 摘要： ', { kind: 'error', text: 'AI 未返回有效摘要' }],
    ['a failure', '<p>a</p>', async () => { throw new Error('额度不足') }, { kind: 'error', text: '额度不足' }],
    ['a failure without text', '<p>a</p>', async () => { throw new Error('') }, { kind: 'error', text: 'AI 摘要生成失败' }],
    ['a cancellation', '<p>a</p>', async () => { throw Object.assign(new Error('CREATION_CANCELLED'), { code: 'CREATION_CANCELLED' }) }, null],
  ])('%s', async (_, html, summarize, said) => {
    expect(await generateDigest(html, summarize, () => {})).toEqual(said)
  })
})
