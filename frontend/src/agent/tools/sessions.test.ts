import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { cutForPersist, maskSecrets, persistToolOutput, SESSIONS_STORAGE_KEY, useAgentSessionStore, type AgentSession } from './sessions'

const session = (id: string, updatedAt: number, extra: Partial<AgentSession> = {}): AgentSession => ({
  id, title: id, status: 'idle', createdAt: 1, updatedAt, model: 'm', messages: [], ...extra,
})
const stored = (): AgentSession[] => JSON.parse(localStorage.getItem(SESSIONS_STORAGE_KEY) ?? '[]')

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})

describe('reading and persisting', () => {
  it('keeps the 40 newest, pinned or not, and skips broken entries', () => {
    const list = Array.from({ length: 41 }, (_, i) => session(`s${i}`, 1000 + i, i === 0 ? { pinned: true } : {}))
    localStorage.setItem(SESSIONS_STORAGE_KEY, JSON.stringify([...list, { id: 'x' }, null, 'junk']))
    const store = useAgentSessionStore()
    expect(store.sessions).toHaveLength(40)
    expect(store.sessions.map((s) => s.id)).not.toContain('s0')
    expect(store.activeSessionId).toBe('s40')
  })

  it('hidden delivery sessions have their own cap and never push out the user\'s own', () => {
    const own = Array.from({ length: 40 }, (_, i) => session(`own${i}`, 1000 + i))
    const hub = Array.from({ length: 25 }, (_, i) => session(`hub${i}`, 5000 + i, { source: 'hub' }))
    localStorage.setItem(SESSIONS_STORAGE_KEY, JSON.stringify([...own, ...hub]))
    const ids = useAgentSessionStore().sessions.map((s) => s.id)
    expect(ids.filter((id) => id.startsWith('own'))).toHaveLength(40)
    expect(ids.filter((id) => id.startsWith('hub')).sort()).toEqual(hub.slice(5).map((s) => s.id).sort())
  })

  it('unreadable storage is an empty list', () => {
    localStorage.setItem(SESSIONS_STORAGE_KEY, '{not json')
    expect(useAgentSessionStore().sessions).toEqual([])
  })

  it('masks secrets and digests large outputs only in what is written', () => {
    const store = useAgentSessionStore()
    const s = store.createSession({ title: '配置' })
    const invocation = {
      id: 'c1', name: 'configure_wechat_account', title: 'configure_wechat_account', state: 'output-available' as const,
      input: { appId: 'wx1', appSecret: 'S3CRET', nested: [{ access_token: 'TOKEN' }], apiKey: '' },
      output: { ok: true, data: { Authorization: 'Bearer abc', note: 'fine' } },
    }
    store.updateSession(s.id, (x) => x.messages.push({ id: 'm', role: 'assistant', content: '', status: 'ready', createdAt: 1, toolInvocations: [invocation] }))
    const text = localStorage.getItem(SESSIONS_STORAGE_KEY)!
    for (const secret of ['S3CRET', 'TOKEN', 'Bearer abc']) expect(text).not.toContain(secret)
    const inv = stored()[0]!.messages[0]!.toolInvocations![0]!
    expect(inv.input).toEqual({ appId: 'wx1', appSecret: '***', nested: [{ access_token: '***' }], apiKey: '' })
    expect(inv.output).toEqual({ ok: true, data: { Authorization: '***', note: 'fine' } })
    // The live session keeps what the page shows and works with.
    expect(store.sessions[0]!.messages[0]!.toolInvocations![0]!.input).toMatchObject({ appSecret: 'S3CRET' })
  })
})

describe('tool output digests', () => {
  it('4000 characters stay whole, 4001 become a digest, and a digest stays as it is', () => {
    const exact = 'a'.repeat(4000)
    expect(persistToolOutput('x', exact)).toBe(exact)
    const digest = persistToolOutput('x', 'a'.repeat(4001)) as Record<string, unknown>
    expect(digest).toMatchObject({ persistedSummary: true, tool: 'x', originalChars: 4001, summary: { ok: true } })
    expect(persistToolOutput('x', digest)).toBe(digest)
  })

  it('a 100000-character page keeps 864 characters of head and 266 of tail', () => {
    const content = 'h'.repeat(50000) + 't'.repeat(50000)
    const d = persistToolOutput('fetch_webpage', { ok: true, data: { title: 'T', url: 'u', finalUrl: 'f', content } }) as any
    const preview: string = d.summary.contentPreview
    expect(preview).toBe(`${'h'.repeat(864)}\n\n...[持久化摘要已截断，原始长度 100000 字符]...\n\n${'t'.repeat(266)}`)
    expect(d.summary.url).toBe('f')
    expect(cutForPersist('  short  ')).toBe('short')
  })

  it('failures and listings', () => {
    expect((persistToolOutput('y', { ok: false, error: 'e'.repeat(5000) }) as any).summary).toEqual({ ok: false, error: 'e'.repeat(5000) })
    const entries = Array.from({ length: 200 }, (_, i) => ({ path: `f${i}.md`, isDirectory: false, size: i, extra: 'x'.repeat(20) }))
    const d = persistToolOutput('list_workspace_files', { ok: true, data: { entries } }) as any
    expect(d.summary.entries).toHaveLength(50)
    expect(d.summary.totalEntries).toBe(200)
    expect(Object.keys(d.summary.entries[0])).toEqual(['path', 'isDirectory', 'size'])
  })
})

describe('the store', () => {
  it('hub sessions are never active', () => {
    const store = useAgentSessionStore()
    store.createSession({ source: 'hub' }, true)
    expect(store.activeSessionId).toBeNull()
    const m = store.createSession({}, false)
    expect(store.activeSessionId).toBe(m.id)
  })

  it('rename, pin and delete', () => {
    const store = useAgentSessionStore()
    store.setSessions([session('a', 3), session('b', 2), session('c', 1)], 'a')
    expect(store.renameSession('b', '   ')).toBeNull()
    store.renameSession('c', 'x'.repeat(50))
    expect(store.sessions.find((s) => s.id === 'c')!.title).toHaveLength(40)
    expect(store.sessions[0]!.id).toBe('c')
    store.togglePin('b')
    expect(store.sessions.map((s) => s.id)).toEqual(['b', 'c', 'a'])
    store.deleteSession('a')
    expect(store.activeSessionId).toBe('b')
    expect(stored().map((s) => s.id)).toEqual(['c', 'b']) // storage keeps the newest first
  })

  it('maskSecrets leaves falsy values and survives cycles', () => {
    const o: Record<string, unknown> = { password: 'p', token: 0, inner: {} }
    ;(o.inner as Record<string, unknown>).self = o
    const m = maskSecrets(o) as any
    expect(m.password).toBe('***')
    expect(m.token).toBe(0)
    expect(m.inner.self).toBe(m)
  })
})
