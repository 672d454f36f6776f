import { describe, expect, it, vi } from 'vitest'
import { runCreationAgent } from './loop'
import { FakeModelServer, textReply } from './testing/fakeModelServer'
import { providersAt, serviceWith } from './testing/providerFixtures'
import {
  compressContextFiles, compressConversationHistory, compressTextForContext, CONTEXT_COMPRESSION_PROFILES, getContextCompressionProfile,
  type CompressionMode, type ContextFile, type HistoryMessage,
} from './compression'

const text = (n: number, from = 0) => Array.from({ length: n }, (_, i) => String.fromCharCode(97 + ((i + from) % 26))).join('')
const marker = (label: string, length: number) => `\n\n[${label}，原始长度 ${length} 字符]\n\n`
const DEFAULT_LABEL = '内容已按上下文压缩策略截断'
const label = (mode: CompressionMode) => `${CONTEXT_COMPRESSION_PROFILES[mode].label}上下文压缩已截断该附件`

describe('head-and-tail cut', () => {
  const t100 = text(100)
  it.each<[string, string | null | undefined, number, string, boolean]>([
    ['within budget', 'abc', 3, 'abc', false],
    ['missing text', null, 10, '', false],
    ['zero budget, text', 'abc', 0, '', true],
    ['NaN budget, empty text', '', Number.NaN, '', false],
    ['infinite budget', 'abc', Number.POSITIVE_INFINITY, '', true],
    // The marker is 31 characters: 19 left, 12 for the head and 7 for the tail.
    ['budget 50', t100, 50, t100.slice(0, 12) + marker(DEFAULT_LABEL, 100) + t100.slice(93), true],
    ['budget 30: the marker alone', t100, 30, `[${DEFAULT_LABEL}，原始长度 100 字符]`, true],
    ['blanks at the cut are trimmed', `${'x'.repeat(11)}   ${'y'.repeat(80)}   ${'z'.repeat(6)}`, 50, 'x'.repeat(11) + marker(DEFAULT_LABEL, 103) + 'z'.repeat(6), true],
  ])('%s', (_name, input, budget, expected, truncated) => {
    expect(compressTextForContext(input, budget)).toEqual({ text: expected, truncated })
  })

  it('a 20000-character text in a 10000 budget keeps 62 % of the room at the head', () => {
    const t = text(20000)
    const { text: out } = compressTextForContext(t, 10000, '标签')
    const room = 10000 - marker('标签', 20000).length
    const head = Math.ceil(room * 0.62)
    expect(out).toBe(t.slice(0, head) + marker('标签', 20000) + t.slice(20000 - (room - head)))
    expect(out.length).toBeLessThanOrEqual(10000)
  })

  it('profiles: unknown modes are balanced, each carries its mode', () => {
    expect(getContextCompressionProfile(undefined).mode).toBe('balanced')
    expect(getContextCompressionProfile('turbo').mode).toBe('balanced')
    for (const mode of ['conservative', 'balanced', 'aggressive'] as CompressionMode[]) expect(getContextCompressionProfile(mode)).toBe(CONTEXT_COMPRESSION_PROFILES[mode])
  })
})

const turns = (n: number, size = 20): HistoryMessage[] =>
  Array.from({ length: n }, (_, i) => [
    { role: 'user' as const, content: `问${i + 1} ${text(size)}` },
    { role: 'assistant' as const, content: `答${i + 1} ${text(size)}` },
  ]).flat()
const SUMMARY_HEAD = '【较早对话压缩摘要】\n以下内容由 Caldora 在发送给模型前自动压缩生成，用于保留长期上下文，同时减少 token 占用。最近对话仍保留原文。\n\n'

