// The proactive agent: collects local signals, decides every 30 seconds, and when the score calls
// for it posts one short sentence from the default model into the active conversation. System
// sources (clipboard, browser history, calendar) are read only while the user has switched them on.

import {
  AMBIENT_STATE_KEY, CLIPBOARD_INTERVAL_MS, DECISION_INTERVAL_MS, LAST_FIRED_KEY, LAST_SEEN_KEY, PROACTIVE_SYSTEM_TEXT, SETTINGS_KEY,
  SYSTEM_SOURCE_INTERVAL_MS, addSignal, cleanSentence, clip, countWords, decide, documentTitle, festivalOf, keywords, parseProactiveSettings,
  pendingThreads, proactivePrompt, textHash, type Decision, type ProactiveSettings, type Signal,
} from './proactiveRules'

export interface ProactiveMessage {
  id: string
  role: 'assistant'
  content: string
  status: 'ready'
  createdAt: number
  isProactive: true
  triggerSignals: Signal[]
  transparencyHint: string
}

export interface ProactiveDeps {
  store: Pick<Storage, 'getItem' | 'setItem'>
  now(): number
  random(): number
  setInterval(fn: () => void, ms: number): unknown
  clearInterval(handle: unknown): void
  inShell: boolean
  readClipboard(): Promise<string>
  browserHistory(): Promise<{ title?: string; url?: string; browser?: string; lastVisitMs?: number }[]>
  calendarEvents(startTs: number, endTs: number): Promise<Record<string, any>[]>
  readProfile(): Promise<string>
  userMessages(): { content: string; createdAt: number }[]
  /** The active conversation is generating a reply. */
  isBusy(): boolean
  generate(system: string, prompt: string): Promise<string>
  /**
   * Whether a model call may be made at all: not before the first-run onboarding is done and a
   * model of a provider with its key is the default (a call then would fail, or cost the writer
   * money before they asked for anything).
   */
  canSpeak(): Promise<boolean>
  post(message: ProactiveMessage, decision: Decision): void
  log?: (message: string, error?: unknown) => void
}

const random8 = (random: () => number) => Array.from({ length: 8 }, () => Math.floor(random() * 36).toString(36)).join('')

export class ProactiveService {
  private signals: Signal[] = []
  private decisionTimer: unknown = null
  private readonly sourceTimers = new Map<string, unknown>()
  private snapshot: { wordCount: number; charCount: number; title: string; keywords: string[]; lastInputAt: number } | null = null
  private previousWords = 0
  private generating = false
  private lastClipboardHash = ''
  private lastBrowserRead = 0
  private lastCalendarRead = 0
  private clipboardEntries: { preview: string; keywords: string[]; timestamp: number }[] = []
  private readonly log: (message: string, error?: unknown) => void

  constructor(private readonly deps: ProactiveDeps) {
    this.log = deps.log ?? ((message, error) => console.warn(message, error))
  }

  getSettings(): ProactiveSettings {
    try {
      return parseProactiveSettings(this.deps.store.getItem(SETTINGS_KEY))
    } catch {
      return parseProactiveSettings(null)
    }
  }

  private store(settings: ProactiveSettings): ProactiveSettings {
    try {
      this.deps.store.setItem(SETTINGS_KEY, JSON.stringify(settings))
    } catch {
      // storage errors leave the defaults in force
    }
    return settings
  }

  updateSettings(patch: Partial<ProactiveSettings>): ProactiveSettings {
    const current = this.getSettings()
    const next = this.store({ ...current, ...patch, mutedTypes: { ...current.mutedTypes, ...(patch.mutedTypes ?? {}) } })
    this.armSources()
    return next
  }

  resetMutedTypes(): ProactiveSettings {
    return this.store({ ...this.getSettings(), mutedTypes: {} })
  }

  muteSignalType(source: string, type: string): void {
    const s = this.getSettings()
    this.store({ ...s, mutedTypes: { ...s.mutedTypes, [`${source}:${type}`]: true } })
  }

  start(): void {
    if (this.decisionTimer !== null) return
    this.store(this.getSettings())
    if (this.deps.store.getItem(LAST_SEEN_KEY) === null) this.deps.store.setItem(LAST_SEEN_KEY, String(this.deps.now()))
    this.decisionTimer = this.deps.setInterval(() => void this.tick(), DECISION_INTERVAL_MS)
    this.armSources()
  }

  stop(): void {
    if (this.decisionTimer !== null) this.deps.clearInterval(this.decisionTimer)
    this.decisionTimer = null
    for (const t of this.sourceTimers.values()) this.deps.clearInterval(t)
    this.sourceTimers.clear()
    this.deps.store.setItem(LAST_SEEN_KEY, String(this.deps.now()))
  }

  private add(source: Signal['source'], type: string, payload: Record<string, any>, weight: number): void {
    this.signals = addSignal(this.signals, { source, type, payload, timestamp: this.deps.now(), weight }, this.getSettings())
  }

