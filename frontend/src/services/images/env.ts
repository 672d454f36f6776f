// What the image hosts need from the page: stored settings, the core's commands and the network.
// One object so that tests can hand in a fake of each.

import { callCore, type CoreArgs, type CoreCommand } from '../../shell/coreCommands'
import type { CoreResults } from '../../shell/coreTypes'
import { isInShell } from '../../shell/ipc'
import { dialog } from '../../shell/services'
import { openSettings } from '../../shell/settings/sections'
import { storage } from '../../shell/storage'
import { askWithDetail } from '../../shell/detailQuestion'
import type { ScriptHost } from './customScriptRuntime'

export interface ImageHostEnv {
  getItem(key: string): Promise<string | null>
  setItem(key: string, value: string): Promise<void>
  invoke<K extends CoreCommand>(command: K, args: CoreArgs[K]): Promise<CoreResults[K]>
  inShell(): boolean
  fetch(input: string, init?: RequestInit): Promise<Response>
  now(): number
  uuid(): string
  pageUrl(): string
  /** Asks the user a yes/no question; a detail (a script) is shown whole below the message. */
  confirm(message: string, detail?: string): Promise<boolean>
  /** Where a custom upload script runs (the page's own script worker when absent). */
  scriptHost?: ScriptHost
  /** Opens the settings where the user chooses and configures the image host. */
  openHostSettings?(): void
}

function uuidV4(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  const b = crypto.getRandomValues(new Uint8Array(16))
  b[6] = (b[6]! & 0x0f) | 0x40
  b[8] = (b[8]! & 0x3f) | 0x80
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`
}

export const pageEnv: ImageHostEnv = {
  getItem: (key) => storage.get(key),
  setItem: (key, value) => storage.set(key, value),
  invoke: callCore,
  inShell: () => isInShell(),
  fetch: (input, init) => fetch(input, init),
  now: () => Date.now(),
  uuid: uuidV4,
  pageUrl: () => (typeof location === 'undefined' ? '' : location.href),
  confirm: async (message, detail) => {
    if (detail !== undefined) return askWithDetail({ title: 'Caldora', message, detail, yes: '运行脚本', testId: 'custom-script-question' })
    return isInShell() ? dialog.confirm(message, { kind: 'warning', title: 'Caldora' }) : typeof window !== 'undefined' && window.confirm(message)
  },
  openHostSettings: () => openSettings('image-host'),
}

/** Base64 of bytes without a data-URL prefix, built in chunks so large images do not overflow the stack. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 32768) binary += String.fromCharCode(...bytes.subarray(i, i + 32768))
  return btoa(binary)
}

export async function fileBytes(file: Blob): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === 'function') return new Uint8Array(await file.arrayBuffer())
  // Older engines only read blobs through a FileReader.
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer))
    reader.onerror = () => reject(reader.error ?? new Error('读取图片失败'))
    reader.readAsArrayBuffer(file)
  })
}

/** A JSON object read from text; anything else (no JSON, an array, a plain value) is null. */
export function parseJsonObject(raw: string): Record<string, unknown> | null {
  try {
    const value = JSON.parse(raw) as unknown
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null
  } catch {
    return null
  }
}

/** Reads a stored JSON record; a record that does not parse counts as absent. */
export async function readJsonRecord(env: ImageHostEnv, key: string): Promise<Record<string, unknown> | null> {
  const raw = await env.getItem(key)
  return raw ? parseJsonObject(raw) : null
}

export const text = (value: unknown): string => (typeof value === 'string' ? value : '')
