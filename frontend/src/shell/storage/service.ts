// The page's one storage service: names keys, converts JSON, tells the page about changes,
// binds keys to reactive values, and keeps credential keys in the system's credential store.

import { customRef, getCurrentScope, onScopeDispose, ref, toRaw, watch, type Ref } from 'vue'
import { CredentialVault, type CredentialBackend } from './credentials'
import { LocalStorageEngine, type StorageEngine } from './engine'
import {
  FIXED_CREDENTIAL_NAMES,
  WINDOW_SCOPED_CREDENTIAL_NAMES,
  editorWindowOfKey,
  isCredentialKey,
  prefixer,
  windowPrefix,
} from './keys'

export const STORAGE_CHANGED_EVENT = 'cq:storage-changed'

export interface StorageChangedDetail {
  key: string
  value: string | null
}

export interface CustomMapping<T> {
  get: (stored: unknown) => T
  set: (value: T) => unknown
}

export interface StorageServiceOptions {
  engine?: StorageEngine
  credentials: CredentialBackend
  /** The page's query string, which may carry the window's `sid`. */
  search?: string
  /** Reports a failure the user must see (a credential that could not be saved). */
  notify?: (message: string) => void
  target?: EventTarget
}

function cloneValue<T>(value: T): T {
  if (value === null || typeof value !== 'object') return value
  try {
    return structuredClone(toRaw(value))
  } catch {
    return JSON.parse(JSON.stringify(value)) as T
  }
}

export class StorageService {
  private engine: StorageEngine
  private readonly vault: CredentialVault
  private readonly notify: (message: string) => void
  private readonly target: EventTarget
  readonly prefix: string
  readonly addPrefix: (name: string) => string

  constructor(options: StorageServiceOptions) {
    this.engine = options.engine ?? new LocalStorageEngine()
    this.vault = new CredentialVault(options.credentials, (key) => FIXED_CREDENTIAL_NAMES.includes(key))
    this.notify = options.notify ?? (() => {})
    this.target = options.target ?? window
    this.prefix = windowPrefix(options.search ?? (typeof location !== 'undefined' ? location.search : ''))
    this.addPrefix = prefixer(this.prefix)
  }

  setEngine(engine: StorageEngine): void {
    this.engine = engine
  }

  getEngine(): StorageEngine {
    return this.engine
  }

  /** The credential part of the service, for start-up and cross-window refresh. */
  get credentials(): CredentialVault {
    return this.vault
  }

  private emitChange(key: string, value: string | null): void {
    this.target.dispatchEvent(
      new CustomEvent<StorageChangedDetail>(STORAGE_CHANGED_EVENT, { detail: { key, value } }),
    )
  }

  async get(key: string): Promise<string | null> {
    if (isCredentialKey(key)) return this.vault.get(key)
    return this.engine.get(key)
  }

  async set(key: string, value: string): Promise<void> {
    if (isCredentialKey(key)) {
      try {
        await this.vault.set(key, value)
      } catch (error) {
        const message = error instanceof Error ? error.message : String(error)
        console.error('[Storage] Failed to set item:', message)
        this.notify(message)
        throw error
      }
    } else {
      await this.engine.set(key, value)
    }
    this.emitChange(key, value)
  }

  async remove(key: string): Promise<void> {
    if (isCredentialKey(key)) {
      try {
        await this.vault.delete(key)
      } catch (error) {
        console.error('[Storage] Failed to remove item:', error instanceof Error ? error.message : String(error))
        return
      }
    } else {
      await this.engine.remove(key)
    }
    this.emitChange(key, null)
  }

  async has(key: string): Promise<boolean> {
    if (isCredentialKey(key)) return (await this.vault.get(key)) !== null
    return this.engine.has(key)
  }

  /** Removes every key of the engine; credentials stay in the credential store. */
  async clear(): Promise<void> {
    await this.engine.clear()
  }

  /** Keys of local storage and of the credential store. */
  async keys(): Promise<string[]> {
    const local = await this.engine.keys()
    return [...new Set([...local, ...this.vault.knownKeys()])]
  }

  async getJSON<T = unknown>(key: string, fallback: T | null = null): Promise<T | null> {
    const text = await this.get(key)
    if (text === null || text === '') return fallback
    try {
      return JSON.parse(text) as T
    } catch (error) {
      console.error('[Storage] Failed to parse JSON for key:', key, error)
      return fallback
    }
  }

  async setJSON(key: string, value: unknown): Promise<void> {
    try {
      const text = JSON.stringify(value)
      if (text === undefined) throw new TypeError(`value of ${key} has no JSON form`)
      await this.set(key, text)
    } catch (error) {
      console.error('[Storage] Failed to stringify JSON for key:', key, error)
      throw error
    }
  }

  /** The stored text when it can be read at once; undefined when only an asynchronous read can tell. */
  private readNow(key: string): string | null | undefined {
    if (isCredentialKey(key)) return this.vault.peek(key)
    return this.engine.getSync ? this.engine.getSync(key) : undefined
  }

