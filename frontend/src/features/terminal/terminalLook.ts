// How the embedded terminal looks: its palettes, font and the height rule of the panel.

import type { ITerminalOptions, ITheme } from '@xterm/xterm'

export const DARK_PALETTE: ITheme = {
  background: '#141414', foreground: '#d4d4d4', cursor: '#f5f5f5', selectionBackground: '#3f3f46',
  black: '#18181b', red: '#ef4444', green: '#a3a3a3', yellow: '#d4d4d8', blue: '#93c5fd', magenta: '#d8b4fe',
  cyan: '#67e8f9', white: '#f4f4f5', brightBlack: '#71717a', brightRed: '#f87171', brightGreen: '#d4d4d8',
  brightYellow: '#fafafa', brightBlue: '#bfdbfe', brightMagenta: '#e9d5ff', brightCyan: '#a5f3fc', brightWhite: '#ffffff',
}

export const LIGHT_PALETTE: ITheme = {
  background: '#ffffff', foreground: '#242424', cursor: '#111111', selectionBackground: '#d4d4d8',
  black: '#18181b', red: '#dc2626', green: '#525252', yellow: '#854d0e', blue: '#2563eb', magenta: '#9333ea',
  cyan: '#0891b2', white: '#f4f4f5', brightBlack: '#71717a', brightRed: '#ef4444', brightGreen: '#737373',
  brightYellow: '#a16207', brightBlue: '#3b82f6', brightMagenta: '#a855f7', brightCyan: '#06b6d4', brightWhite: '#ffffff',
}

export const palette = (dark: boolean): ITheme => (dark ? DARK_PALETTE : LIGHT_PALETTE)

export function terminalOptions(dark: boolean): ITerminalOptions {
  return {
    allowTransparency: true,
    convertEol: true,
    cursorBlink: true,
    cursorStyle: 'bar',
    fontFamily: 'Menlo, Monaco, "SF Mono", "Cascadia Code", "Courier New", monospace',
    fontSize: 12,
    lineHeight: 1.35,
    scrollback: 8000,
    theme: palette(dark),
  }
}

export const DEFAULT_PANEL_HEIGHT = 260
const MIN_PANEL_HEIGHT = 180

/** The panel's height after dragging its top edge up by `rise` pixels (down when negative). */
export function draggedHeight(start: number, rise: number, windowHeight: number): number {
  const max = Math.max(220, windowHeight * 0.72)
  return Math.round(Math.min(max, Math.max(MIN_PANEL_HEIGHT, start + rise)))
}

/** The name of a new tab: the folder's last segment for the first, then "终端 2", "终端 3"… */
export function sessionName(cwd: string, existing: number): string {
  if (existing > 0) return `终端 ${existing + 1}`
  return cwd.split(/[\\/]/).filter(Boolean).pop() || '终端'
}
