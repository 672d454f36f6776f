// Moving the application's settings between machines: one JSON file with every local storage
// entry of the window. Credentials live in the system's credential store and never go into the
// file; an approval of the custom upload script never travels either, so a script that arrives
// with a file asks the user before it first runs.

import { isCredentialKey } from '../../shell/storage'
import { APPROVED_SCRIPT_KEY, CUSTOM_SCRIPT_KEY } from '../../services/images/customScript'

export const CONFIG_FORMAT_ERROR = '配置文件格式不正确或版本不兼容'

export interface ConfigExport {
  schemaVersion: 2
  exportedAt: number
  appVersion?: string
  runtimePrefix: string
  entries: Record<string, string>
}

export interface ImportOutcome {
  /** Entries written to local storage. */
  written: number
  /** Credential entries of the file, handed to the credential store instead of local storage. */
  credentials: number
  /** The file brought a custom upload script (it asks before it first runs). */
  customScript: boolean
}

/** The name a key has under any window prefix ("MD__x", "MD__sid__x" and "x" all give "x"). */
function bareName(key: string): string {
  const m = /^MD__(?:[^_]+(?:_[^_]+)*__)?(.+)$/.exec(key)
  return m ? m[1]! : key
}

const travels = (key: string) => !isCredentialKey(key) && bareName(key) !== APPROVED_SCRIPT_KEY

function keysOf(store: Storage): string[] {
  const keys: string[] = []
  for (let i = 0; i < store.length; i++) {
    const k = store.key(i)
    if (k !== null) keys.push(k)
  }
  return keys
}

/** The export file's content; `prefix` is the window's storage prefix (e.g. "MD__"). */
export function buildConfigExport(store: Storage, prefix: string, now: number, appVersion?: string): ConfigExport {
  const entries: Record<string, string> = {}
  for (const key of keysOf(store).sort()) {
    const value = store.getItem(key)
    if (value !== null && travels(key)) entries[key] = value
  }
  return {
    schemaVersion: 2,
    exportedAt: now,
    ...(appVersion ? { appVersion } : {}),
    runtimePrefix: prefix.replace(/__$/, ''),
    entries,
  }
}

export function configFileName(now: Date): string {
  return `caldora-config-${now.toISOString().replace(/[:.]/g, '-')}.json`
}

function parseFile(content: unknown): { version: 1 | 2; entries: Record<string, unknown> } {
  let value = content
  if (typeof content === 'string') {
    try {
      value = JSON.parse(content)
    } catch {
      throw new Error(CONFIG_FORMAT_ERROR)
    }
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new Error(CONFIG_FORMAT_ERROR)
  const { schemaVersion, entries } = value as { schemaVersion?: unknown; entries?: unknown }
  if ((schemaVersion !== 1 && schemaVersion !== 2) || !entries || typeof entries !== 'object' || Array.isArray(entries)) {
    throw new Error(CONFIG_FORMAT_ERROR)
  }
  return { version: schemaVersion, entries: entries as Record<string, unknown> }
}

/**
 * Replaces the window's settings with those of a file. Version 2 replaces all of local storage;
 * version 1 holds names without prefix and replaces only this window's keys. A failure puts
 * local storage back as it was. Credentials of the file go to `writeCredential` (the credential
 * store) once local storage is written.
 */
export async function importConfig(
  store: Storage,
  content: unknown,
  prefix: string,
  writeCredential: (key: string, value: string) => Promise<void>,
): Promise<ImportOutcome> {
  const { version, entries } = parseFile(content)
  const windowPrefix = prefix.endsWith('__') ? prefix : `${prefix}__`
  const snapshot = new Map(keysOf(store).map((k) => [k, store.getItem(k) ?? '']))
  const credentials: [string, string][] = []
  let written = 0
  let customScript = false
  try {
    if (version === 2) store.clear()
    else for (const k of keysOf(store)) if (k.startsWith(windowPrefix)) store.removeItem(k)
    for (const [name, value] of Object.entries(entries)) {
      if (typeof value !== 'string') continue
      const key = version === 2 ? name : windowPrefix + name
      if (bareName(key) === CUSTOM_SCRIPT_KEY && value.trim()) customScript = true
      if (isCredentialKey(key)) credentials.push([key, value])
      else if (travels(key)) {
        store.setItem(key, value)
        written += 1
      }
    }
  } catch (error) {
    store.clear()
    for (const [k, v] of snapshot) store.setItem(k, v)
    throw error
  }
  for (const [key, value] of credentials) await writeCredential(key, value)
  return { written, credentials: credentials.length, customScript }
}
