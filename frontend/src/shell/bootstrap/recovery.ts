// Recovery reloads are bounded by a time kept in session storage, so a page that keeps
// failing reloads at most once a minute per cause.

export const MODULE_IMPORT_RELOAD_KEY = '__CALDORA_MODULE_IMPORT_RELOAD_AT__'
export const BOOTSTRAP_RELOAD_KEY = '__CALDORA_BOOTSTRAP_RELOAD_AT__'
export const EDITOR_CHUNK_RELOAD_KEY = '__CALDORA_EDITOR_CHUNK_RELOAD_AT__'
export const AGENT_CHUNK_RELOAD_KEY = '__CALDORA_AGENT_CHUNK_RELOAD_AT__'
export const ONBOARDING_CHUNK_RELOAD_KEY = '__CALDORA_ONBOARDING_CHUNK_RELOAD_AT__'

export const RELOAD_INTERVAL_MS = 60000

export interface SessionLike {
  getItem(key: string): string | null
  setItem(key: string, value: string): void
}

/** True when no reload for this cause happened within the last minute. */
export function reloadAllowed(session: SessionLike | undefined, key: string, now: number): boolean {
  let raw: string | null = null
  try {
    raw = session?.getItem(key) ?? null
  } catch {
    raw = null
  }
  const last = raw === null || raw.trim() === '' ? NaN : Number(raw)
  if (!Number.isFinite(last)) return true
  return now - last > RELOAD_INTERVAL_MS
}

/**
 * Stores the time of a recovery reload. False when it cannot be stored: the caller then
 * must not reload, or a page that fails at every load would reload without end.
 */
export function markReload(session: SessionLike | undefined, key: string, now: number): boolean {
  if (!session) return false
  try {
    session.setItem(key, String(now))
    return session.getItem(key) === String(now)
  } catch {
    return false
  }
}
