// What each id of the native menu bar means in the page.

import type { FormatCommand } from './formatting'

export type WindowOperation = 'fill' | 'center' | 'move-resize' | 'fullscreen-tile'

export type MenuAction =
  | { kind: 'file'; op: 'new' | 'open' | 'save' | 'save-as' | 'export-pdf' | 'share' }
  | { kind: 'format'; command: FormatCommand }
  | { kind: 'theme'; id: string }
  | { kind: 'event'; name: 'copy-wechat' | 'open-settings' | 'open-about' | 'open-fund' }
  | { kind: 'link'; page: HelpPage }
  | { kind: 'window'; op: WindowOperation }

const FIXED: Record<string, MenuAction> = {
  preferences: { kind: 'event', name: 'open-settings' },
  file_new: { kind: 'file', op: 'new' },
  file_open: { kind: 'file', op: 'open' },
  file_save: { kind: 'file', op: 'save' },
  file_save_as: { kind: 'file', op: 'save-as' },
  file_share_system: { kind: 'file', op: 'share' },
  file_export_pdf: { kind: 'file', op: 'export-pdf' },
  edit_copy_html: { kind: 'event', name: 'copy-wechat' },
  format_bold: { kind: 'format', command: 'bold' },
  format_italic: { kind: 'format', command: 'italic' },
  format_underline: { kind: 'format', command: 'underline' },
  format_strikethrough: { kind: 'format', command: 'strikethrough' },
  format_code: { kind: 'format', command: 'code' },
  format_inline_math: { kind: 'format', command: 'math' },
  format_quote: { kind: 'format', command: 'quote' },
  format_ordered_list: { kind: 'format', command: 'orderedList' },
  format_unordered_list: { kind: 'format', command: 'unorderedList' },
  format_codeblock: { kind: 'format', command: 'codeBlock' },
  format_math_block: { kind: 'format', command: 'mathBlock' },
  format_hr: { kind: 'format', command: 'rule' },
  format_link: { kind: 'format', command: 'link' },
  format_table: { kind: 'format', command: 'table' },
  format_image: { kind: 'format', command: 'image' },
  window_fill: { kind: 'window', op: 'fill' },
  window_center: { kind: 'window', op: 'center' },
  window_move_resize: { kind: 'window', op: 'move-resize' },
  window_fullscreen_tile: { kind: 'window', op: 'fullscreen-tile' },
  help_docs: { kind: 'link', page: 'docs' },
  help_official_site: { kind: 'link', page: 'site' },
  help_feedback: { kind: 'link', page: 'feedback' },
  help_about: { kind: 'event', name: 'open-about' },
  help_fund: { kind: 'event', name: 'open-fund' },
}

/** The action of a menu id, or null for an id the page does not know. */
export function menuAction(id: unknown, builtinThemes: readonly string[]): MenuAction | null {
  if (typeof id !== 'string') return null
  if (Object.hasOwn(FIXED, id)) return FIXED[id]!
  const heading = /^format_heading_([1-6])$/.exec(id)
  if (heading) return { kind: 'format', command: `heading${Number(heading[1]) as 1 | 2 | 3 | 4 | 5 | 6}` }
  if (id.startsWith('theme_') && builtinThemes.includes(id.slice('theme_'.length))) return { kind: 'theme', id: id.slice('theme_'.length) }
  return null
}

export type HelpPage = 'docs' | 'site' | 'feedback'

export const HELP_PAGE_LABELS: Readonly<Record<HelpPage, string>> = { docs: '使用文档', site: '官方网站', feedback: '反馈' }

/**
 * The product pages behind the help menu and the sidebar's help panel. They belong to the
 * deployment and are set when the page is built (VITE_CALDORA_DOCS_URL, VITE_CALDORA_SITE_URL,
 * VITE_CALDORA_FEEDBACK_URL); the help panel shows each address beside its entry.
 */
export const HELP_PAGES: Readonly<Record<HelpPage, string>> = {
  docs: String(import.meta.env.VITE_CALDORA_DOCS_URL ?? ''),
  site: String(import.meta.env.VITE_CALDORA_SITE_URL ?? ''),
  feedback: String(import.meta.env.VITE_CALDORA_FEEDBACK_URL ?? ''),
}

/** The address of a help page; only web addresses are opened, anything else counts as not set. */
export function helpPageUrl(page: HelpPage, pages: Readonly<Record<HelpPage, string>> = HELP_PAGES): string | null {
  const value = pages[page].trim()
  try {
    const url = new URL(value)
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null
  } catch {
    return null
  }
}

/** The logical size the "移动与调整大小" item gives the window. */
export const MOVE_RESIZE_SIZE = { width: 1400, height: 900 } as const
