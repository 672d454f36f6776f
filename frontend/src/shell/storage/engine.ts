// Engines behind the storage service. The local engine is the default and the only one
// the application uses; tests and later needs may swap in another.

export interface StorageEngine {
  get(key: string): Promise<string | null>
  set(key: string, value: string): Promise<void>
  remove(key: string): Promise<void>
  has(key: string): Promise<boolean>
  clear(): Promise<void>
  keys(): Promise<string[]>
  /** Engines that can answer at once offer this, so bound values are right before the first render. */
  getSync?(key: string): string | null
}

export class LocalStorageEngine implements StorageEngine {
  constructor(private readonly store: () => Storage = () => window.localStorage) {}

  getSync(key: string): string | null {
    try {
      return this.store().getItem(key)
    } catch (error) {
      console.error('[Storage] Failed to get item:', error)
      return null
    }
  }

  async get(key: string): Promise<string | null> {
    return this.getSync(key)
  }

  async set(key: string, value: string): Promise<void> {
    try {
      this.store().setItem(key, value)
    } catch (error) {
      console.error('[Storage] Failed to set item:', error)
      throw error
    }
  }

  async remove(key: string): Promise<void> {
    try {
      this.store().removeItem(key)
    } catch (error) {
      console.error('[Storage] Failed to remove item:', error)
    }
  }

  async has(key: string): Promise<boolean> {
    try {
      return this.store().getItem(key) !== null
    } catch {
      return false
    }
  }

  async clear(): Promise<void> {
    try {
      this.store().clear()
    } catch (error) {
      console.error('[Storage] Failed to clear storage:', error)
    }
  }

  async keys(): Promise<string[]> {
    try {
      const s = this.store()
      const out: string[] = []
      for (let i = 0; i < s.length; i++) {
        const k = s.key(i)
        if (k !== null) out.push(k)
      }
      return out
    } catch {
      return []
    }
  }
}
