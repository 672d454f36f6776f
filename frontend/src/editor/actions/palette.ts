// The command palette's commands, its filter, slash words and the slash the palette removes.

import { registeredPaletteCommands, registeredSlashWords, type PaletteCommand, type PaletteEntry } from '../commands'

export type PaletteCommandId =
  | 'ai:layout:smart'
  | 'ai:layout:simple'
  | 'ai:layout:minimal'
  | 'ai:title'
  | 'ai:image'
  | 'ai:creation'
  | 'ai:config'
  | 'linguang:open'
  | 'style:theme'
  | 'style:css'
  | 'template'
  | 'file:open'

export type { PaletteCommand, PaletteEntry } from '../commands'

// The editor's own commands (from the palette the AI ones ask the docked agent, which the editor
// reaches itself); the features add theirs through ../commands, each at its rank.
export const PALETTE_COMMANDS: readonly PaletteEntry[] = [
  { id: 'ai:layout:smart', label: '智能排版', keywords: ['排版', '智能', '格式'], rank: 10, commonRank: 10 },
  { id: 'ai:layout:simple', label: '基础排版', keywords: ['排版', '基础'], rank: 20 },
  { id: 'ai:layout:minimal', label: '极简排版', keywords: ['排版', '极简'], rank: 30 },
  { id: 'ai:title', label: '标题推荐', keywords: ['标题', '推荐'], rank: 40, commonRank: 40, articleRequest: 'title' },
  { id: 'ai:image', label: 'AI 生图', keywords: ['图片', '生图'], rank: 50, commonRank: 60, articleRequest: 'image' },
  { id: 'ai:creation', label: 'AI 创作', keywords: ['创作', '写作'], rank: 60, commonRank: 20, articleRequest: 'creation' },
  { id: 'style:theme', label: '主题面板', keywords: ['主题', '样式'], rank: 80, commonRank: 30 },
  { id: 'style:css', label: 'CSS 编辑器', keywords: ['CSS', '样式'], rank: 90 },
  { id: 'file:open', label: '打开文件', keywords: ['文件', '打开'], rank: 110, commonRank: 80 },
]

const byRank = (rank: (e: PaletteEntry) => number | undefined): PaletteEntry[] =>
  [...PALETTE_COMMANDS, ...registeredPaletteCommands()]
    .filter((e) => rank(e) !== undefined)
    .sort((a, b) => rank(a)! - rank(b)!)

/** The palette's list: the editor's commands and the registered ones, by rank. */
export const paletteCommands = (): PaletteCommand[] => byRank((e) => e.rank)

/** The row of fixed buttons under an empty query (no gallery: nothing in the product opens one). */
export const commonCommands = (): PaletteCommand[] => byRank((e) => e.commonRank)

/** A command of the palette or of its common row, by id. */
export const paletteEntry = (id: string): PaletteEntry | undefined =>
  PALETTE_COMMANDS.find((c) => c.id === id) ?? registeredPaletteCommands().find((c) => c.id === id)

export const DEFAULT_SLASH_COMMANDS: Readonly<Record<string, PaletteCommandId>> = {
  znpb: 'ai:layout:smart',
  zp: 'ai:layout:smart',
  mb: 'style:theme',
}

/** The slash words a user starts with: the editor's and the registered ones. */
export const defaultSlashCommands = (): Record<string, string> => ({ ...DEFAULT_SLASH_COMMANDS, ...registeredSlashWords() })

export interface PaletteListing {
  commands: PaletteCommand[]
  showCommon: boolean
}

export function filterPalette(query: string, commands: readonly PaletteCommand[] = paletteCommands()): PaletteListing {
  const q = query.trim().toLowerCase()
  if (!q) return { commands: commands.slice(0, 8), showCommon: true }
  const hits = commands.filter((c) => c.label.toLowerCase().includes(q) || c.keywords.some((k) => k.toLowerCase().includes(q)))
  return { commands: hits.slice(0, 10), showCommon: false }
}

/** Where the typed "/" lies when the palette closes: at the remembered position, or just before it. */
export function slashToRemove(doc: string, position: number | null): number | null {
  if (position === null) return null
  if (doc[position] === '/') return position
  if (position > 0 && doc[position - 1] === '/') return position - 1
  return null
}

export interface SlashWord {
  from: number
  to: number
  word: string
}

const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u

/** A word between two slashes that ends at the caret, such as "/zp/". */
export function slashWordAt(doc: string, caret: number): SlashWord | null {
  if (caret < 2 || doc[caret - 1] !== '/') return null
  let start = caret - 2
  while (start >= 0 && LETTER_OR_DIGIT.test(doc[start]!)) start--
  if (start < 0 || doc[start] !== '/') return null
  const word = doc.slice(start + 1, caret - 1).trim().toLowerCase()
  if (!/^[a-z0-9]+$/.test(word)) return null
  return { from: start, to: caret, word }
}

export type SlashTarget = { kind: 'command'; id: string } | { kind: 'theme'; id: string }

export interface SlashMaps {
  commands: Readonly<Record<string, string>>
  themes: Readonly<Record<string, string>>
  builtinThemes: readonly string[]
}

const isPaletteCommand = (id: string): boolean => paletteEntry(id) !== undefined

/** What a slash word means: a mapped command, a mapped theme, or "w" and a theme number. */
export function resolveSlashWord(word: string, maps: SlashMaps): SlashTarget | null {
  const command = maps.commands[word]
  if (command && isPaletteCommand(command)) return { kind: 'command', id: command }
  // A theme that is not built in (a stale mapping, "w999") is no match rather than a broken style.
  const theme = maps.themes[word]?.toLowerCase()
  if (theme && maps.builtinThemes.includes(theme)) return { kind: 'theme', id: theme }
  const numbered = /^w(\d{1,3})$/.exec(word)
  if (numbered) {
    const id = `w${numbered[1]!.padStart(3, '0')}`
    if (maps.builtinThemes.includes(id)) return { kind: 'theme', id }
  }
  return null
}

/** Map keys as they are stored: trimmed and lower-cased. */
export function slashKey(word: string): string {
  return word.trim().toLowerCase()
}
