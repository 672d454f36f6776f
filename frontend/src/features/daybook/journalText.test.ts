import { describe, expect, it } from 'vitest'
import type { JournalMessage } from './dayBook'
import {
  clampEntry,
  insertCodeBlock,
  insertImage,
  journalMarkdown,
  prefixLines,
  previewLine,
  reflectionPrompt,
  threadOf,
  wrapSelection,
} from './journalText'

const at = (h: number, m: number, s: number) => new Date(2026, 11, 17, h, m, s).getTime()
const msg = (id: string, role: 'user' | 'assistant', content: string, createdAt: number, replyToId?: string): JournalMessage => ({
  id,
  role,
  content,
  createdAt,
  updatedAt: createdAt,
  ...(replyToId ? { replyToId } : {}),
})

describe('timeline preview', () => {
  it.each([
    ['\n\n> 引用里的一句话\n第二行', '引用里的一句话'],
    ['## 今天的标题', '【今天的标题】'],
    ['- 第一项', '• 第一项'],
    ['1. 编号项', '• 编号项'],
    ['看 [这篇](https://x.y) 和 ![图](a.png) 里的 `code` 与 **粗** *斜* ~~删~~', '看 这篇 和 图 里的 code 与 粗 斜 删'],
    ['一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十', '一二三四五六七八九十一二三四五六七八九十一二三四五六七八…'],
  ])('%j reads %j', (content, preview) => {
    expect(previewLine(content)).toBe(preview)
  })
})

describe('entry length', () => {
  it.each([
    [500, 500, false],
    [501, 500, true],
  ])('%i characters keep %i (cut: %s)', (n, kept, cut) => {
    const result = clampEntry('灵'.repeat(n))
    expect([...result.text]).toHaveLength(kept)
    expect(result.cut).toBe(cut)
  })

  it('never splits a character made of two code units', () => {
    expect(clampEntry('😀'.repeat(501)).text).toBe('😀'.repeat(500))
  })
})

describe('reflection prompt', () => {
  it('quotes the last twelve messages and asks about the entry', () => {
    const day = Array.from({ length: 14 }, (_, i) => msg(`m${i}`, i % 2 ? 'assistant' : 'user', `内容${i}`, at(8, i, 0)))
    const entry = day[12]!
    const lines = reflectionPrompt('2026-12-17', day, entry).split('\n')
    expect(lines[0]).toBe('这是用户 2026-12-17 的灵光线程（节选）：')
    expect(lines.slice(1, 13)).toEqual(day.slice(2).map((m) => `${m.role === 'user' ? '我' : 'AI'}：${m.content}`))
    expect(lines.slice(13)).toEqual([
      '',
      '请你针对“我”最新这条内容做反思回复：',
      '内容12',
      '',
      '输出格式：',
      '1) 你可能在经历什么（1-3 句）',
      '2) 值得追问的 3 个问题（列表）',
      '3) 一个今天就能做的小行动（1 条）',
    ])
  })

  it('says so when the day has nothing else', () => {
    expect(reflectionPrompt('2026-12-17', [], msg('a', 'user', '唯一', 1)).split('\n')[1]).toBe('（暂无其它内容）')
  })
})

describe('threads and export', () => {
  const day = [msg('r2', 'assistant', '后答', at(10, 0, 0), 'u1'), msg('u1', 'user', '问', at(9, 0, 5)), msg('r1', 'assistant', '先答', at(9, 30, 0), 'u1'), msg('u2', 'user', '别的', at(11, 0, 0))]

  it('shows an entry followed by its replies by time', () => {
    expect(threadOf(day, 'u1').map((m) => m.id)).toEqual(['u1', 'r1', 'r2'])
    expect(threadOf(day, 'gone')).toEqual([])
  })

  it('exports the day oldest first as Markdown', () => {
    expect(journalMarkdown('2026-12-17', day)).toBe(
      ['# 灵光 · 2026-12-17', '', '## 09:00:05 · 我', '', '问', '', '## 09:30:00 · AI 反思', '', '先答', '', '## 10:00:00 · AI 反思', '', '后答', '', '## 11:00:00 · 我', '', '别的', ''].join('\n'),
    )
  })
})

describe('writing-area edits', () => {
  const pick = (r: { text: string; start: number; end: number }) => [r.text, r.text.slice(r.start, r.end)]
  it.each([
    ['H2 on the current line', prefixLines('一\n二', 3, 3, '## '), ['一\n## 二', '## 二']],
    ['H1 replaces a heading mark', prefixLines('## 旧', 0, 0, '# '), ['# 旧', '# 旧']],
    ['quote on each selected line', prefixLines('a\nb\nc', 0, 3, '> '), ['> a\n> b\nc', '> a\n> b']],
    ['list on each selected line', prefixLines('a\nb', 0, 3, '- '), ['- a\n- b', '- a\n- b']],
    ['bold around the selection', wrapSelection('写点东西', 2, 4, '**'), ['写点**东西**', '东西']],
    ['italic with nothing selected', wrapSelection('ab', 1, 1, '*'), ['a**b', '']],
    ['inline code on one line', wrapSelection('x = 1', 0, 5, '`'), ['`x = 1`', 'x = 1']],
    ['inline code over lines becomes a fence', wrapSelection('前\na\nb', 2, 5, '`'), ['前\n```\na\nb\n```\n', 'a\nb']],
    ['code block at the start', insertCodeBlock('', 0, 0), ['```\n\n```\n', '']],
    ['image with the selection as alt', insertImage('猫', 0, 1), ['![猫](url)', 'url']],
    ['image with the default alt', insertImage('', 0, 0), ['![图片描述](url)', 'url']],
  ])('%s', (_, result, expected) => {
    expect(pick(result)).toEqual(expected)
  })
})