  /** Whether the editor's text is wanted at all (reading a long document is not free). */
  followsEditor(): boolean {
    const s = this.getSettings()
    return s.enabled && s.editor
  }

  /** The editor reports every change of its text (and once when it opens a document). */
  recordEditorActivity({ content, docChanged }: { content: string; docChanged: boolean }): void {
    if (!this.followsEditor()) return
    const now = this.deps.now()
    const title = documentTitle(content)
    const words = countWords(content)
    const kw = keywords(title, content)
    this.snapshot = { wordCount: words, charCount: content.length, title, keywords: kw, lastInputAt: docChanged ? now : (this.snapshot?.lastInputAt ?? now) }
    const delta = words - this.previousWords
    this.previousWords = words
    if (docChanged) this.add('editor', 'typing', { wordCount: words, charCount: content.length, deltaSinceLastCheck: delta, title }, 0.3)
    if (kw.length) this.add('editor', 'topic', { title, keywords: kw }, 0.35)
  }

  /** Starts or stops each system source's interval to match the switches. */
  armSources(): void {
    const s = this.getSettings()
    const want: [string, boolean, number, () => Promise<void>][] = [
      ['clipboard', s.enabled && s.clipboard, CLIPBOARD_INTERVAL_MS, () => this.readClipboard()],
      ['browser', s.enabled && s.browser && this.deps.inShell, SYSTEM_SOURCE_INTERVAL_MS, () => this.readBrowser(true)],
      ['calendar', s.enabled && s.macApps && this.deps.inShell, SYSTEM_SOURCE_INTERVAL_MS, () => this.readCalendar(true)],
    ]
    for (const [name, on, ms, read] of want) {
      const running = this.sourceTimers.get(name)
      if (on && running === undefined) {
        this.sourceTimers.set(name, this.deps.setInterval(() => void read(), ms))
        void read()
      } else if (!on && running !== undefined) {
        this.deps.clearInterval(running)
        this.sourceTimers.delete(name)
      }
    }
  }

  async readClipboard(): Promise<void> {
    const s = this.getSettings()
    if (!s.enabled || !s.clipboard) return
    let text = ''
    try {
      text = (await this.deps.readClipboard()).trim()
    } catch (error) {
      this.log('[ProactiveAgent] 读取剪切板失败:', error)
    }
    if (text.length < 8) return
    const hash = textHash(text)
    if (hash === this.lastClipboardHash) return
    this.lastClipboardHash = hash
    const kw = keywords('', text)
    const now = this.deps.now()
    this.add('clipboard', 'new_content', { preview: clip(text, 200), length: text.length, keywords: kw.slice(0, 6) }, 0.5)
    this.clipboardEntries = [...this.clipboardEntries.filter((e) => now - e.timestamp <= 15 * 60_000), { preview: clip(text, 200), keywords: kw, timestamp: now }]
    if (this.clipboardEntries.length < 3) return
    const counts = new Map<string, number>()
    for (const e of this.clipboardEntries) for (const k of new Set(e.keywords)) counts.set(k, (counts.get(k) ?? 0) + 1)
    const shared = [...counts].filter(([, n]) => n >= 3).map(([k]) => k)
    if (shared.length) {
      this.add('clipboard', 'research_burst', { count: this.clipboardEntries.length, keywords: shared.slice(0, 5), previews: this.clipboardEntries.slice(-3).map((e) => e.preview) }, 0.72)
    }
  }

  async readBrowser(forced: boolean): Promise<void> {
    const s = this.getSettings()
    // Browser history is personal: never read unless the user switched this source on.
    if (!this.deps.inShell || !s.enabled || !s.browser) return
    const now = this.deps.now()
    if (!forced && now - this.lastBrowserRead < SYSTEM_SOURCE_INTERVAL_MS - 1000) return
    this.lastBrowserRead = now
    try {
      const entries = await this.deps.browserHistory()
      const topics = keywords('', entries.map((e) => `${e.title ?? ''} ${e.url ?? ''}`).join('\n'))
      if (!topics.length) return
      const first = entries.slice(0, 8).map((e) => ({ browser: e.browser ?? '', title: clip(e.title || e.url || '', 80), lastVisitMs: e.lastVisitMs ?? 0 }))
      this.add('browser', 'recent_topics', { topics, count: entries.length, entries: first }, 0.45)
    } catch (error) {
      this.log('[ProactiveAgent] 读取浏览器历史失败:', error)
    }
  }

