import { describe, expect, it } from 'vitest'
import { describeFailure, linkify, proposedTitle, timestamped } from './publishDialog'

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