describe('history', () => {
  it.each<[string, number, CompressionMode, number, number]>([
    // [name, turns, mode, summarised turns, verbatim turns]
    ['balanced, 7 short turns: nothing folded', 7, 'balanced', 0, 7],
    ['balanced, 9 turns: the first 3 fold', 9, 'balanced', 3, 6],
    ['aggressive, 4 short turns: the first folds', 4, 'aggressive', 1, 3],
    ['aggressive, 3 turns: nothing older to fold', 3, 'aggressive', 0, 3],
    ['conservative, 12 turns: within 10 + 2', 12, 'conservative', 0, 12],
    ['conservative, 13 turns: the first 3 fold', 13, 'conservative', 3, 10],
  ])('%s', (_name, n, mode, folded, kept) => {
    const out = compressConversationHistory(turns(n), mode)
    const verbatim = turns(n).slice((n - kept) * 2)
    if (folded === 0) {
      expect(out).toEqual(verbatim)
      return
    }
    expect(out.slice(1)).toEqual(verbatim)
    expect(out[0]!.role).toBe('user')
    expect(out[0]!.content.startsWith(SUMMARY_HEAD)).toBe(true)
    for (let i = 1; i <= folded; i++) expect(out[0]!.content).toContain(`### 较早对话片段 ${i}\n**用户**：问${i} ${text(20)}\n**Agent**：答${i} ${text(20)}`)
    expect(out[0]!.content).not.toContain(`片段 ${folded + 1}`)
  })

  it('normalises, drops empty messages and keeps system messages as turns of their own', () => {
    const out = compressConversationHistory(
      [
        { role: 'system', content: '规则' },
        { role: 'user', content: '  第一行  \r\n第二行\t\n' },
        { role: 'assistant', content: '   ' },
        { role: 'user', content: '再问' },
        { role: 'assistant', content: '再答' },
      ],
      'balanced',
    )
    expect(out).toEqual([
      { role: 'system', content: '规则' },
      { role: 'user', content: '第一行\n第二行' },
      { role: 'user', content: '再问' },
      { role: 'assistant', content: '再答' },
    ])
  })

  it('each kept message is cut to the message budget of its mode', () => {
    for (const mode of ['conservative', 'balanced', 'aggressive'] as CompressionMode[]) {
      const budget = CONTEXT_COMPRESSION_PROFILES[mode].messageBudgetChars
      const long = text(budget + 1)
      const [kept] = compressConversationHistory([{ role: 'user', content: long }], mode)
      expect(kept!.content).toBe(compressTextForContext(long, budget, '单条历史消息过长，已保留开头和结尾').text)
      expect(kept!.content).toContain(`[单条历史消息过长，已保留开头和结尾，原始长度 ${budget + 1} 字符]`)
      expect(kept!.content.length).toBeLessThanOrEqual(budget)
    }
  })

  it('older messages are summarised with their key lines', () => {
    const older: HistoryMessage[] = [
      { role: 'user', content: `开头说明\n普通一行\n## 大纲\n- 要点一\n结论：用方案B\n见 https://example.com/a\n${'很长的正文'.repeat(400)}` },
      { role: 'assistant', content: '好的' },
    ]
    const [summary] = compressConversationHistory([...older, ...turns(3)], 'aggressive')
    // Per-message budget: max(360, floor(5500 / max(2, 1.35))) = 2750; head = min(900, ceil(2750 * 0.45)).
    expect(summary!.content).toContain('**用户**：开头说明\n普通一行\n## 大纲')
    expect(summary!.content).toContain('关键线索：\n## 大纲\n- 要点一\n结论：用方案B\n见 https://example.com/a')
    expect(summary!.content).toContain('**Agent**：好的')
  })

  it.each<[string, CompressionMode, number, number, string, number]>([
    // [name, mode, turns, characters per message, first message kept, messages kept]
    ['the summary goes first', 'aggressive', 13, 2900, '问11', 6],
    ['then the oldest recent messages', 'balanced', 8, 5100, '答5', 7],
  ])('over budget: %s', (_name, mode, n, size, first, count) => {
    // List items are key lines: they fill the summary of the older turns.
    const points = `\n- ${text(30)}`.repeat(8)
    const history = Array.from({ length: n }, (_, i) => [
      { role: 'user' as const, content: `问${i + 1}${points}\n${text(size)}` },
      { role: 'assistant' as const, content: `答${i + 1}${points}\n${text(size)}` },
    ]).flat()
    const out = compressConversationHistory(history, mode)
    expect(out[0]!.content.startsWith(first)).toBe(true)
    expect(out).toHaveLength(count)
    expect(out).toEqual(history.slice(history.length - count))
  })

  it('system messages are never trimmed away', () => {
    const systems = Array.from({ length: 10 }, (_, i) => ({ role: 'system' as const, content: text(9000, i) }))
    const out = compressConversationHistory([{ role: 'user', content: '你好' }, ...systems], 'conservative')
    expect(out).toEqual(systems)
  })
})

