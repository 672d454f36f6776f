import { describe, expect, it } from 'vitest'
import { getContextCompressionProfile } from '../agent/compression'
import {
  FILE_TOO_LARGE, IMAGE_TOO_LARGE, TOTAL_REACHED, chooseDepth, contextUsed, estimateTokens, mergeAttachments, rankSlashItems,
  readBrowserFiles, removeSlashToken, shortcutPrefix, slashQuery, type BrowserFile, type SlashCandidate,
} from './composer'
import { linkifyText, usableHref } from './links'
import { renderMarkdown } from './markdown'
import { SessionRunSlots } from './runSlots'
import { Typewriter, revealCount } from './typewriter'
import { ageLabel, mmss, sessionGroups, sessionStatusWord, toolDetail, toolGroupStartsCollapsed, toolGroupSummary } from './view'
import type { ToolInvocation } from '../agent/events'
import type { AgentSession } from '../agent/tools/sessions'

describe('link rule', () => {
  it.each([
    ['https://example.com/a', 'https://example.com/a'],
    ['http://example.com', 'http://example.com'],
    ['mailto:a@b.cn', 'mailto:a@b.cn'],
    ['tel:+8610', 'tel:+8610'],
    ['//cdn.example.com/x', 'https://cdn.example.com/x'],
    ['www.example.com', 'https://www.example.com'],
    ['javascript:alert(1)', null],
    ['JaVaScRiPt:alert(1)', null],
    ['data:text/html,<b>x</b>', null],
    ['file:///etc/passwd', null],
    ['/relative/path', null],
    ['#anchor', null],
    ['', null],
  ])('%s → %s', (input, expected) => expect(usableHref(input)).toBe(expected))

  it.each([
    ['看 https://a.cn/x。然后', [{ text: '看 ' }, { text: 'https://a.cn/x', href: 'https://a.cn/x' }, { text: '。然后' }]],
    ['[文档](https://a.cn) 和 [坏](javascript:x)', [{ text: '文档', href: 'https://a.cn' }, { text: ' 和 [坏](javascript:x)' }]],
    ['mail mailto:me@x.cn, ok', [{ text: 'mail ' }, { text: 'mailto:me@x.cn', href: 'mailto:me@x.cn' }, { text: ', ok' }]],
    ['hotel:123 不是链接', [{ text: 'hotel:123 不是链接' }]],
    ['www.a.cn！', [{ text: 'www.a.cn', href: 'https://www.a.cn' }, { text: '！' }]],
  ])('user text %s', (text, parts) => expect(linkifyText(text)).toEqual(parts))

  it('renders model output sanitised, with only usable links', () => {
    const html = renderMarkdown(
      '# 标题\n\n[ok](https://a.cn) [cdn](//b.cn/x) [bad](javascript:alert(1))\n\n<img src=x onerror="alert(1)"><script>alert(2)</script>\n\n<a href="data:text/html,x" onclick="y">d</a> ![p](file:///etc/x.png)',
    )
    expect(html).toContain('<a href="https://a.cn" data-href="https://a.cn" rel="noopener noreferrer">ok</a>')
    expect(html).toContain('data-href="https://b.cn/x"')
    expect(html).not.toMatch(/javascript:|onerror|onclick|<script|data:text|file:/)
    expect(html).toContain('bad')
    expect(html).toContain('<h1>标题</h1>')
  })
})

function textFile(name: string, text: string, size = text.length): BrowserFile {
  return { name, size, type: 'text/plain', lastModified: 1, text: async () => text, dataUrl: async () => '' }
}
function imageFile(name: string, size: number, type = 'image/png'): BrowserFile {
  return { name, size, type, lastModified: 2, text: async () => '', dataUrl: async () => 'data:image/png;base64,AAAA' }
}

describe('attachments', () => {
  const balanced = getContextCompressionProfile('balanced')

  it('refuses a 4.5 MiB image and reads a 4.5 MiB text file', async () => {
    const big = 4.5 * 1024 * 1024
    const [img, txt] = await readBrowserFiles([imageFile('a.png', big), textFile('a.txt', 'hello', big)], [], balanced)
    expect(img!.error).toBe(IMAGE_TOO_LARGE)
    expect(txt).toMatchObject({ content: 'hello', mediaKind: 'text' })
    expect(txt!.error).toBeUndefined()
  })

  it('cuts a long file, then refuses files once the total is reached', async () => {
    const first = await readBrowserFiles([textFile('a.md', 'x'.repeat(20000))], [], balanced)
    expect(first[0]!.content).toBe('x'.repeat(15000) + '\n\n[平衡上下文压缩：内容过长已截断，仅保留前 15000 字符]')
    expect(first[0]!.truncated).toBe(true)
    const full = [{ ...first[0]!, content: 'y'.repeat(60000) }]
    const [refused] = await readBrowserFiles([textFile('b.md', 'z')], full, balanced)
    expect(refused!.error).toBe(TOTAL_REACHED)
    const nearly = [{ ...first[0]!, content: 'y'.repeat(59990) }]
    const [cut] = await readBrowserFiles([textFile('c.md', 'w'.repeat(50))], nearly, balanced)
    expect(cut!.content).toBe('w'.repeat(10) + '\n\n[平衡上下文压缩：附件总内容过长已截断]')
  })

  it('names pasted images, refuses big files and PDFs, and lists a file once', async () => {
    const pasted = await readBrowserFiles([imageFile('', 2048, 'image/jpeg'), imageFile('', 10)], [], balanced)
    expect(pasted.map((p) => [p.name, p.content])).toEqual([
      ['pasted-image-1.jpg', '[图片附件：pasted-image-1.jpg，2KB]'],
      ['pasted-image-2.png', '[图片附件：pasted-image-2.png，1KB]'],
    ])
    const [big, pdf] = await readBrowserFiles([textFile('big.csv', '', 6 * 1024 * 1024), { ...textFile('a.pdf', ''), type: 'application/pdf' }], [], balanced)
    expect(big!.error).toBe(FILE_TOO_LARGE)
    expect(pdf!.error).toBe('PDF/DOCX 附件仅支持桌面端，请使用桌面应用选择文件')
    const once = await readBrowserFiles([textFile('n.md', 'a')], [], balanced)
    const twice = await readBrowserFiles([textFile('n.md', 'a')], once, balanced)
    expect(mergeAttachments(once, twice)).toHaveLength(1)
  })
})

