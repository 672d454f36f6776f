// Small pieces every tool family shares: the desktop guard, failures as results, and the
// settings the tools read and write through the storage service.

import { inDesktopShell } from '../core'
import type { ToolResult } from '../toolTypes'

export function errorText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message
  if (typeof error === 'string' && error) return error
  return '工具调用失败'
}

export const failed = (error: unknown): ToolResult => ({ ok: false, error: errorText(error) })

/** Runs `body` only inside the desktop shell; outside it answers the family's message. */
export async function desktopOnly(outside: string, body: () => Promise<ToolResult>): Promise<ToolResult> {
  if (!inDesktopShell()) return { ok: false, error: outside }
  try {
    return await body()
  } catch (error) {
    return failed(error)
  }
}

export const trimmed = (value: unknown): string => (typeof value === 'string' ? value.trim() : '')

/** `value` rounded and clamped to `min..max`; anything that is not a finite number gives `fallback`. */
export function clampInt(value: unknown, min: number, max: number, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback
  return Math.min(max, Math.max(min, Math.round(value)))
}

/** The settings the tools use; the storage service keeps the secret ones in the credential store. */
export interface ToolSettings {
  read(key: string): Promise<string | null>
  write(key: string, value: string): Promise<void>
}

const storageSettings: ToolSettings = {
  async read(key) {
    const { storage } = await import('../../shell/storage')
    return storage.get(key)
  },
  async write(key, value) {
    const { storage } = await import('../../shell/storage')
    await storage.set(key, value)
  },
}

let settings: ToolSettings = storageSettings

export const toolSettings = (): ToolSettings => settings

/** Replaces the storage service (tests); `null` restores it. */
export function setToolSettings(next: ToolSettings | null): void {
  settings = next ?? storageSettings
}

/** A stored setting trimmed; a read failure counts as not set. */
export async function readSetting(key: string): Promise<string> {
  try {
    return ((await settings.read(key)) ?? '').trim()
  } catch {
    return ''
  }
}
