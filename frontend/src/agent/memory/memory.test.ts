// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setCoreDoor } from '../core'
import { RecordingCore } from '../testing/recordingCore'
import { FakeModelServer } from '../testing/fakeModelServer'
import { providersAt, serviceWith } from '../testing/providerFixtures'
import { nativeMemory } from '../testing/nativeMemory'
import * as memory from './commands'
import { exportMemoryBackup, restoreMemoryBackup } from './backup'
import { bindMemorySettings, memorySettings, readMemorySettings, setMemorySettingsStore } from './settings'
import { createMemoryModel, type MemoryModelCall } from './model'
import { loadMemoryContext, searchMemory } from './operations'
import { scoreFactGroups, runPromotion } from './promotion'
import { createMemoryTurnService, processMemoryTurn, type MemoryTurnInput } from './turnService'
import { memoryCut } from './text'

const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
vi.spyOn(console, 'info').mockImplementation(() => {})

let m: ReturnType<typeof nativeMemory>
beforeEach(() => {
  m = nativeMemory()
  setCoreDoor(m.core)
  warn.mockClear()
})
afterEach(() => {
  setCoreDoor(null)
  vi.useRealTimers()
})

/** A model that answers by the system text it is given and records every call. */
function scriptedModel(answers: Partial<Record<'rolling' | 'extract' | 'today' | 'week' | 'facts' | 'profile', string | Error>>) {
  const calls: Array<{ kind: string; prompt: string }> = []
  const kindOf = (system: string) =>
    system.includes('滚动摘要') ? 'rolling' : system.includes('事实抽取器') ? 'extract' : system.includes('today.md') ? 'today' : system.includes('week.md') ? 'week' : system.includes('facts.md') ? 'facts' : 'profile'
  const generate: MemoryModelCall = async ({ system, prompt }) => {
    const kind = kindOf(system)
    calls.push({ kind, prompt })
    const a = answers[kind as keyof typeof answers]
    if (a instanceof Error) throw a
    return a ?? `- ${kind}`
  }
  return { generate, calls }
}

const turn = (i: number, sessionId = 's1'): MemoryTurnInput => ({ sessionId, model: 'm', userText: `问题${i}`, assistantText: `回答${i}`, history: [] })

describe('the command layer', () => {
  it.each<[string, () => Promise<unknown>, unknown, string]>([
    ['memory_root_dir', () => memory.getMemoryRootDir(), null, '[Memory] 获取记忆目录失败:'],
    ['memory_read_file', () => memory.readMemoryFile('facts.md'), { path: '', content: '', exists: false }, '[Memory] 读取 facts.md 失败:'],
    ['memory_write_file', () => memory.writeMemoryFile('today.md', 'x'), null, '[Memory] 写入 today.md 失败:'],
    ['memory_append_daily', () => memory.appendDailyMemory('2026-01-02', 'x'), null, '[Memory] 追加 daily/2026-01-02.md 失败:'],
    ['memory_search', () => memory.searchMemoryFacts({ query: 'a' }), [], '[Memory] 搜索 facts.db 失败:'],
    ['memory_update_fact_statuses', () => memory.updateMemoryFactStatuses([{ id: 1, score: 1, promoted: true }]), 0, '[Memory] 更新 facts.db 评分状态失败:'],
    ['memory_delete_fact', () => memory.deleteMemoryFact(3), false, '[Memory] 删除 facts.db 事实失败:'],
    ['memory_clear_all', () => memory.clearAllMemory(), false, '[Memory] 清空本地记忆失败:'],
    ['memory_cleanup_daily', () => memory.cleanupDailyMemory(), 0, '[Memory] 清理过期 daily 记忆失败:'],
  ])('%s failing answers its fallback and logs it', async (cmd, call, fallback, warning) => {
    m.core.setRow(cmd, () => {
      throw new Error('boom')
    })
    await expect(call()).resolves.toEqual(fallback)
    expect(warn).toHaveBeenCalledWith(warning, expect.any(Error))
  })

  it('an empty status update makes no call', async () => {
    expect(await memory.updateMemoryFactStatuses([])).toBe(0)
    expect(m.core.calls).toEqual([])
  })
})

