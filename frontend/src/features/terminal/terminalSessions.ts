// The tabs of the embedded terminal: one shell session of the core per tab. What a tab's widget
// reads from the keyboard goes to that tab's session only, and output is routed by session id.
// A closed tab, and every tab when the panel goes away, kills its shell.

import type { Terminal } from '@xterm/xterm'
import { reactive, ref } from 'vue'
import { core } from '../../shell/coreCommands'
import { errorMessage, listen, type UnlistenFn } from '../../shell/ipc'
import { sessionName, terminalOptions, palette } from './terminalLook'

export interface TerminalTab {
  id: string
  name: string
  cwd: string
  starting: boolean
}

export interface TerminalSessionsOptions {
  /** The widget of a new tab (xterm outside tests). */
  makeTerminal: (options: ReturnType<typeof terminalOptions>) => Terminal
  /** Where a tab's widget goes, once the view has rendered its element. */
  hostOf: (id: string) => HTMLElement | null
  /** Waits until the view has rendered the latest tabs. */
  rendered: () => Promise<void>
  workingDirectory: () => Promise<string>
  isDark: () => boolean
  /** The last tab was closed. */
  onEmpty: () => void
  frame?: (run: () => void) => void
}

interface Widget {
  terminal: Terminal
  host: HTMLElement | null
}

const SCROLLBAR_ALLOWANCE = 14
let counter = 0

/** Columns and rows that fill the host, from the widget's cell size; null before it has rendered. */
function fittedSize(terminal: Terminal, host: HTMLElement): { cols: number; rows: number } | null {
  const cell = (terminal as unknown as { _core?: { _renderService?: { dimensions?: { css?: { cell?: { width: number; height: number } } } } } })
    ._core?._renderService?.dimensions?.css?.cell
  const rect = host.getBoundingClientRect()
  if (!cell?.width || !cell.height || rect.width <= 0 || rect.height <= 0) return null
  return {
    cols: Math.max(2, Math.floor((rect.width - SCROLLBAR_ALLOWANCE) / cell.width)),
    rows: Math.max(1, Math.floor(rect.height / cell.height)),
  }
}

export function createTerminalSessions(options: TerminalSessionsOptions) {
  const tabs = reactive<TerminalTab[]>([])
  const current = ref<string | null>(null)
  const widgets = new Map<string, Widget>()
  const frame = options.frame ?? ((run: () => void) => void requestAnimationFrame(run))
  let unlistenOutput: UnlistenFn | null = null
  let subscribing: Promise<void> | null = null
  let resizeQueued = false
  let disposed = false

  function subscribe(): Promise<void> {
    subscribing ??= listen<{ sessionId?: unknown; data?: unknown }>('terminal-output', (event) => {
      const { sessionId, data } = event.payload ?? {}
      if (typeof sessionId !== 'string' || typeof data !== 'string') return
      widgets.get(sessionId)?.terminal.write(data)
    }).then((stop) => {
      if (disposed) stop()
      else unlistenOutput = stop
    })
    return subscribing
  }

  function fit(id: string): { cols: number; rows: number } | null {
    const widget = widgets.get(id)
    if (!widget?.host) return null
    const size = fittedSize(widget.terminal, widget.host)
    if (size && (size.cols !== widget.terminal.cols || size.rows !== widget.terminal.rows)) {
      widget.terminal.resize(size.cols, size.rows)
    }
    return size
  }

  /** Refits the current tab and tells its session, once per animation frame at most. */
  function refit(): void {
    if (resizeQueued) return
    resizeQueued = true
    frame(() => {
      resizeQueued = false
      const id = current.value
      const widget = id ? widgets.get(id) : undefined
      if (!id || !widget) return
      fit(id)
      core.terminalResize({ sessionId: id, cols: widget.terminal.cols, rows: widget.terminal.rows }).catch(() => {})
    })
  }

  async function create(): Promise<string> {
    await subscribe()
    const cwd = await options.workingDirectory()
    const id = `terminal-${Date.now()}-${++counter}`
    tabs.push({ id, name: sessionName(cwd, tabs.length), cwd, starting: true })
    current.value = id
    await options.rendered()
    if (disposed || !tabs.some((t) => t.id === id)) return id
    const terminal = options.makeTerminal(terminalOptions(options.isDark()))
    const host = options.hostOf(id)
    widgets.set(id, { terminal, host })
    if (host) terminal.open(host)
    const size = fit(id)
    terminal.onData((data) => {
      core.terminalWrite({ sessionId: id, data }).catch((error) => console.warn('[Terminal] write failed:', errorMessage(error)))
    })
    try {
      await core.terminalCreate({ sessionId: id, cwd, cols: size?.cols ?? 80, rows: size?.rows ?? 18 })
    } catch (error) {
      terminal.write(`\r\n启动终端失败：${errorMessage(error)}`)
    }
    const tab = tabs.find((t) => t.id === id)
    if (tab) tab.starting = false
    // Closed while it started: the session must not outlive its tab.
    if (!widgets.has(id)) {
      core.terminalKill({ sessionId: id }).catch(() => {})
      return id
    }
    fit(id)
    refit()
    terminal.focus()
    return id
  }

  /** Opening the panel starts the first session, or fits the one it has. */
  async function open(): Promise<void> {
    if (tabs.length === 0) await create()
    else refit()
  }

  function select(id: string): void {
    if (!widgets.has(id) && !tabs.some((t) => t.id === id)) return
    current.value = id
    refit()
    widgets.get(id)?.terminal.focus()
  }

  function end(id: string): void {
    const widget = widgets.get(id)
    widgets.delete(id)
    widget?.terminal.dispose()
    core.terminalKill({ sessionId: id }).catch(() => {})
  }

  function close(id: string): void {
    const index = tabs.findIndex((t) => t.id === id)
    if (index < 0) return
    end(id)
    tabs.splice(index, 1)
    if (tabs.length === 0) {
      current.value = null
      options.onEmpty()
      return
    }
    if (current.value === id) current.value = tabs[Math.max(0, index - 1)]!.id
    refit()
  }

  function applyPalette(dark: boolean): void {
    for (const { terminal } of widgets.values()) terminal.options.theme = palette(dark)
  }

  /** Every widget and every shell goes; for leaving the page or closing the panel. */
  function disposeAll(): void {
    disposed = true
    for (const id of [...widgets.keys()]) end(id)
    tabs.splice(0)
    current.value = null
    unlistenOutput?.()
    unlistenOutput = null
  }

  return { tabs, current, open, create, select, close, refit, applyPalette, disposeAll }
}

export type TerminalSessions = ReturnType<typeof createTerminalSessions>