describe('context files', () => {
  const file = (name: string, length: number, extra: Partial<ContextFile> = {}): ContextFile => ({ id: name, name, content: text(length), ...extra })

  it('five 40000-character attachments in balanced mode share the 60000 total', () => {
    const out = compressContextFiles([1, 2, 3, 4, 5].map((i) => file(`a${i}.txt`, 40000)), 'balanced')
    for (const f of out.slice(0, 4)) expect(f.content).toBe(compressTextForContext(text(40000), 15000, label('balanced')).text)
    expect(out.slice(0, 4).map((f) => f.content!.length)).toEqual([15000, 15000, 15000, 15000])
    expect(out[4]).toMatchObject({ content: '', truncated: true })
    expect(out.every((f) => f.truncated)).toBe(true)
  })

  it.each<[CompressionMode, number, number]>([
    ['conservative', 36000, 24000],
    ['balanced', 24000, 16000],
    ['aggressive', 12000, 9000],
  ])('%s: the document and the index have their own budgets and cost the attachments nothing', (mode, docBudget, indexBudget) => {
    const p = CONTEXT_COMPRESSION_PROFILES[mode]
    const out = compressContextFiles(
      [
        file('current_doc_1', 50000, { name: '文章.md' }),
        file('x', 30000, { id: 'x', name: 'AI 创作工作目录索引.txt' }),
        file('a.txt', p.attachmentTotalChars),
        file('当前编辑器内容.md', docBudget),
      ],
      mode,
    )
    expect(out[0]!.content).toBe(compressTextForContext(text(50000), docBudget, label(mode)).text)
    expect(out[1]!.content).toBe(compressTextForContext(text(30000), indexBudget, label(mode)).text)
    expect(out[2]!.content).toBe(compressTextForContext(text(p.attachmentTotalChars), p.attachmentFileChars, label(mode)).text)
    expect(out[3]).toMatchObject({ content: text(docBudget), truncated: false })
  })

  it('errors, images and empty files pass unchanged; an earlier cut stays marked', () => {
    const files: ContextFile[] = [
      { id: 'e', name: 'bad.pdf', error: '无法读取', content: text(99999) },
      { id: 'i', name: 'p.png', mediaKind: 'image', content: text(99999) },
      { id: 'n', name: 'empty.txt' },
      { id: 't', name: 'short.txt', content: 'abc', truncated: true },
    ]
    const out = compressContextFiles(files, 'aggressive')
    expect(out.slice(0, 3)).toEqual(files.slice(0, 3))
    expect(out[3]).toEqual({ id: 't', name: 'short.txt', content: 'abc', truncated: true })
  })
})

describe('an agent run', () => {
  it('sends its history and files compressed by the strategy of its settings', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => {})
    const server = await new FakeModelServer().start()
    try {
      server.script(textReply('好'))
      const { service } = serviceWith(providersAt(server.origin))
      const doc = text(20000)
      await runCreationAgent({
        model: 'deepseek-v4-flash', requestText: '看看', providerService: service, settings: { contextCompression: 'aggressive' },
        conversationHistory: turns(4),
        files: [{ id: 'current_doc_1', name: '当前编辑器内容.md', content: doc }, { id: 'a', name: 'a.txt', content: text(9000) }],
      })
      const [system, ...rest] = server.requests[0]!.body.messages as Array<{ role: string; content: string }>
      expect(system!.content).toContain(compressTextForContext(doc, 12000, label('aggressive')).text)
      expect(system!.content).toContain(compressTextForContext(text(9000), 8000, label('aggressive')).text)
      expect(system!.content).not.toContain(doc)
      expect(rest[0]!.content.startsWith(SUMMARY_HEAD)).toBe(true)
      expect(rest.slice(1).map(({ role, content }) => ({ role, content }))).toEqual([...turns(4).slice(2), { role: 'user', content: '看看' }])
    } finally {
      await server.stop()
    }
  })
})