describe('memory texts', () => {
  it('cuts 3000 characters to 240 as 172 head characters, the marker and a 400-character tail', () => {
    const text = Array.from({ length: 3000 }, (_, i) => String.fromCharCode(0x4e00 + i)).join('')
    const cut = memoryCut(text, 240)
    expect(cut).toBe(`${text.slice(0, 172)}\n\n...[记忆内容已截断，原始长度 3000 字符]...\n\n${text.slice(2600)}`)
    expect(memoryCut('  短  ', 240)).toBe('短')
  })

  it('searches structured facts and file lines, at most 12 file lines, and says when nothing matches', async () => {
    m.files.set('profile.md', '- 标题要短\n- 喜欢猫')
    m.files.set('facts.md', Array.from({ length: 20 }, (_, i) => `- 标题规则${i}`).join('\n'))
    m.files.set('memory.md', '## 用户画像\n- 标题要短')
    m.facts.push({ id: 1, fact: '标题不用感叹号', tags: ['标题', '风格'], category: 'style', time: '', sessionId: 'a', score: 0, promoted: false })
    const found = (await searchMemory('标题')).split('\n')
    expect(found[0]).toBe('- facts.db: [style] 标题不用感叹号 #标题 #风格')
    expect(found.slice(1)).toEqual(['- profile.md: - 标题要短', ...Array.from({ length: 11 }, (_, i) => `- facts.md: - 标题规则${i}`)])
    expect(await searchMemory('火星')).toBe('未找到直接匹配的本地记忆。')
    expect(await loadMemoryContext('火星')).toBe('')
    expect(await loadMemoryContext('猫')).toBe('## 与当前请求相关的记忆\n- profile.md: - 喜欢猫')
    expect(await searchMemory('')).toBe('【结构化事实】\n- facts.db: [style] 标题不用感叹号 #标题 #风格\n\n## 用户画像\n- 标题要短')
  })
})

