// Credentials of the storage service, kept in the system's credential store through the
// shell. Values are cached in memory so that bound values can read them synchronously;
// nothing here ever writes a credential to local or session storage.

import { errorMessage } from '../ipc'

export interface CredentialBackend {
  get(key: string): Promise<string | null>
  /** Every stored key with its value, in one read. */
  getAll(): Promise<Record<string, string>>
  set(key: string, value: string): Promise<void>
  delete(key: string): Promise<void>
}

/** Credentials are filed under their key; this entry lists the keys that were built from a setting (e.g. an app id). */
export const CREDENTIAL_INDEX_KEY = '__caldora_credential_keys__'

// The shell's own messages already name the operation; others get it put in front.
function operationMessage(operation: string, cause: unknown): string {
  const text = errorMessage(cause)
  return text.startsWith(`${operation}: `) ? text : `${operation}: ${text}`
}

export class CredentialSaveError extends Error {
  constructor(cause: unknown) {
    super(operationMessage('保存凭据失败', cause))
    this.name = 'CredentialSaveError'
  }
}

export class CredentialDeleteError extends Error {
  constructor(cause: unknown) {
    super(operationMessage('删除凭据失败', cause))
    this.name = 'CredentialDeleteError'
  }
}

export type CredentialListener = (key: string, value: string | null) => void

export class CredentialVault {
  private readonly cache = new Map<string, string | null>()
  private readonly listeners = new Set<CredentialListener>()
  private indexed = new Set<string>()

  constructor(
    private readonly backend: CredentialBackend,
    private readonly isFixed: (key: string) => boolean,
  ) {}

  /** The cached value: a string, null when known to be absent, undefined when not read yet. */
  peek(key: string): string | null | undefined {
    return this.cache.get(key)
  }

  /** Keys that currently hold a value. */
  knownKeys(): string[] {
    const out = new Set<string>()
    for (const [k, v] of this.cache) if (v !== null) out.add(k)
    return [...out]
  }

  /** Keys the index lists as having been stored (including ones not read yet). */
  indexedKeys(): string[] {
    return [...this.indexed]
  }

  onChange(listener: CredentialListener): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  private update(key: string, value: string | null): void {
    const before = this.cache.get(key)
    this.cache.set(key, value)
    if (before !== undefined && before !== value) for (const l of this.listeners) l(key, value)
  }

  async get(key: string): Promise<string | null> {
    const cached = this.cache.get(key)
    if (cached !== undefined) return cached
    try {
      const value = await this.backend.get(key)
      const v = typeof value === 'string' ? value : null
      if (!this.cache.has(key)) this.cache.set(key, v)
      return this.cache.get(key) ?? null
    } catch (error) {
      console.error('[Storage] Failed to get item:', errorMessage(error))
      return null
    }
  }

  /** Reads a key from the credential store again (another window changed it). */
  async refresh(key: string): Promise<void> {
    try {
      const value = await this.backend.get(key)
      this.update(key, typeof value === 'string' ? value : null)
    } catch (error) {
      console.error('[Storage] Failed to get item:', errorMessage(error))
    }
  }

  async set(key: string, value: string): Promise<void> {
    try {
      await this.backend.set(key, value)
    } catch (error) {
      throw new CredentialSaveError(error)
    }
    this.update(key, value)
    if (!this.isFixed(key) && !this.indexed.has(key)) {
      this.indexed.add(key)
      await this.saveIndex()
    }
  }

  async delete(key: string): Promise<void> {
    try {
      await this.backend.delete(key)
    } catch (error) {
      throw new CredentialDeleteError(error)
    }
    this.update(key, null)
    if (this.indexed.delete(key)) await this.saveIndex()
  }

  private async saveIndex(): Promise<void> {
    try {
      await this.backend.set(CREDENTIAL_INDEX_KEY, JSON.stringify([...this.indexed].sort()))
    } catch (error) {
      // the credential itself is stored; without the index it is read on first use instead of at start
      console.warn('[Storage] Failed to update credential index:', errorMessage(error))
    }
  }

  /**
   * Reads the given keys and every indexed key, and moves credentials still left in plain
   * storage into the credential store. A leftover that cannot be moved stays where it is
   * (so nothing is lost) and is used as the value until a later start moves it.
   */
  async preload(keys: readonly string[], plain: Storage | undefined, plainKeys: readonly string[]): Promise<void> {
    const leftovers = new Map<string, string>()
    for (const key of plainKeys) {
      try {
        const v = plain?.getItem(key)
        if (typeof v === 'string') leftovers.set(key, v)
      } catch {
        // unreadable plain storage holds nothing to move
      }
    }

    // One read of the whole store rather than one per key: a window starts after it.
    let stored: Map<string, string>
    try {
      stored = new Map(Object.entries(await this.backend.getAll()).filter(([, v]) => typeof v === 'string'))
    } catch (error) {
      // No usable credential store: keep what plain storage still holds readable, move nothing.
      console.warn('[Storage] Credential store unavailable:', errorMessage(error))
      for (const [k, v] of leftovers) this.cache.set(k, v)
      return
    }
    try {
      const list: unknown = JSON.parse(stored.get(CREDENTIAL_INDEX_KEY) ?? '[]')
      if (Array.isArray(list)) for (const k of list) if (typeof k === 'string') this.indexed.add(k)
    } catch (error) {
      console.error('[Storage] Unreadable credential index:', errorMessage(error))
    }

    for (const [key, leftover] of leftovers) {
      try {
        await this.set(key, leftover)
        plain?.removeItem(key)
      } catch (error) {
        console.error('[Storage] Failed to move credential out of local storage:', key, errorMessage(error))
        this.cache.set(key, leftover)
      }
    }

    for (const k of new Set([...keys, ...this.indexed])) if (!this.cache.has(k)) this.cache.set(k, stored.get(k) ?? null)
  }

  /** Forgets values read so far (tests, or a store that became available later). */
  reset(): void {
    this.cache.clear()
    this.indexed.clear()
  }
}
