// Every conversation with the agent, in one shared reactive store per window, persisted as
// one JSON list: at most 40 sessions, large tool outputs replaced by digests, and secrets in
// tool inputs and outputs masked on the way to storage, whoever wrote the session.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { ToolInvocation } from '../events'

export const SESSIONS_STORAGE_KEY = 'cq:ai-creation-agent:sessions'
export const MAX_PERSISTED_SESSIONS = 40
// Hidden sessions of scheduled deliveries have their own cap, so they never push the user's out.
export const MAX_PERSISTED_HUB_SESSIONS = 20
export const MAX_PERSISTED_TOOL_OUTPUT_CHARS = 4000
export const DEFAULT_SESSION_TITLE = '新的 Agent 会话'
export const DEFAULT_SESSION_MODEL = 'deepseek-v4-flash'

export interface AgentMessage {
  id: string
  role: 'user' | 'assistant'
  content: string
  status: 'ready' | 'thinking' | 'error'
  createdAt: number
  toolInvocations?: ToolInvocation[]
  [key: string]: unknown
}

export interface AgentSession {
  id: string
  title: string
  status: string
  createdAt: number
  updatedAt: number
  model: string
  messages: AgentMessage[]
  source?: 'manual' | 'hub'
  bridgeSessionKey?: string
  pinned?: boolean
}

const random8 = () => Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join('')
export const createSessionId = () => `creation_session_${Date.now()}_${random8()}`
export const createMessageId = (prefix: 'msg_user' | 'msg_assistant' | 'proactive_msg') => `${prefix}_${Date.now()}_${random8()}`

// ---------------------------------------------------------------------------------------
// Secrets

const SECRET_KEY_ENDINGS = ['appsecret', 'app_secret', 'apikey', 'api_key', 'secretkey', 'secret_key', 'accesstoken', 'access_token', 'authorization', 'password', 'token', 'secret']

export function isSecretKey(key: string): boolean {
  const k = key.toLowerCase()
  return SECRET_KEY_ENDINGS.some((e) => k.endsWith(e))
}

/** A copy with the truthy value of every secret-looking key replaced by "***", at any depth. */
export function maskSecrets<T>(value: T): T {
  const seen = new WeakMap<object, unknown>()
  const walk = (v: unknown): unknown => {
    if (!v || typeof v !== 'object') return v
    if (seen.has(v)) return seen.get(v)
    if (Array.isArray(v)) {
      const out: unknown[] = []
      seen.set(v, out)
      for (const x of v) out.push(walk(x))
      return out
    }
    const out: Record<string, unknown> = {}
    seen.set(v, out)
    for (const [k, x] of Object.entries(v)) out[k] = isSecretKey(k) && x ? '***' : walk(x)
    return out
  }
  return walk(value) as T
}

// ---------------------------------------------------------------------------------------
// Persisted tool-output digests

export function cutForPersist(text: string, n = 1200): string {
  const t = text.trim()
  if (t.length <= n) return t
  const headLen = Math.floor(n * 0.72)
  const head = t.slice(0, headLen).trimEnd()
  const tailLen = Math.max(120, n - headLen - 70)
  return `${head}\n\n...[持久化摘要已截断，原始长度 ${t.length} 字符]...\n\n${t.slice(t.length - tailLen).trimStart()}`
}

const outputSize = (o: unknown) => (typeof o === 'string' ? o.length : (JSON.stringify(o) ?? '').length)

function asRecord(o: unknown): Record<string, any> | null {
  if (typeof o === 'string') {
    try {
      const p = JSON.parse(o)
      return p && typeof p === 'object' ? p : null
    } catch {
      return null
    }
  }
  return o && typeof o === 'object' ? (o as Record<string, any>) : null
}

function asText(o: unknown): string {
  return typeof o === 'string' ? o : (JSON.stringify(o) ?? '')
}

