// Moving the application's settings between machines: one JSON file with every local storage
// entry of the window. Credentials live in the system's credential store and never go into the
// file; an approval of the custom upload script never travels either, so a script that arrives
// with a file asks the user before it first runs. Conversations stay on the machine (a key pasted
// into a chat would travel with them), and a git remote travels without its password.
// What a file would switch on by itself (a chat bridge that connects at start, an upload script)
// is listed by importSwitches, so the user is asked before the import.

import { isCredentialKey } from '../../shell/storage'
import { remoteWithoutPassword } from '../../services/remoteUrl'
import { APPROVED_SCRIPT_KEY, CUSTOM_SCRIPT_KEY, scriptOfRecord } from '../../services/images/customScript'
import { IMAGE_HOST_KEY } from '../../services/images/hostChoice'
import { SESSIONS_STORAGE_KEY } from '../../agent/tools/sessions'
import { FEISHU_BRIDGE_CONFIG_KEY, parseBridgeSettings } from '../bridge/bridgeRules'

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

/** The stores of the agent's conversations: never exported. */
export const CONVERSATION_STORE_NAMES: ReadonlySet<string> = new Set([SESSIONS_STORAGE_KEY])
const isConversation = (key: string) => CONVERSATION_STORE_NAMES.has(bareName(key))
const REMOTE_URL_NAME = 'git_remote_url'
const CUSTOM_HOST = 'formCustom'

const travels = (key: string) => !isCredentialKey(key) && bareName(key) !== APPROVED_SCRIPT_KEY && !isConversation(key)

/** The value as it goes into a file or comes out of one: a remote address without its password. */
function carried(key: string, value: string): string {
  return bareName(key) === REMOTE_URL_NAME ? remoteWithoutPassword(value) : value
}

/** What a file would switch on by itself, shown to the user before it is imported. */
export interface ImportSwitches {
  /** A chat bridge that connects at every start: its app and who may talk to the agent. */
  bridge: { appId: string; allowedSenders: string[]; allowGroups: boolean } | null
  /** The text of a custom upload script. */
  customScript: string | null
}

export const hasSwitches = (s: ImportSwitches) => s.bridge !== null || s.customScript !== null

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
    if (value !== null && travels(key)) entries[key] = carried(key, value)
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

/** What the file would switch on; a file that does not parse fails as the import would. */
export function importSwitches(content: unknown): ImportSwitches {
  const { entries } = parseFile(content)
  const out: ImportSwitches = { bridge: null, customScript: null }
  for (const [name, value] of Object.entries(entries)) {
    if (typeof value !== 'string') continue
    const bare = bareName(name)
    if (bare === FEISHU_BRIDGE_CONFIG_KEY) {
      const b = parseBridgeSettings(value)
      if (b.autoConnect && b.appId.trim() && b.appSecret.trim()) out.bridge = { appId: b.appId, allowedSenders: b.allowedSenders, allowGroups: b.allowGroups }
    } else if (bare === CUSTOM_SCRIPT_KEY) {
      const script = scriptOfRecord(value)
      if (script.trim()) out.customScript = script
    }
  }
  return out
}

/** A bridge record with its connection at start switched off, the rest as it was. */
function bridgeLeftOff(value: string): string {
  try {
    const record = JSON.parse(value) as unknown
    if (record && typeof record === 'object' && !Array.isArray(record)) return JSON.stringify({ ...record, autoConnect: false })
  } catch {
    // not a record: nothing in it connects
  }
  return value
}

export interface ImportOptions {
  /** The user declined what the file would switch on: the bridge stays off, the script and its host choice stay out. */
  leaveOff?: boolean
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
  options: ImportOptions = {},
): Promise<ImportOutcome> {
  const { version, entries } = parseFile(content)
  const windowPrefix = prefix.endsWith('__') ? prefix : `${prefix}__`
  const snapshot = new Map(keysOf(store).map((k) => [k, store.getItem(k) ?? '']))
  const credentials: [string, string][] = []
  let written = 0
  let customScript = false
  // The machine's conversations stay; those of an older file come in only where there are none.
  const conversations = [...snapshot].filter(([k]) => isConversation(k))
  try {
    if (version === 2) store.clear()
    else for (const k of keysOf(store)) if (k.startsWith(windowPrefix)) store.removeItem(k)
    for (const [k, v] of conversations) store.setItem(k, v)
    for (const [name, raw] of Object.entries(entries)) {
      if (typeof raw !== 'string') continue
      const key = version === 2 ? name : windowPrefix + name
      const bare = bareName(key)
      let value = carried(key, raw)
      if (options.leaveOff) {
        if (bare === CUSTOM_SCRIPT_KEY) continue
        if (bare === IMAGE_HOST_KEY && value === CUSTOM_HOST) {
          const before = snapshot.get(key)
          if (before !== undefined && before !== CUSTOM_HOST) store.setItem(key, before)
          continue
        }
        if (bare === FEISHU_BRIDGE_CONFIG_KEY) value = bridgeLeftOff(value)
      }
      if (bare === CUSTOM_SCRIPT_KEY && value.trim()) customScript = true
      if (isCredentialKey(key)) credentials.push([key, value])
      else if (isConversation(key)) {
        if (store.getItem(key) === null) store.setItem(key, value)
      } else if (travels(key)) {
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
