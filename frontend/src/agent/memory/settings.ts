// Whether the agent remembers at all: one record in the page's storage, read fresh by the
// turn service and the run, and bound to a reactive record for the settings view.

import { reactive, watch } from 'vue'

export const MEMORY_SETTINGS_KEY = 'caldora_memory_settings'

export interface MemorySettings {
  enabled: boolean
}

export interface MemorySettingsStore {
  read(key: string): Promise<string | null>
  write(key: string, value: string): Promise<void>
}

// The page's storage is loaded on first use, so this module imports anywhere.
const pageStore: MemorySettingsStore = {
  read: async (k) => (await import('../../shell/storage')).storage.get(k),
  write: async (k, v) => (await import('../../shell/storage')).storage.set(k, v),
}

let store: MemorySettingsStore = pageStore

/** Replaces the storage (tests); `null` restores the page's. */
export function setMemorySettingsStore(next: MemorySettingsStore | null): void {
  store = next ?? pageStore
  bound = null
}

function decode(text: string | null): MemorySettings {
  if (!text) return { enabled: true }
  try {
    const value = JSON.parse(text) as Partial<MemorySettings> | null
    return { enabled: value?.enabled !== false }
  } catch {
    return { enabled: true }
  }
}

export async function readMemorySettings(): Promise<MemorySettings> {
  try {
    return decode(await store.read(MEMORY_SETTINGS_KEY))
  } catch (error) {
    console.warn('[Memory] 读取记忆设置失败:', error)
    return { enabled: true }
  }
}

export async function isMemoryEnabled(): Promise<boolean> {
  return (await readMemorySettings()).enabled
}

export const memorySettings = reactive<MemorySettings>({ enabled: true })
let bound: Promise<MemorySettings> | null = null

/** Loads the stored record into `memorySettings` once; later changes of the record are saved. */
export function bindMemorySettings(): Promise<MemorySettings> {
  bound ??= readMemorySettings().then((loaded) => {
    memorySettings.enabled = loaded.enabled
    watch(
      () => memorySettings.enabled,
      (enabled) => void store.write(MEMORY_SETTINGS_KEY, JSON.stringify({ enabled })).catch((error) => console.warn('[Memory] 保存记忆设置失败:', error)),
    )
    return memorySettings
  })
  return bound
}