export function persistToolOutput(name: string, output: unknown): unknown {
  if (output === undefined || output === null) return output
  const rec = asRecord(output)
  if (rec?.persistedSummary === true) return output
  const size = outputSize(output)
  if (size <= MAX_PERSISTED_TOOL_OUTPUT_CHARS) return output
  const data = rec?.data && typeof rec.data === 'object' ? rec.data : undefined
  const preview = () => cutForPersist(typeof data?.content === 'string' ? data.content : typeof rec?.displayText === 'string' ? rec.displayText : asText(output))
  let summary: Record<string, unknown>
  if (rec?.ok === false) summary = { ok: false, error: rec.error || '工具调用失败' }
  else if (name === 'search_web' && Array.isArray(data?.results)) {
    summary = {
      ok: true, provider: data.provider, query: data.query,
      results: data.results.slice(0, 5).map((r: any) => ({ title: r?.title, url: r?.url, snippet: cutForPersist(String(r?.snippet || r?.content || ''), 220) })),
      totalResults: data.results.length, citations: rec?.citations,
    }
  } else if (name === 'fetch_webpage' && data) {
    summary = { ok: true, title: data.title, url: data.finalUrl || data.url, contentType: data.contentType, format: data.format, truncated: data.truncated, contentPreview: preview(), citations: rec?.citations }
  } else if (name === 'read_workspace_file' && data) {
    summary = { ok: true, path: data.path, size: data.size, truncated: data.truncated, contentPreview: preview() }
  } else if (name === 'list_workspace_files' && (Array.isArray(data) || Array.isArray(data?.entries))) {
    const entries: any[] = Array.isArray(data) ? data : data.entries
    summary = { ok: true, entries: entries.slice(0, 50).map((e) => ({ path: e?.path, isDirectory: e?.isDirectory, size: e?.size })), totalEntries: entries.length }
  } else {
    summary = {
      ok: rec && typeof rec.ok === 'boolean' ? rec.ok : true,
      preview: cutForPersist(typeof rec?.displayText === 'string' ? rec.displayText : asText(output)),
      citations: rec?.citations,
    }
  }
  return { persistedSummary: true, tool: name, originalChars: size, summary }
}

function persistedSession(s: AgentSession): AgentSession {
  return {
    ...s,
    messages: s.messages.map((m) =>
      m.toolInvocations
        ? {
            ...m,
            toolInvocations: m.toolInvocations.map((inv) => {
              const masked = maskSecrets(inv)
              return { ...masked, output: persistToolOutput(inv.name, masked.output) }
            }),
          }
        : m,
    ),
  }
}

// ---------------------------------------------------------------------------------------
// Reading and writing

function localStore(): Storage | null {
  try {
    return typeof window !== 'undefined' && window.localStorage ? window.localStorage : null
  } catch {
    return null
  }
}

function validSessions(list: unknown): AgentSession[] {
  if (!Array.isArray(list)) return []
  const valid = list
    .filter((s): s is AgentSession => Boolean(s) && typeof s === 'object' && typeof s.id === 'string' && s.id !== '' && Array.isArray(s.messages))
    .sort((a, b) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0))
  const hub = valid.filter((s) => s.source === 'hub').slice(0, MAX_PERSISTED_HUB_SESSIONS)
  const own = valid.filter((s) => s.source !== 'hub').slice(0, MAX_PERSISTED_SESSIONS)
  return valid.filter((s) => hub.includes(s) || own.includes(s))
}

export function readStoredSessions(): AgentSession[] {
  const store = localStore()
  if (!store) return []
  try {
    return validSessions(JSON.parse(store.getItem(SESSIONS_STORAGE_KEY) ?? 'null'))
  } catch {
    return []
  }
}

export function writeStoredSessions(list: AgentSession[]): void {
  const store = localStore()
  if (!store) return
  store.setItem(SESSIONS_STORAGE_KEY, JSON.stringify(validSessions(list).map(persistedSession)))
}

