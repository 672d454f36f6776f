// The page's window-level shortcut table and the matching of key events against it.

import { registeredShortcuts, type Shortcut } from '../commands'

export type SidebarAction =
  | 'toggleContent'
  | 'file:new'
  | 'file:open'
  | 'file:save'
  | 'file:saveAs'
  | 'panel:import-export'
  | 'git'
  | 'ai:layout:smart'
  | 'ai:layout:simple'
  | 'ai:layout:minimal'
  | 'ai:title'
  | 'ai:config'
  | 'ai:image'
  | 'ai:creation'
  | 'command:palette'
  | 'linguang:open'
  | 'style:theme'
  | 'style:css'
  | 'style:dark'
  | 'style:preview'
  | 'copy:wechat'
  | 'copy:md'
  | 'copy:html'
  | 'copy:html-no-style'
  | 'copy:html-with-style'
  | 'image-config'
  | 'tools'
  | 'template'
  | 'update'
  | 'wechat:push'
  | 'help'

export type { Shortcut } from '../commands'

const entry = (id: string, key: string, shift: boolean, action: SidebarAction): Shortcut => ({ id, key, shift, action })

// The editor's own bindings; the features bind theirs through ../commands.
export const SHORTCUTS: readonly Shortcut[] = [
  entry('content', '1', true, 'toggleContent'),
  entry('file-new', 'n', false, 'file:new'),
  entry('file-open', 'o', false, 'file:open'),
  entry('file-save', 's', false, 'file:save'),
  entry('file-save-as', 's', true, 'file:saveAs'),
  entry('import-export', 'i', true, 'panel:import-export'),
  entry('image-config', 'u', true, 'image-config'),
  entry('ai-creation', 'a', true, 'ai:creation'),
  entry('ai-layout-smart', 'f', true, 'ai:layout:smart'),
  entry('ai-layout-simple', '2', true, 'ai:layout:simple'),
  entry('ai-layout-minimal', '3', true, 'ai:layout:minimal'),
  entry('css-editor', 'e', true, 'style:css'),
  entry('dark-mode', 'd', true, 'style:dark'),
  entry('copy-md', 'k', true, 'copy:md'),
  entry('copy-html', 'x', true, 'copy:html'),
  entry('copy-html-no-style', 'n', true, 'copy:html-no-style'),
  entry('copy-html-with-style', 'w', true, 'copy:html-with-style'),
  entry('update', 'r', true, 'update'),
  entry('theme-panel', 't', true, 'style:theme'),
  entry('preview-mode', 'v', true, 'style:preview'),
  entry('copy-wechat', 'c', true, 'copy:wechat'),
  entry('help', 'h', true, 'help'),
]

/** Every binding of the page: the editor's and the registered ones. */
export const allShortcuts = (): Shortcut[] => [...SHORTCUTS, ...registeredShortcuts()]

/** Shown beside the palette entry; it has no binding of its own. */
export const PALETTE_SHORTCUT: Shortcut = entry('command-palette', '/', true, 'command:palette')

export function isMacAgent(userAgent: string): boolean {
  return /mac/i.test(userAgent)
}

export interface KeyInput {
  key: string
  code: string
  ctrlKey: boolean
  metaKey: boolean
  shiftKey: boolean
  altKey: boolean
}

// With Shift a digit key produces "!", "@" or another layout's character, so digits are read from the
// physical key; letters come from the produced character so that other layouts keep their letters.
function keyOf(event: KeyInput): string {
  const digit = /^Digit(\d)$/.exec(event.code)
  if (digit) return digit[1]!
  return event.key.length === 1 ? event.key.toLowerCase() : event.key
}

/** The table entry a key event means, if any. */
export function matchShortcut(event: KeyInput, isMac: boolean, table: readonly Shortcut[] = allShortcuts()): Shortcut | null {
  const primary = isMac ? event.metaKey : event.ctrlKey
  const other = isMac ? event.ctrlKey : event.metaKey
  if (!primary || other || event.altKey) return null
  const key = keyOf(event)
  return table.find((s) => s.key === key && s.shift === event.shiftKey) ?? null
}

/** The label of a shortcut, its key symbols joined: "⌘⇧S" on macOS, "CtrlShiftS" elsewhere. */
/** macOS writes its key symbols side by side (⌘⇧S); elsewhere key names are joined with "+" (Ctrl+Shift+S). */
export function shortcutLabel(shortcut: Pick<Shortcut, 'key' | 'shift'>, isMac: boolean): string {
  const key = shortcut.key.toUpperCase()
  if (isMac) return `⌘${shortcut.shift ? '⇧' : ''}${key}`
  return ['Ctrl', ...(shortcut.shift ? ['Shift'] : []), key].join('+')
}

export function shortcutFor(action: SidebarAction): Shortcut | undefined {
  return allShortcuts().find((s) => s.action === action)
}

export interface KeyTarget {
  tagName?: string
  type?: string
  isContentEditable?: boolean
  closest?: (selector: string) => unknown
}

// Inputs that take no typed text: with one of them focused the page's shortcuts still work.
const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image'])

/** Text fields keep their keys; inside the Markdown editor the page's shortcuts still work. */
export function shortcutsSkipped(target: KeyTarget | null): boolean {
  if (!target) return false
  const tag = (target.tagName ?? '').toUpperCase()
  if (tag === 'INPUT') return !NON_TEXT_INPUTS.has((target.type ?? '').toLowerCase())
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true
  if (target.isContentEditable) return !target.closest?.('.cm-editor')
  return false
}
