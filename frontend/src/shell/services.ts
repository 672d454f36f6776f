// Typed calls of the core and of the shell's built-in services that the page frame uses.

import { core } from './coreCommands'
import { invoke, invokeStartedEarly, isInShell, listen, emit, windowLabel, type UnlistenFn } from './ipc'
import { maskSecretText } from './secretText'
import type { CredentialBackend } from './storage/credentials'

export type LogLevel = 'info' | 'warn' | 'error' | 'debug' | 'trace'

/** Writes one line to the application's log file (warnings and errors are kept). */
export function frontendLog(level: LogLevel, message: string): Promise<null> {
  return core.frontendLog({ level, message: maskSecretText(message) })
}

/** The system's credential store, reached through the shell. */
export const shellCredentials: CredentialBackend = {
  async get(key) {
    const v = await invoke<unknown>('plugin:credentials|get', { key })
    return typeof v === 'string' ? v : null
  },
  async getAll() {
    // Started by the early bootstrap on the page's first read.
    const all = await invokeStartedEarly<unknown>('plugin:credentials|get_all')
    if (!all || typeof all !== 'object' || Array.isArray(all)) throw new Error('读取凭据失败: unexpected answer')
    return all as Record<string, string>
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

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface MessageOptions {
  title?: string
  kind?: 'info' | 'warning' | 'error'
  okLabel?: string
  cancelLabel?: string
}

export interface OpenDialogOptions {
  title?: string
  defaultPath?: string
  filters?: DialogFilter[]
  directory?: boolean
  multiple?: boolean
}

export interface SaveDialogOptions {
  title?: string
  defaultPath?: string
  filters?: DialogFilter[]
}

/** Native dialogs of the shell. A cancelled file dialog answers null. */
export const dialog = {
  message: (message: string, options: MessageOptions = {}) =>
    invoke<null>('plugin:dialog|message', { options: { ...options, message } }),
  ask: (message: string, options: MessageOptions = {}) =>
    invoke<boolean>('plugin:dialog|ask', { options: { ...options, message } }),
  confirm: (message: string, options: MessageOptions = {}) =>
    invoke<boolean>('plugin:dialog|confirm', { options: { ...options, message } }),
  open: (options: OpenDialogOptions = {}) => invoke<string | string[] | null>('plugin:dialog|open', { options }),
  save: (options: SaveDialogOptions = {}) => invoke<string | null>('plugin:dialog|save', { options }),
}

/**
 * The system clipboard; HTML goes together with its plain-text form. Page script has no clipboard
 * of its own in the shell (the shell keeps it from every page), so every copy and read goes here.
 */
export const clipboard = {
  readText: () => invoke<string>('plugin:clipboard-manager|read_text'),
  /** The image on the clipboard as PNG bytes; fails when there is none. */
  readImagePng: () => invoke<number[] | Uint8Array>('plugin:clipboard-manager|read_image_png'),
  writeText: (text: string) => invoke<null>('plugin:clipboard-manager|write_text', { text }),
  writeHtml: (html: string, altText?: string) =>
    invoke<null>('plugin:clipboard-manager|write_html', altText === undefined ? { html } : { html, altText }),
  /** A picture (PNG, or another format the shell decodes) as an image on the clipboard. */
  writeImagePng: (bytes: Uint8Array) => invoke<null>('plugin:clipboard-manager|write_image_png', { bytes }),
}

/** Links and files handed to the system's own handlers. */
export const opener = {
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
  /** A PDF document by its absolute path, in the desktop's viewer (no other kind of file). */
  openPath: (path: string) => invoke<null>('plugin:opener|open_path', { path }),
  revealItemInDir: (path: string) => invoke<null>('plugin:opener|reveal_item_in_dir', { path }),
}

/** The machine's fonts as the page's engine sees them. */
export const fonts = {
  /** Of the family names, those the engine draws with here (installed, or strongly stood in for). */
  usableFamilies: (families: string[]) => invoke<string[]>('plugin:fonts|usable_families', { families }),
}

/** The calling window. */
export const currentWindow = {
  close: () => invoke<null>('plugin:window|close'),
  /** Answers a close request without closing: "asking" while the writer is asked, "stay" to stay open. */
  answerCloseRequest: (answer: 'asking' | 'stay') => invoke<null>('plugin:window|answer_close_request', { answer }),
  startDragging: () => invoke<null>('plugin:window|start_dragging'),
  maximize: () => invoke<null>('plugin:window|maximize'),
  center: () => invoke<null>('plugin:window|center'),
  /** Size in logical pixels. */
  setSize: (value: { width: number; height: number }) => invoke<null>('plugin:window|set_size', { value }),
  setSimpleFullscreen: (value: boolean) => invoke<null>('plugin:window|set_simple_fullscreen', { value }),
}

export interface WebviewWindowOptions {
  label: string
  url: string
  title?: string
  width?: number
  height?: number
  center?: boolean
  resizable?: boolean
  backgroundColor?: string
  transparent?: boolean
  shadow?: boolean
  decorations?: boolean
  titleBarStyle?: 'visible' | 'transparent' | 'overlay'
  hiddenTitle?: boolean
  trafficLightPosition?: { x: number; y: number }
  focus?: boolean
}

/** New windows of the application and printing of the page. */
export const webview = {
  createWindow: (options: WebviewWindowOptions) => invoke<null>('plugin:webview|create_webview_window', { options }),
  /** Opens the print dialog; answers when it closes. */
  print: () => invoke<null>('plugin:webview|print'),
}

export interface UpdateCheckAnswer {
  rid: number
  version?: string
  body?: string | null
  date?: string | null
}

/** The update service. The shell adds its access key and the endpoint's placeholders. */
export const updates = {
  check: (timeout: number) => invoke<UpdateCheckAnswer | null>('plugin:updater|check', { timeout }),
  /** Progress goes out as events on the channel `onEvent`. */
  downloadAndInstall: (rid: number, onEvent: string) => invoke<null>('plugin:updater|download_and_install', { rid, onEvent }),
  restartApp: () => invoke<null>('plugin:process|restart'),
}

/** The running application's version, e.g. "5.0.1". */
export function appVersion(): Promise<string> {
  return invoke<string>('plugin:app|version')
}

export { emit, invoke, isInShell, listen, windowLabel, type UnlistenFn }
