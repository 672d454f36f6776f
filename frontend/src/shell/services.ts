// Typed calls of the core and of the shell's built-in services that the page frame uses.

import { invoke, isInShell, listen, emit, windowLabel, type UnlistenFn } from './ipc'
import type { CredentialBackend } from './storage/credentials'

export type LogLevel = 'info' | 'warn' | 'error' | 'debug' | 'trace'

/** Writes one line to the application's log file (warnings and errors are kept). */
export function frontendLog(level: LogLevel, message: string): Promise<null> {
  return invoke<null>('frontend_log', { level, message })
}

/** The system's credential store, reached through the shell. */
export const shellCredentials: CredentialBackend = {
  async get(key) {
    const v = await invoke<unknown>('plugin:credentials|get', { key })
    return typeof v === 'string' ? v : null
  },
  async set(key, value) {
    await invoke('plugin:credentials|set', { key, value })
  },
  async delete(key) {
    await invoke('plugin:credentials|delete', { key })
  },
}

/** Labels of every window of the application, or null when the shell cannot tell. */
export async function openWindowLabels(): Promise<string[] | null> {
  const answer = await invoke<unknown>('plugin:window|get_all_windows')
  if (!Array.isArray(answer)) return null
  const labels = answer.map((w) =>
    typeof w === 'string' ? w : w && typeof w === 'object' && typeof (w as { label?: unknown }).label === 'string'
      ? (w as { label: string }).label
      : null,
  )
  if (labels.some((l) => l === null)) return null
  return labels as string[]
}

export { emit, invoke, isInShell, listen, windowLabel, type UnlistenFn }