export function orderSessions(list: AgentSession[]): AgentSession[] {
  return [...list].sort((a, b) => Number(Boolean(b.pinned)) - Number(Boolean(a.pinned)) || (b.updatedAt ?? 0) - (a.updatedAt ?? 0))
}

function selectActive(list: AgentSession[], preferred: string | null): string | null {
  if (preferred && list.some((s) => s.id === preferred && s.source !== 'hub')) return preferred
  return list.find((s) => s.source !== 'hub')?.id ?? null
}

export const useAgentSessionStore = defineStore('agent-session', () => {
  const initial = orderSessions(readStoredSessions())
  const sessions = ref<AgentSession[]>(initial)
  const activeSessionId = ref<string | null>(selectActive(initial, null))

  function persistSessions(): void {
    sessions.value = orderSessions(sessions.value)
    writeStoredSessions(sessions.value)
  }

  function createSession(init: { title?: string; model?: string; source?: 'manual' | 'hub'; bridgeSessionKey?: string } = {}, makeActive = true): AgentSession {
    const now = Date.now()
    const session: AgentSession = {
      id: createSessionId(),
      title: init.title || DEFAULT_SESSION_TITLE,
      status: 'idle',
      createdAt: now,
      updatedAt: now,
      model: init.model || DEFAULT_SESSION_MODEL,
      messages: [],
      source: init.source || 'manual',
      ...(init.bridgeSessionKey ? { bridgeSessionKey: init.bridgeSessionKey } : {}),
    }
    sessions.value = orderSessions([session, ...sessions.value])
    if (session.source !== 'hub' && (makeActive || !activeSessionId.value)) activeSessionId.value = session.id
    persistSessions()
    return sessions.value.find((s) => s.id === session.id)!
  }

  function replaceSession(session: AgentSession): void {
    sessions.value = orderSessions([session, ...sessions.value.filter((s) => s.id !== session.id)])
    if (!activeSessionId.value && session.source !== 'hub') activeSessionId.value = session.id
    persistSessions()
  }

  function updateSession(id: string, mutate: (s: AgentSession) => void): AgentSession | null {
    const s = sessions.value.find((x) => x.id === id)
    if (!s) return null
    mutate(s)
    replaceSession(s)
    return sessions.value.find((x) => x.id === id) ?? null
  }

  const touchSession = (session: AgentSession) => replaceSession({ ...session, updatedAt: Date.now() })
  const togglePin = (id: string) => updateSession(id, (s) => (s.pinned = !s.pinned))

  function renameSession(id: string, title: string): AgentSession | null {
    const t = String(title ?? '').trim()
    if (!t) return null
    return updateSession(id, (s) => {
      s.title = t.slice(0, 40)
      s.updatedAt = Date.now()
    })
  }

  function deleteSession(id: string): void {
    sessions.value = sessions.value.filter((s) => s.id !== id)
    if (activeSessionId.value === id) activeSessionId.value = selectActive(orderSessions(sessions.value), null)
    persistSessions()
  }

  function setActiveSession(id: string | null): void {
    activeSessionId.value = id && sessions.value.some((s) => s.id === id && s.source !== 'hub') ? id : null
  }

  function setSessions(list: AgentSession[], preferredActive: string | null = activeSessionId.value): void {
    sessions.value = orderSessions(list)
    activeSessionId.value = selectActive(sessions.value, preferredActive)
    persistSessions()
  }

  function reloadFromStorage(transform?: (list: AgentSession[]) => AgentSession[]): void {
    let list = readStoredSessions()
    if (transform) list = transform(list)
    sessions.value = orderSessions(list)
    activeSessionId.value = selectActive(sessions.value, activeSessionId.value)
  }

  return {
    sessions, activeSessionId, createSession, replaceSession, updateSession, touchSession, togglePin, renameSession,
    deleteSession, setActiveSession, setSessions, reloadFromStorage, persistSessions,
  }
})