  async readCalendar(forced: boolean): Promise<void> {
    const s = this.getSettings()
    if (!this.deps.inShell || !s.enabled || !s.macApps) return
    const now = this.deps.now()
    if (!forced && now - this.lastCalendarRead < SYSTEM_SOURCE_INTERVAL_MS - 1000) return
    this.lastCalendarRead = now
    try {
      const items = (await this.deps.calendarEvents(now - 30 * 60_000, now + 720 * 60_000))
        .filter((i) => Number(i.startTs) >= now - 5 * 60_000 && !(i.kind === 'reminder' && i.completed))
        .sort((a, b) => Number(a.startTs) - Number(b.startTs))
        .slice(0, 6)
      if (!items.length) return
      const soon = items.some((i) => Number(i.startTs) <= now + 90 * 60_000)
      const shown = items.map((i) => ({
        kind: i.kind, title: clip(String(i.title ?? ''), 80), startTs: i.startTs, allDay: Boolean(i.allDay),
        calendarTitle: clip(String(i.calendarTitle ?? ''), 40), location: clip(String(i.location ?? ''), 60),
      }))
      this.add('mac_apps', soon ? 'upcoming_soon' : 'upcoming_today', { count: items.length, items: shown }, soon ? 0.68 : 0.38)
    } catch (error) {
      this.log('[ProactiveAgent] 读取系统日历/提醒事项失败:', error)
    }
  }

  private readTimeSource(): void {
    const now = this.deps.now()
    const stored = Number(this.deps.store.getItem(LAST_SEEN_KEY))
    this.deps.store.setItem(LAST_SEEN_KEY, String(now))
    const s = this.getSettings()
    if (!s.enabled || !s.time) return
    const days = Number.isFinite(stored) && stored > 0 ? (now - stored) / 86_400_000 : 0
    if (days > 3) this.add('time', 'days_absent', { days: Math.floor(days) }, 0.3)
    const hour = new Date(now).getHours()
    if ([23, 0, 1].includes(hour) && this.snapshot && now - this.snapshot.lastInputAt <= 10 * 60_000) this.add('time', 'late_night_writing', { hour }, 0.5)
  }

  private readAmbient(): void {
    const s = this.getSettings()
    if (!s.enabled || !s.ambient) return
    const now = this.deps.now()
    let state: Record<string, number> = {}
    try {
      state = JSON.parse(this.deps.store.getItem(AMBIENT_STATE_KEY) ?? '{}') ?? {}
    } catch {
      state = {}
    }
    const festival = festivalOf(new Date(now))
    const attempts: [string, number, number, Record<string, any>, boolean][] = [
      ['festival', 1, 86_400_000, { name: festival }, festival !== null],
      ['inspiration', 0.08, 720 * 60_000, { keywords: this.snapshot?.keywords ?? [] }, true],
      ['random_chat', 0.03, 86_400_000, {}, true],
    ]
    for (const [type, probability, period, payload, possible] of attempts) {
      if (!possible || s.mutedTypes[`ambient:${type}`]) continue
      if (state[type] && now - state[type] < period) continue
      if (this.deps.random() > probability) continue
      state[type] = now
      this.deps.store.setItem(AMBIENT_STATE_KEY, JSON.stringify(state))
      this.add('ambient', type, payload, 0.32)
      return
    }
  }

  /** One decision; answers the posted message, if any. */
  async tick(): Promise<ProactiveMessage | null> {
    if (this.generating || this.deps.isBusy()) return null
    if (!(await this.deps.canSpeak().catch(() => false))) return null
    this.readAmbient()
    this.readTimeSource()
    await this.readBrowser(false)
    await this.readCalendar(false)
    const settings = this.getSettings()
    const threads = pendingThreads(this.deps.userMessages())
    const now = this.deps.now()
    this.signals = this.signals.filter((s) => now - s.timestamp <= 10 * 60_000)
    const lastFired = Number(this.deps.store.getItem(LAST_FIRED_KEY))
    const decision = decide({ settings, signals: this.signals, threads, now, lastFired: Number.isFinite(lastFired) && lastFired > 0 ? lastFired : null })
    if (!decision) return null
    this.generating = true
    try {
      const profile = settings.enabled && settings.memory ? clip(await this.deps.readProfile().catch(() => ''), 600) : ''
      let sentence = ''
      try {
        sentence = cleanSentence(await this.deps.generate(PROACTIVE_SYSTEM_TEXT, proactivePrompt(decision, profile, threads)))
      } catch (error) {
        this.log('[ProactiveAgent] 生成主动消息失败，跳过本次主动消息:', error)
        return null
      }
      // A turn the writer started while the sentence was generated keeps its conversation to
      // itself: the message is dropped, and a later decision may speak up again.
      if (!sentence || this.deps.isBusy()) return null
      const at = this.deps.now()
      const message: ProactiveMessage = {
        id: `proactive_msg_${at}_${random8(this.deps.random)}`,
        role: 'assistant', content: sentence, status: 'ready', createdAt: at, isProactive: true,
        triggerSignals: decision.context, transparencyHint: decision.reason,
      }
      this.deps.post(message, decision)
      this.deps.store.setItem(LAST_FIRED_KEY, String(at))
      this.signals = []
      return message
    } finally {
      this.generating = false
    }
  }

  /** For tests and the settings view. */
  bufferedSignals(): readonly Signal[] {
    return this.signals
  }
}
