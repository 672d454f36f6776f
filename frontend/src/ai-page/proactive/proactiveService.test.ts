import { describe, expect, it } from 'vitest'
import {
  AMBIENT_STATE_KEY, DEFAULT_PROACTIVE_SETTINGS, LAST_FIRED_KEY, LAST_SEEN_KEY, SETTINGS_KEY, cleanSentence, countWords, decide, documentTitle,
  keywords, parseProactiveSettings, textHash, type Signal,
} from './proactiveRules'
import { ProactiveService, type ProactiveDeps, type ProactiveMessage } from './proactiveService'

function memoryStore(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init))
  return { map: m, getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) }
}

function rig(over: Partial<ProactiveDeps> & { at?: Date; settings?: object; stored?: Record<string, string> } = {}) {
  let now = (over.at ?? new Date(2026, 5, 10, 15, 0)).getTime()
  const store = memoryStore({ [SETTINGS_KEY]: JSON.stringify({ ambient: false, ...over.settings }), ...over.stored })
  const posted: ProactiveMessage[] = []
  const reads = { clipboard: 0, browser: 0, calendar: 0 }
  let clipboardText = ''
  const prompts: string[] = []
  const service = new ProactiveService({
    store,
    now: () => now,
    random: () => 0.5,
    setInterval: () => ({}),
    clearInterval: () => {},
    inShell: true,
    readClipboard: async () => (reads.clipboard++, clipboardText),
    browserHistory: async () => (reads.browser++, [{ title: 'Rust async runtime', url: 'https://x.test/rust' }]),
    calendarEvents: async () => (reads.calendar++, []),
    readProfile: async () => '',
    userMessages: () => [],
    isBusy: () => false,
    generate: async (_system, prompt) => (prompts.push(prompt), '“该休息一下了”'),
    canSpeak: async () => true,
    post: (m) => posted.push(m),
    log: () => {},
    ...over,
  })
  return {
    service, store, posted, reads, prompts,
    advance: (ms: number) => (now += ms),
    copy: (text: string) => (clipboardText = text),
  }
}

describe('text features', () => {
  it.each<[string, number]>([
    ['hello world', 2],
    ["don't stop-now", 2],
    ['写作 is fun', 4],
    ['', 0],
    ["a'-b a--b x-y-z -lead trail- _ 9am 中文abc中", 13],
    ['co-op\nre-enter', 2],
  ])('%j has %s words', (text, n) => expect(countWords(text)).toBe(n))

  it.each<[string, string]>([
    ['intro\n# 标题 一\nbody', '标题 一'],
    ['\n\n  first line  \nsecond', 'first line'],
    ['#nospace\nreal', '#nospace'],
    ['line\n\n   ## two\tlevels  \n# later', 'two levels'],
    ['#\n\t\n', '#'],
    ['', ''],
    ['\n  \n', ''],
    ['\r#\r  中\r# a ', '# 中 # a'], // "\r" ends no line
  ])('title of %j is %j', (text, title) => expect(documentTitle(text)).toBe(title))

  it('counts keywords, drops stop words and keeps first-seen order on ties', () => {
    expect(keywords('Rust 异步', 'the rust runtime and rust tokio 我们 异步')).toEqual(['rust', '异步', 'runtime', 'tokio'])
  })

  it('hashes with length and a 32-bit rolling sum', () => {
    expect(textHash('ab')).toBe(`2:${97 * 31 + 98}`)
    expect(textHash('a'.repeat(100))).toMatch(/^100:-?\d+$/)
  })

  it.each<[string, string]>([
    ['“该休息一下了”', '该休息一下了'],
    ['"quoted"', 'quoted'],
    ['`x`', 'x'],
    ['一'.repeat(50), '一'.repeat(42)],
  ])('cleans the sentence %j', (raw, clean) => expect(cleanSentence(raw)).toBe(clean))

  it('reads settings over the defaults, and junk as the defaults', () => {
    expect(parseProactiveSettings('{"clipboard":true,"mutedTypes":{"ambient:festival":true},"editor":"no"}')).toEqual({
      ...DEFAULT_PROACTIVE_SETTINGS, clipboard: true, mutedTypes: { 'ambient:festival': true },
    })
    expect(parseProactiveSettings('[')).toEqual(DEFAULT_PROACTIVE_SETTINGS)
  })
})