describe('the turn service', () => {
  function manualTimers() {
    const timers = new Map<number, () => void>()
    let next = 1
    return {
      timers,
      setTimer: (run: () => void, ms: number) => (expect(ms).toBe(300000), timers.set(next, run), next++),
      clearTimer: (t: unknown) => void timers.delete(t as number),
      fireAll: () => [...timers].forEach(([id, run]) => (timers.delete(id), run())),
    }
  }

  it('turns of one session within the quiet time become one daily entry (the last) and one counted turn', async () => {
    const t = manualTimers()
    const { generate } = scriptedModel({})
    const service = createMemoryTurnService({ generate, enabled: async () => true, setTimer: t.setTimer, clearTimer: t.clearTimer })
    for (const i of [1, 2, 3]) await service.notifyTurn(turn(i))
    expect(t.timers.size).toBe(1)
    expect(m.core.commands()).not.toContain('memory_append_daily')
    t.fireAll()
    await service.flushSession('s1')
    await vi.waitFor(() => expect(m.files.get('summaries.json')).toBeTruthy())
    const day = [...m.daily.values()].join('')
    expect(day).toContain('**用户**：问题3')
    expect(day).not.toContain('问题1')
    expect(JSON.parse(m.files.get('summaries.json')!).sessions.s1.turnCount).toBe(1)
  })

  it('flushSession processes the waiting turn now; disabled memory does nothing at all', async () => {
    const t = manualTimers()
    const { generate } = scriptedModel({})
    const off = createMemoryTurnService({ generate, enabled: async () => false, setTimer: t.setTimer, clearTimer: t.clearTimer })
    await off.notifyTurn(turn(1))
    await off.notifyTurn(turn(2), { immediate: true })
    await off.flushSession('s1')
    await off.recoverSessions({ model: 'm', sessions: [{ id: 's1', updatedAt: Date.now(), messages: [{ role: 'user', content: 'a' }, { role: 'assistant', content: 'b' }] }] })
    expect(m.core.calls).toEqual([])
    expect(t.timers.size).toBe(0)

    const on = createMemoryTurnService({ generate, enabled: async () => true, setTimer: t.setTimer, clearTimer: t.clearTimer })
    await on.notifyTurn(turn(1))
    await on.flushSession('s1')
    expect(t.timers.size).toBe(0)
    expect([...m.daily.values()].join('')).toContain('问题1')
  })

  it('the first and every tenth turn summarise and extract facts; the turns between only count', async () => {
    const { generate, calls } = scriptedModel({ rolling: '```markdown\n- 用户写科技评论\n```', extract: '说明：[{"fact":"用户写科技评论","category":"topic","tags":["科技"]},{"fact":"用户写科技评论"},{"fact":""}]' })
    await processMemoryTurn(turn(1), generate)
    expect(calls.map((c) => c.kind)).toEqual(['rolling', 'extract', 'today', 'week', 'facts'])
    expect(m.facts.map((f) => [f.fact, f.category, f.sessionId])).toEqual([['用户写科技评论', 'topic', 's1']])
    expect(JSON.parse(m.files.get('summaries.json')!).sessions.s1).toMatchObject({ turnCount: 1, summary: '- 用户写科技评论' })

    calls.length = 0
    for (let i = 2; i <= 9; i++) await processMemoryTurn(turn(i), generate)
    expect(calls).toEqual([])
    expect(JSON.parse(m.files.get('summaries.json')!).sessions.s1.turnCount).toBe(9)

    await processMemoryTurn(turn(10), generate)
    expect(calls.map((c) => c.kind)).toEqual(['rolling', 'extract'])
    expect(calls[0]!.prompt).toContain('【旧摘要】\n- 用户写科技评论')
    expect(JSON.parse(m.files.get('summaries.json')!).sessions.s1.turnCount).toBe(10)
  })

  it('a failed facts.md compilation keeps the previous file; a failed summary falls back to the turn itself', async () => {
    m.files.set('facts.md', '- [identity] 用户是独立开发者（2026-01-01T00:00）')
    const { generate } = scriptedModel({ rolling: new Error('down'), facts: new Error('down'), today: new Error('down') })
    await processMemoryTurn(turn(1), generate)
    expect(m.files.get('facts.md')).toBe('- [identity] 用户是独立开发者（2026-01-01T00:00）')
    expect(m.files.get('today.md')).toBe('- 暂无稳定记录')
    const summary = JSON.parse(m.files.get('summaries.json')!).sessions.s1.summary
    expect(summary).toBe('- 最近用户需求：问题1\n- 最近 Agent 响应：回答1')
    expect(warn).toHaveBeenCalledWith('[Memory] 编译 facts.md 失败:', expect.any(Error))
  })

  it('recovers recent sessions whose turns were never processed, skipping those already counted', async () => {
    const { generate } = scriptedModel({})
    const service = createMemoryTurnService({ generate, enabled: async () => true })
    const msgs = (n: number) => Array.from({ length: n }, (_, i) => [{ role: 'user', content: `问${i}` }, { role: 'assistant', content: `答${i}` }]).flat()
    m.files.set('summaries.json', JSON.stringify({ version: 1, sessions: { done: { sessionId: 'done', date: '', updatedAt: new Date().toISOString(), turnCount: 2, summary: 'x' } }, fingerprints: {} }))
    await service.recoverSessions({
      model: 'default',
      sessions: [
        { id: 'old', updatedAt: Date.now() - 2 * 86_400_000, messages: msgs(1) },
        { id: 'done', updatedAt: Date.now(), messages: msgs(2) },
        { id: 'fresh', updatedAt: Date.now(), messages: msgs(2) },
      ],
    })
    const day = [...m.daily.values()].join('')
    expect(day).toContain('/ fresh')
    expect(day).toContain('**用户**：问1')
    expect(day).not.toContain('/ old')
    expect(day).not.toContain('/ done')
  })

  it('asks the turn model over the provider protocol (fake model server on 127.0.0.1)', async () => {
    const server = await new FakeModelServer().start()
    try {
      server.script({ json: { id: 'c1', object: 'chat.completion', created: 1, model: 'deepseek-v4-flash', choices: [{ index: 0, message: { role: 'assistant', content: '- 用户关注 AI 编程' }, finish_reason: 'stop' }], usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } } })
      const { service } = serviceWith(providersAt(server.origin))
      const text = await createMemoryModel(service)({ model: 'deepseek-v4-flash', system: '系统', prompt: '提示' })
      expect(text).toBe('- 用户关注 AI 编程')
      expect(server.requests[0]!.body.messages).toEqual([{ role: 'system', content: '系统' }, { role: 'user', content: '提示' }])
    } finally {
      await server.stop()
    }
  })
})