  /**
   * A reactive value bound to a key. Strings are stored as they are, anything else as JSON.
   * Changes are written back; changes that came from elsewhere (the same key written
   * through the service, another window, a removal) update the value without a write.
   */
  reactive<T>(key: string, defaultValue: T): Ref<T> {
    const stringMode = typeof defaultValue === 'string'
    const encode = (v: unknown): string | undefined => {
      if (stringMode) return String(v)
      try {
        return JSON.stringify(v)
      } catch {
        return undefined
      }
    }
    const decode = (text: string | null): T => {
      if (text === null) return cloneValue(defaultValue)
      if (stringMode) return text as T
      try {
        return JSON.parse(text) as T
      } catch (error) {
        console.error('[Storage] Failed to parse JSON, using fallback', key, error)
        return cloneValue(defaultValue)
      }
    }

    const state = ref(cloneValue(defaultValue)) as Ref<T>
    // The encoded form of what storage holds as far as this binding knows; a change of the
    // value to anything else is a change to write.
    let stored: string | undefined = encode(state.value)

    const takeOutside = (text: string | null) => {
      const next = decode(text)
      const nextText = encode(next)
      stored = nextText
      if (nextText !== encode(state.value)) state.value = next
    }

    const initial = (() => {
      try {
        return this.readNow(key)
      } catch (error) {
        console.error('[Storage] Failed to read initial value:', error)
        return null
      }
    })()
    if (initial !== undefined) {
      if (initial !== null) takeOutside(initial)
    } else {
      this.get(key)
        .then((text) => {
          if (text !== null) takeOutside(text)
        })
        .catch((error) => console.error('[Storage] Failed to read initial value:', error))
    }

    const onChanged = (event: Event) => {
      const detail = (event as CustomEvent<StorageChangedDetail>).detail
      if (detail && detail.key === key) takeOutside(detail.value)
    }
    const onStorage = (event: Event) => {
      const e = event as StorageEvent
      if (e.storageArea && typeof sessionStorage !== 'undefined' && e.storageArea === sessionStorage) return
      if (e.key === key) takeOutside(e.newValue)
      else if (e.key === null) takeOutside(this.readNow(key) ?? null)
    }
    this.target.addEventListener(STORAGE_CHANGED_EVENT, onChanged)
    this.target.addEventListener('storage', onStorage)
    const stopVault = isCredentialKey(key)
      ? this.vault.onChange((k, v) => {
          if (k === key) takeOutside(v)
        })
      : () => {}

    const stopWatch = watch(
      state,
      (value) => {
        const text = encode(value)
        if (text === undefined || text === stored) return
        stored = text
        const write = stringMode ? this.set(key, text) : this.setJSON(key, value)
        write.catch((error) => {
          if (stored === text) stored = undefined
          console.error('[Storage] Failed to save reactive data:', error)
        })
      },
      { deep: true },
    )

    if (getCurrentScope()) {
      onScopeDispose(() => {
        stopWatch()
        stopVault()
        this.target.removeEventListener(STORAGE_CHANGED_EVENT, onChanged)
        this.target.removeEventListener('storage', onStorage)
      })
    }
    return state
  }

  /**
   * A reactive value whose stored JSON form goes through `mapping.get` when read and
   * `mapping.set` when written. The stored value replaces the default once loaded, without
   * notifying readers; every assignment notifies readers and is stored at once.
   */
  customReactive<T>(key: string, defaultValue: T, mapping: CustomMapping<T>): Ref<T> {
    let inner = defaultValue
    let assigned = false
    const service = this
    const value = customRef<T>((track, trigger) => ({
      get() {
        track()
        return inner
      },
      set(next: T) {
        inner = next
        assigned = true
        trigger()
        Promise.resolve()
          .then(() => service.setJSON(key, mapping.set(next)))
          .catch((error) => console.error('[Storage] Failed to save custom reactive data:', error))
      },
    }))
    this.getJSON<unknown>(key)
      .then((stored) => {
        if (stored !== null && !assigned) inner = mapping.get(stored)
      })
      .catch((error) => console.error('[Storage] Failed to read initial value:', error))
    return value
  }

  /** Reads the credentials before the first render and moves leftovers out of local storage. */
  async preloadCredentials(plain: Storage | undefined): Promise<void> {
    const keys = FIXED_CREDENTIAL_NAMES.map((name) =>
      WINDOW_SCOPED_CREDENTIAL_NAMES.has(name) ? this.addPrefix(name) : name,
    )
    const leftovers = (await this.engine.keys()).filter(isCredentialKey)
    await this.vault.preload(keys, plain, leftovers)
  }

  /**
   * Removes the window-scoped keys of editor windows that are gone, so closed windows do
   * not fill local storage over time. `openLabels` must list every window that exists.
   */
  async removeKeysOfClosedWindows(openLabels: readonly string[]): Promise<number> {
    const open = new Set(openLabels)
    let removed = 0
    const local = await this.engine.keys()
    for (const key of local) {
      const owner = editorWindowOfKey(key)
      if (owner && !open.has(owner)) {
        await this.engine.remove(key)
        removed++
      }
    }
    for (const key of new Set([...this.vault.indexedKeys(), ...this.vault.knownKeys()])) {
      const owner = editorWindowOfKey(key)
      if (owner && !open.has(owner)) {
        try {
          await this.vault.delete(key)
          removed++
        } catch (error) {
          console.warn('[Storage] Failed to remove credential of a closed window:', error)
        }
      }
    }
    return removed
  }
}