describe('decision', () => {
  const at = new Date(2026, 5, 10, 15, 0).getTime()
  const sig = (source: Signal['source'], type: string, payload: object, weight: number, ago = 0): Signal => ({ source, type, payload, weight, timestamp: at - ago })
  const s = { ...DEFAULT_PROACTIVE_SETTINGS, mutedTypes: {} }

  const burst = [sig('clipboard', 'research_burst', { keywords: ['rust'] }, 0.72), sig('editor', 'topic', { keywords: ['rust'] }, 0.35)]
  it.each<[string, number | null, Signal[], object]>([
    ['nothing', null, [], {}],
    ['late-night writing', 0.5, [sig('time', 'late_night_writing', { hour: 23 }, 0.5), sig('editor', 'typing', {}, 0.3)], {}],
    ['typing by day lowers the score', 0.37, [sig('time', 'days_absent', { days: 4 }, 0.3), sig('ambient', 'festival', { name: '劳动节' }, 0.32), sig('editor', 'typing', {}, 0.3, 10_000)], {}],
    ['typing a minute ago does not', 0.3, [sig('time', 'days_absent', { days: 4 }, 0.3), sig('editor', 'typing', {}, 0.3, 60_000)], {}],
    ['a research burst on the writing topic', 0.7, burst, { clipboard: true }],
    ['a research burst with the clipboard off', null, burst, {}],
    ['a muted kind', null, [sig('time', 'days_absent', { days: 4 }, 0.3)], { mutedTypes: { 'time:days_absent': true } }],
    ['anything while switched off', null, [sig('time', 'late_night_writing', { hour: 23 }, 0.5)], { enabled: false }],
  ])('%s scores %s', (_name, score, signals, patch) => {
    expect(decide({ settings: { ...s, ...patch }, signals, threads: [], now: at, lastFired: null })?.score ?? null).toBe(score)
  })

  it('keeps silent for ten minutes after a message, whatever the score', () => {
    const signals = [sig('time', 'late_night_writing', { hour: 23 }, 0.5), sig('time', 'days_absent', { days: 9 }, 0.3)]
    expect(decide({ settings: s, signals, threads: [], now: at, lastFired: at - 9 * 60_000 })).toBeNull()
    expect(decide({ settings: s, signals, threads: [], now: at, lastFired: at - 11 * 60_000 })?.urgency).toBe('medium')
  })

  it('follows up an unfinished thread that matches the writing', () => {
    const d = decide({
      settings: s,
      signals: [sig('editor', 'topic', { keywords: ['周报'] }, 0.35)],
      threads: [{ topic: '周报', context: '明天继续写周报', lastMentioned: 1 }],
      now: at,
      lastFired: null,
    })!
    expect([d.score, d.topic, d.reason]).toEqual([0.35, '继续跟进：周报', '基于未完成线索'])
  })
})