describe('promotion', () => {
  const day = (d: number) => new Date(Date.UTC(2026, 0, d, 12)).toISOString()
  const fact = (id: number, text: string, sessionId: string, time: string, tags: string[] = []): memory.MemoryFact => ({ id, fact: text, tags, category: 'style', time, sessionId, score: 0, promoted: false })

  it('scores equal facts as one group: three sessions over three days without tags is about 0.51', () => {
    const now = new Date(day(4))
    const [g] = scoreFactGroups([fact(1, '偏好短标题', 'a', day(1)), fact(2, '“偏好短标题。”', 'b', day(2)), fact(3, '偏好 短标题', 'c', day(4))], now)
    expect(g).toMatchObject({ key: 'style:偏好短标题', sessionCount: 3, spanDays: 3, frequency: 0.6, freshness: 1, factIds: [1, 2, 3] })
    expect(g!.score).toBeCloseTo(0.3 * 0.6 + 0.3 * (3 / 14) + 0.2 + 0.2 * (2 / 6), 4)
  })

  it('promotes a group over the threshold into profile.md, marks its facts, and skips a second run on unchanged facts', async () => {
    const now = new Date(day(20))
    m.files.set('profile.md', '- 手写的画像')
    m.facts.push(...['a', 'b', 'c', 'd', 'e'].map((s, i) => fact(i + 1, '偏好短标题', s, day(6 + i * 3), ['标题'])), fact(9, '喜欢猫', 'a', day(20)))
    const { generate, calls } = scriptedModel({ profile: new Error('down') })
    await runPromotion(generate, 'm', now)
    expect(m.files.get('profile.md')).toBe('- 手写的画像\n## 自动晋升画像\n- [style] 偏好短标题')
    expect(m.facts.filter((f) => f.promoted).map((f) => f.id)).toEqual([1, 2, 3, 4, 5])
    const state = JSON.parse(m.files.get('promotion-scores.json')!)
    expect(state.promotedKeys).toEqual(['style:偏好短标题'])
    expect(state.runs[0]).toMatchObject({ candidateCount: 1, promotedCount: 1 })
    expect(calls.map((c) => c.kind)).toEqual(['profile'])

    const before = m.core.calls.length
    await runPromotion(generate, 'm', now)
    expect(m.core.commands().slice(before)).toEqual(['memory_list_facts', 'memory_read_file'])
  })
})

