// The one client of the desktop shell's page interface. Every other module of the
// page reaches the native core and the shell's built-in services through here.

import { maskSecretText } from './secretText'

export interface ShellEvent<T = unknown> {
  event: string
  payload: T
  id: number
}

export type UnlistenFn = () => void

/** What the desktop shell injects into every application window before any page script. */
export interface ShellBridge {
  invoke(cmd: string, args?: object): Promise<unknown>
  listen(event: string, handler: (e: ShellEvent) => void): Promise<UnlistenFn>
  emit(event: string, payload?: unknown): Promise<void>
  emitTo(label: string, event: string, payload?: unknown): Promise<void>
  windowLabel: string
  /** The test rig's factor for time-outs (1 outside a test run). */
  timeScale?: number
}

declare global {
  interface Window {
    __CALDORA_IPC__?: ShellBridge
  }
}

/** Window slot where the early bootstrap leaves the calls it started (bootstrap/early.ts). */
export const EARLY_CALLS_SLOT = '__CALDORA_EARLY_CALLS'
/** Window slot where the early bootstrap leaves the listeners it started (bootstrap/early.ts). */
export const EARLY_LISTENERS_SLOT = '__CALDORA_EARLY_LISTENERS'

/** Window slot where the early bootstrap leaves its reads of documents handed at start, by path. */
export const EARLY_DOCUMENT_READS_SLOT = '__CALDORA_EARLY_DOCUMENT_READS'

/** A listener the early bootstrap started: it keeps what it hears until the page takes it. */
export interface EarlyListener {
  /** Settles as the shell answered the listen call. */
  listening: Promise<UnlistenFn>
  /** Hands over what was heard so far, then every later event, to the page's handler. */
  take(handler: (e: ShellEvent) => void): void
}

export const SHELL_SCHEME = 'caldora:'
export const SHELL_HOST = 'app'
export const NOT_IN_SHELL = 'not in the shell'

/** A command or built-in service call that the shell or the core refused; `message` is their text, unchanged. */
export class CommandError extends Error {
  readonly command: string

  constructor(command: string, message: string) {
    super(message)
    this.name = 'CommandError'
    this.command = command
  }

  // Messages are shown to the user as they are; no "Error:" prefix.
  override toString(): string {
    return this.message
  }
}

/** Raised by every call made while the page runs outside the desktop shell. */
export class NotInShellError extends CommandError {
  constructor(command: string) {
    super(command, NOT_IN_SHELL)
    this.name = 'NotInShellError'
  }
}

function bridge(): ShellBridge | undefined {
  if (typeof window === 'undefined') return undefined
  const b = window.__CALDORA_IPC__
  return b && typeof b.invoke === 'function' ? b : undefined
}

/**
 * The page counts as inside the shell when it is served under the shell's scheme or
 * host, or when the shell's bridge object exists.
 */
export function isInShell(): boolean {
  if (typeof window === 'undefined') return false
  if (bridge()) return true
  const loc = window.location
  return loc.protocol === SHELL_SCHEME || loc.hostname === SHELL_HOST
}

/** The factor the page's own time-outs are multiplied by: the test rig's, else 1. */
export function shellTimeScale(): number {
  const scale = bridge()?.timeScale
  return typeof scale === 'number' && Number.isFinite(scale) && scale > 0 ? scale : 1
}

/** Label of the current window: "main" or "editor-<n>"; "main" outside the shell. */
export function windowLabel(): string {
  return bridge()?.windowLabel || 'main'
}

// Every failure becomes text here, so no configured key reaches a message, a toast or a log.
function toMessage(reason: unknown): string {
  return maskSecretText(rawMessage(reason))
}

function rawMessage(reason: unknown): string {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return reason.message
  if (reason && typeof reason === 'object' && 'message' in reason) {
    const m = (reason as { message: unknown }).message
    if (typeof m === 'string') return m
  }
  try {
    return JSON.stringify(reason) ?? String(reason)
  } catch {
    return String(reason)
  }
}

/** Runs a named command of the core (or "plugin:<service>|<command>" of the shell). */
export async function invoke<T = unknown>(cmd: string, args?: object): Promise<T> {
  const b = bridge()
  if (!b) throw new NotInShellError(cmd)
  try {
    return (await b.invoke(cmd, args ?? {})) as T
  } catch (reason) {
    throw new CommandError(cmd, toMessage(reason))
  }
}

/**
 * The answer of an argument-less call that the early bootstrap started before the modules
 * loaded, taken once; any later call (or a page without one) asks the shell anew.
 */
export async function invokeStartedEarly<T = unknown>(cmd: string): Promise<T> {
  const calls = typeof window === 'undefined' ? undefined : (window as unknown as Record<string, unknown>)[EARLY_CALLS_SLOT]
  const early: unknown = calls instanceof Map ? calls.get(cmd) : undefined
  if (!(early instanceof Promise)) return invoke<T>(cmd)
  ;(calls as Map<string, unknown>).delete(cmd)
  try {
    return (await early) as T
  } catch (reason) {
    throw new CommandError(cmd, toMessage(reason))
  }
}

/** The read of a document handed at start that the early bootstrap began, taken once; else null. */
export function takeEarlyDocumentRead(path: string): Promise<string> | null {
  const reads = typeof window === 'undefined' ? undefined : (window as unknown as Record<string, unknown>)[EARLY_DOCUMENT_READS_SLOT]
  if (!(reads instanceof Map)) return null
  const read: unknown = reads.get(path)
  reads.delete(path)
  return read instanceof Promise ? (read as Promise<string>) : null
}

/**
 * Listens to an event, taking over the listener the early bootstrap started for it (with what it
 * heard meanwhile) once; any later call, or an early listener that failed, listens anew.
 */
export async function listenStartedEarly<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const listeners = typeof window === 'undefined' ? undefined : (window as unknown as Record<string, unknown>)[EARLY_LISTENERS_SLOT]
  const early = listeners instanceof Map ? (listeners.get(event) as EarlyListener | undefined) : undefined
  if (!early) return listen(event, handler)
  ;(listeners as Map<string, EarlyListener>).delete(event)
  let unlisten: UnlistenFn
  try {
    unlisten = await early.listening
  } catch {
    return listen(event, handler)
  }
  early.take(handler as (e: ShellEvent) => void)
  return unlisten
}

/** Listens to an event of the core or the shell; resolves to the function that stops listening. */
export async function listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const b = bridge()
  if (!b) throw new NotInShellError(`listen ${event}`)
  try {
    return await b.listen(event, handler as (e: ShellEvent) => void)
  } catch (reason) {
    throw new CommandError(`listen ${event}`, toMessage(reason))
  }
}

/** Sends an event to every window of the application. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  const b = bridge()
  if (!b) throw new NotInShellError(`emit ${event}`)
  try {
    await b.emit(event, payload)
  } catch (reason) {
    throw new CommandError(`emit ${event}`, toMessage(reason))
  }
}

/** Sends an event to the window with the given label. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  const b = bridge()
  if (!b) throw new NotInShellError(`emit ${event}`)
  try {
    await b.emitTo(label, event, payload)
  } catch (reason) {
    throw new CommandError(`emit ${event}`, toMessage(reason))
  }
}

/** The text of any failure, for toasts and logs. */
export function errorMessage(reason: unknown): string {
  return toMessage(reason)
}
