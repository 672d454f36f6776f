// Small pieces every tool family shares: the desktop guard, failures as results, and the
// settings the tools read and write through the storage service.

import { builtinConfirmation } from '../catalog'
import { inDesktopShell } from '../core'
import type { ToolDefinition, ToolExecutionContext, ToolResult } from '../toolTypes'

/** An input schema of the named properties that takes nothing else. */
export const objectSchema = (properties: Record<string, unknown>, required?: string[]) => ({
  type: 'object' as const,
  properties,
  ...(required ? { required } : {}),
  additionalProperties: false,
})

/** A built-in agent tool with the catalogue's confirmation for its name; missing arguments read as {}. */
export function builtinTool(
  name: string,
  description: string,
  inputSchema: ReturnType<typeof objectSchema>,
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  execute: (args: any, context: ToolExecutionContext) => Promise<ToolResult>,
): ToolDefinition {
  return { name, description, scopes: ['agent'], inputSchema, ...builtinConfirmation(name), execute: (args, context) => execute(args ?? {}, context) }
}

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