describe('token estimate', () => {
  it.each([
    ['', 0], ['   ', 0], ['a', 1], ['abc', 1], ['abcd', 2], ['x'.repeat(32), 10], ['x'.repeat(33), 11],
  ])('%j → %i', (text, n) => expect(estimateTokens(text)).toBe(n))

  it('takes the larger of usage and history, adds the draft, and caps at the model maximum', () => {
    const messages = [
      { role: 'user', content: 'x'.repeat(320) },
      { role: 'assistant', content: 'y', usage: { inputTokens: 500, outputTokens: 20 } },
      { role: 'system', content: 'z'.repeat(10000) },
    ]
    expect(contextUsed({ modelMax: 128000, messages, composerText: 'abcd', attachments: [] })).toBe(520 + 2)
    expect(contextUsed({ modelMax: 128000, messages: messages.slice(0, 1), composerText: '', attachments: [{ id: '1', name: 'a', size: 1, type: '', lastModified: 0, content: 'q'.repeat(64) }] })).toBe(100 + 20)
    expect(contextUsed({ modelMax: 300, messages, composerText: '', attachments: [] })).toBe(300)
  })
})

describe('slash menu and picks', () => {
  const candidates: SlashCandidate[] = [
    { kind: 'skill', id: 'wx', label: '公众号长文', description: 'Skill · 适合 fe 写作' },
    { kind: 'server', id: 'fetch', label: 'fetch', description: 'MCP Server · fetch · 1 tools', connected: true },
    { kind: 'tool', id: 'mcp__fetch__get', label: 'get', description: 'MCP Tool · fetch' },
  ]

  it.each([
    ['hello /', ''], ['/fe', 'fe'], ['a /FE', 'fe'], ['a/fe', null], ['/a b', null], ['text', null],
  ])('query of %j is %j', (text, q) => expect(slashQuery(text)).toBe(q))

  it('ranks a connected server whose name starts with the query above a skill mentioning it', () => {
    expect(rankSlashItems(candidates, 'fe').map((c) => c.id)).toEqual(['fetch', 'mcp__fetch__get', 'wx'])
    expect(rankSlashItems(candidates, null).map((c) => c.id)).toEqual(['mcp__fetch__get', 'fetch', 'wx'])
    expect(rankSlashItems(candidates, 'zzz')).toEqual([])
  })

  it('removes the slash token and keeps the blank before it', () => expect(removeSlashToken('写一篇 /fe')).toBe('写一篇 '))

  it('puts the picks in front of the request', () => {
    expect(shortcutPrefix({ skill: null, serverIds: [], toolNames: [] }, [], '正文')).toBe('正文')
    expect(shortcutPrefix({ skill: { id: 'wx', name: '长文' }, serverIds: ['fetch'], toolNames: [] }, ['mcp__fetch__get'], '正文')).toBe(
      [
        '【本次输入框快捷指令】', '- 本次任务使用 Skill：长文（wx）', '- 本次任务优先使用 MCP Server：fetch',
        '- 本次任务可用的 MCP 工具被限定为：mcp__fetch__get', '- 只要这些 MCP 能力适合当前任务，就优先调用对应 MCP 工具，不要只停留在文字说明。',
        '请优先遵循这些本次任务约束。', '', '正文',
      ].join('\n'),
    )
  })

  it('choosing the current thinking depth again turns thinking off', () => {
    expect(chooseDepth({ enabled: true, depth: 'high' }, 'high')).toEqual({ enabled: false, depth: 'high' })
    expect(chooseDepth({ enabled: false, depth: 'high' }, 'high')).toEqual({ enabled: true, depth: 'high' })
    expect(chooseDepth({ enabled: true, depth: 'low' }, 'medium')).toEqual({ enabled: true, depth: 'medium' })
  })
})