describe('proactive service', () => {
  it('greets on a festival with everything else off, once that day', async () => {
    const r = rig({ at: new Date(2026, 4, 1, 10, 0), settings: { ambient: true, editor: false, memory: false, time: false } })
    r.service.start()
    const first = await r.service.tick()
    expect(first).toMatchObject({ content: '该休息一下了', transparencyHint: '基于今天的日期', isProactive: true, role: 'assistant', status: 'ready' })
    expect(first!.triggerSignals.map((x) => `${x.source}:${x.type}`)).toEqual(['ambient:festival'])
    expect(first!.id).toMatch(/^proactive_msg_\d+_[0-9a-z]{8}$/)
    r.advance(11 * 60_000)
    expect(await r.service.tick()).toBeNull()
    expect(r.posted).toHaveLength(1)
    expect(r.prompts[0]).toContain('触发原因：基于今天的日期\n\n主题提示：自然地打个招呼')
  })

  it('never fires a muted ambient kind until the muted kinds are reset', async () => {
    const r = rig({ settings: { ambient: true, time: false }, random: () => 0 })
    r.service.muteSignalType('ambient', 'inspiration')
    r.service.muteSignalType('ambient', 'random_chat')
    expect(await r.service.tick()).toBeNull()
    r.service.resetMutedTypes()
    expect((await r.service.tick())?.triggerSignals[0]).toMatchObject({ source: 'ambient', type: 'inspiration' })
    expect(JSON.parse(r.store.getItem(AMBIENT_STATE_KEY)!)).toHaveProperty('inspiration')
  })

  it('adds one signal per new clipboard text and a research burst for three sharing a keyword', async () => {
    const r = rig({ settings: { clipboard: true } })
    r.copy('Rust ownership explained')
    await r.service.readClipboard()
    await r.service.readClipboard()
    r.copy('short')
    await r.service.readClipboard()
    r.copy('Rust borrow checker tips')
    await r.service.readClipboard()
    r.copy('Why rust lifetimes matter')
    await r.service.readClipboard()
    expect(r.service.bufferedSignals().map((x) => x.type)).toEqual(['new_content', 'new_content', 'new_content', 'research_burst'])
    expect(r.service.bufferedSignals().at(-1)!.payload).toMatchObject({ count: 3, keywords: ['rust'] })
  })

  it('reads browser history and the clipboard only once the user switched them on', async () => {
    const r = rig()
    r.service.start()
    await r.service.tick()
    expect(r.reads).toEqual({ clipboard: 0, browser: 0, calendar: 0 })
    r.service.updateSettings({ browser: true })
    await Promise.resolve()
    expect(r.reads.browser).toBe(1)
    r.service.updateSettings({ browser: false })
    await r.service.tick()
    expect(r.reads.browser).toBe(1)
  })

  it('counts days of absence from the stored last visit and keeps quiet while a reply is generated', async () => {
    const at = new Date(2026, 5, 10, 15, 0)
    const r = rig({ at, stored: { [LAST_SEEN_KEY]: String(at.getTime() - 5 * 86_400_000) } })
    expect((await r.service.tick())?.transparencyHint).toBe('距离上次使用 5 天')
    expect(r.store.getItem(LAST_FIRED_KEY)).toBe(String(at.getTime()))
    const busy = rig({ at, stored: { [LAST_SEEN_KEY]: String(at.getTime() - 5 * 86_400_000) }, isBusy: () => true })
    expect(await busy.service.tick()).toBeNull()
  })

  it('drops the message when the writer started a turn while it was generated', async () => {
    const at = new Date(2026, 5, 10, 15, 0)
    let busy = false
    const r = rig({
      at,
      stored: { [LAST_SEEN_KEY]: String(at.getTime() - 5 * 86_400_000) },
      isBusy: () => busy,
      generate: async () => ((busy = true), '好久不见'),
    })
    expect(await r.service.tick()).toBeNull()
    expect([r.posted.length, r.store.getItem(LAST_FIRED_KEY)]).toEqual([0, null])
  })

  it('posts nothing when generation fails or comes back empty', async () => {
    for (const generate of [async () => Promise.reject(new Error('429')), async () => '  “”  ']) {
      const at = new Date(2026, 5, 10, 15, 0)
      const r = rig({ at, stored: { [LAST_SEEN_KEY]: String(at.getTime() - 5 * 86_400_000) }, generate })
      expect(await r.service.tick()).toBeNull()
      expect([r.posted.length, r.store.getItem(LAST_FIRED_KEY)]).toEqual([0, null])
    }
  })

  it('makes no model call while it may not speak (onboarding not done, no working model)', async () => {
    const at = new Date(2026, 5, 10, 15, 0)
    let allowed = false
    let calls = 0
    const r = rig({
      at,
      stored: { [LAST_SEEN_KEY]: String(at.getTime() - 5 * 86_400_000) },
      canSpeak: async () => allowed,
      generate: async () => (calls++, '好久不见'),
    })
    expect(await r.service.tick()).toBeNull()
    expect([calls, r.posted.length]).toEqual([0, 0])
    const failing = rig({ at, stored: { [LAST_SEEN_KEY]: String(at.getTime() - 5 * 86_400_000) }, canSpeak: () => Promise.reject(new Error('x')), generate: async () => (calls++, 'x') })
    expect(await failing.service.tick()).toBeNull()
    expect(calls).toBe(0)
    allowed = true
    expect((await r.service.tick())?.content).toBe('好久不见')
    expect(calls).toBe(1)
  })
})