describe('backup import', () => {
  it.each<[string, string, string | null]>([
    ['not JSON', '{', '备份文件格式不正确'],
    ['no files object', JSON.stringify({ daily: {} }), '备份文件格式不正确'],
    ['a daily key that is no date', JSON.stringify({ files: {}, daily: { '../../x': 'a' } }), '日期格式必须为 YYYY-MM-DD'],
    ['a daily key with a short month', JSON.stringify({ files: {}, daily: { '2026-1-01': 'a' } }), '日期格式必须为 YYYY-MM-DD'],
    ['a day that does not exist', JSON.stringify({ files: {}, daily: { '2026-02-30': 'a' } }), '日期格式必须为 YYYY-MM-DD'],
    ['a fact without text', JSON.stringify({ files: {}, facts: [{ category: 'style' }] }), '备份文件格式不正确'],
    ['a good backup', JSON.stringify({ files: { 'profile.md': 'p' }, daily: { '2026-02-28': 'd' }, facts: [{ fact: 'f' }] }), null],
  ])('%s', async (_, text, error) => {
    const r = await restoreMemoryBackup(text)
    if (error) {
      expect(r).toEqual({ ok: false, error })
      expect(m.core.calls).toEqual([])
    } else {
      expect(r).toEqual({ ok: true, summary: { fileCount: 1, dailyCount: 1, factCount: 1 } })
      expect(m.core.calls[0]!.args.payload.daily).toEqual({ '2026-02-28': 'd' })
    }
  })
})

describe('backup export', () => {
  it('holds the seven files, the daily notes named by date, every fact, and imports back', async () => {
    m.files.set('profile.md', 'p')
    m.core.setRow('memory_read_daily_files', ({ limit }) => {
      expect(limit).toBe(1000)
      return [
        { path: '/m/daily/2026-05-02.md', content: '二日', exists: true },
        { path: '/m/daily/2026-05-01.md.md', content: '一日', exists: true },
        { path: '/m/daily/notes.md', content: '不是日期', exists: true },
      ]
    })
    m.facts.push({ id: 7, fact: 'f', tags: ['t'], category: 'style', time: 'x', sessionId: 's', score: 0.5, promoted: true })
    setMemorySettingsStore({ read: async () => '{"enabled":false}', write: async () => {} })
    try {
      const backup = await exportMemoryBackup(new Date('2026-05-03T00:00:00Z'))
      expect(Object.keys(backup.files)).toEqual(['memory.md', 'profile.md', 'today.md', 'week.md', 'facts.md', 'summaries.json', 'promotion-scores.json'])
      expect(backup).toMatchObject({ version: 1, rootDir: '/home/u/.caldora/memory', settings: { enabled: false }, daily: { '2026-05-02': '二日' } })
      expect(backup.facts).toEqual([{ fact: 'f', tags: ['t'], category: 'style', time: 'x', sessionId: 's', score: 0.5, promoted: true }])
      expect(m.core.calls.find((c) => c.cmd === 'memory_list_facts')!.args).toEqual({ input: { limit: 1000, includePromoted: true } })
      expect(await restoreMemoryBackup(JSON.stringify(backup))).toEqual({ ok: true, summary: { fileCount: 7, dailyCount: 1, factCount: 1 } })
    } finally {
      setMemorySettingsStore(null)
    }
  })
})

describe('memory settings', () => {
  it('reads the stored record (on by default) and saves changes of the bound record', async () => {
    const stored = new Map<string, string>()
    setMemorySettingsStore({ read: async (k) => stored.get(k) ?? null, write: async (k, v) => void stored.set(k, v) })
    try {
      expect(await readMemorySettings()).toEqual({ enabled: true })
      stored.set('caldora_memory_settings', 'not json')
      expect(await readMemorySettings()).toEqual({ enabled: true })
      stored.set('caldora_memory_settings', '{"enabled":false}')
      await bindMemorySettings()
      expect(memorySettings.enabled).toBe(false)
      memorySettings.enabled = true
      await vi.waitFor(() => expect(stored.get('caldora_memory_settings')).toBe('{"enabled":true}'))
    } finally {
      setMemorySettingsStore(null)
    }
  })
})