describe('run slots', () => {
  it('a third turn hibernates the older background session, never the new one', () => {
    let now = 0
    const slots = new SessionRunSlots(() => now)
    const a = slots.register('a', 'background')
    now = 10
    slots.register('b', 'foreground')
    now = 20
    slots.heartbeat('a')
    now = 30
    const c = slots.register('c', 'foreground')
    // a is background (chosen before the foreground b although b is older)
    expect(c.hibernatedSessionIds).toEqual(['a'])
    expect(a.controller.signal.aborted).toBe(true)
    expect((a.controller.signal.reason as { code: string }).code).toBe('SESSION_HIBERNATED')
    expect(slots.getAbortReason('a')).toBe('resource_pressure')
    slots.syncForeground('c')
    now = 40
    const d = slots.register('d', 'foreground')
    expect(d.hibernatedSessionIds).toEqual(['b'])
    slots.cancel('c')
    expect(slots.getAbortReason('c')).toBe('user_cancelled')
    expect(c.controller.signal.reason.message).toBe('CREATION_CANCELLED')
  })
})

describe('typewriter', () => {
  it.each([
    ['ab', 2], ['abc', 2], ['x'.repeat(360), 10], ['x'.repeat(5000), 64],
  ])('reveals %#', (pending, n) => expect(revealCount(pending)).toBeGreaterThanOrEqual(n))

  it('reveals continuations in order and restarts on a text that is not one', async () => {
    const seen: string[] = []
    const tw = new Typewriter((s) => seen.push(s), 1)
    tw.push('你好，')
    tw.push('你好，世界')
    await tw.finish()
    expect(seen.at(-1)).toBe('你好，世界')
    seen.length = 0
    const tw2 = new Typewriter((s) => seen.push(s), 1)
    tw2.push('第一版')
    await tw2.finish()
    tw2.push('重来')
    expect(seen.at(-1)).toBe('')
    await tw2.finish()
    expect(seen.at(-1)).toBe('重来')
  })
})

describe('sessions and tool groups as shown', () => {
  const inv = (state: ToolInvocation['state'], extra: Partial<ToolInvocation> = {}): ToolInvocation => ({ id: Math.random().toString(), name: 't', title: 't', state, ...extra })

  it.each([
    [[inv('output-available'), inv('output-available'), inv('output-available'), inv('output-available')], '4 个工具调用', true],
    [[inv('output-available'), inv('input-available')], '正在执行 1 个工具', false],
    [[inv('output-available'), inv('output-error', { errorText: 'x' })], '2 个工具完成，1 个失败', true],
    [[inv('output-error', { errorText: '已取消' })], '1 个工具已结束，1 个已取消', false],
    [[inv('output-available')], '1 个工具已完成', false],
  ])('summary %#', (list, summary, collapsed) => {
    expect(toolGroupSummary(list)).toBe(summary)
    expect(toolGroupStartsCollapsed(list)).toBe(collapsed)
  })

  it.each([
    [inv('input-available', { input: { query: '风筝', url: 'https://x' } }), '风筝'],
    [inv('input-available', { input: { path: 'a'.repeat(130) } }), `${'a'.repeat(120)}...`],
    [inv('output-error', { input: {}, errorText: '炸了' }), '炸了'],
    [inv('output-available', { input: { n: 1 } }), '{"n":1}'],
    [inv('output-available', { input: {} }), '完成'],
  ])('detail %#', (t, detail) => expect(toolDetail(t)).toBe(detail))

  it('groups sessions by age and hides hub sessions', () => {
    const now = new Date(2026, 5, 10, 12).getTime()
    const s = (id: string, updatedAt: number, extra: Partial<AgentSession> = {}): AgentSession => ({ id, title: id, status: 'idle', createdAt: 0, updatedAt, model: 'm', messages: [], ...extra })
    const groups = sessionGroups([
      s('old', now - 30 * 86_400_000), s('today', now - 60_000), s('week', now - 2 * 86_400_000), s('hub', now, { source: 'hub' }),
      s('hubtask', now, { messages: [{ id: 'u', role: 'user', content: '  【Hub 后台任务】提醒', status: 'ready', createdAt: 0 }] }),
    ], now)
    expect(groups.map((g) => [g.label, g.sessions.map((x) => x.id)])).toEqual([['今天', ['today']], ['本周', ['week']], ['更早', ['old']]])
    expect([ageLabel(now - 5000, now), ageLabel(now - 5 * 60_000, now), ageLabel(now - 3 * 3_600_000, now), ageLabel(now - 2 * 86_400_000, now), ageLabel(new Date(2026, 0, 3).getTime(), now)])
      .toEqual(['刚刚', '5 分钟前', '3 小时前', '2 天前', '1月3日'])
    expect(['planning', 'running', 'waiting_for_confirmation', 'completed', 'failed', 'cancelled', 'paused', 'x'].map(sessionStatusWord)).toEqual([
      '进行中', '进行中', '等待确认', '已完成', '失败', '已取消', '已暂停', '空闲',
    ])
  })

  it('elapsed time is mm:ss', () => expect([mmss(0), mmss(65), mmss(3600)]).toEqual(['00:00', '01:05', '60:00']))
})
