// The command palette's commands, its filter, slash words and the slash the palette removes.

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

export interface PaletteCommand {
  id: PaletteCommandId
  label: string
  keywords: string[]
}

export const PALETTE_COMMANDS: readonly PaletteCommand[] = [
  { id: 'ai:layout:smart', label: '智能排版', keywords: ['排版', '智能', '格式'] },
  { id: 'ai:layout:simple', label: '基础排版', keywords: ['排版', '基础'] },
  { id: 'ai:layout:minimal', label: '极简排版', keywords: ['排版', '极简'] },
  { id: 'ai:title', label: '标题推荐', keywords: ['标题', '推荐'] },
  { id: 'ai:image', label: 'AI 生图', keywords: ['图片', '生图'] },
  { id: 'ai:creation', label: 'AI 创作', keywords: ['创作', '写作'] },
  { id: 'linguang:open', label: '打开灵光', keywords: ['灵光', '日记', '反思'] },
  { id: 'style:theme', label: '主题面板', keywords: ['主题', '样式'] },
  { id: 'style:css', label: 'CSS 编辑器', keywords: ['CSS', '样式'] },
  { id: 'template', label: '模板管理', keywords: ['模板'] },
  { id: 'file:open', label: '打开文件', keywords: ['文件', '打开'] },
]

/** The row of fixed buttons under an empty query (no gallery: nothing in the product opens one). */
export const COMMON_COMMANDS: readonly { id: PaletteCommandId; label: string }[] = [
  { id: 'ai:layout:smart', label: '智能排版' },
  { id: 'ai:creation', label: 'AI 创作' },
  { id: 'style:theme', label: '主题面板' },
  { id: 'ai:title', label: '标题推荐' },
  { id: 'template', label: '模板管理' },
  { id: 'ai:image', label: 'AI 生图' },
  { id: 'ai:config', label: 'AI 配置' },
  { id: 'file:open', label: '打开文件' },
]

export const DEFAULT_SLASH_COMMANDS: Readonly<Record<string, PaletteCommandId>> = {
  znpb: 'ai:layout:smart',
  zp: 'ai:layout:smart',
  mb: 'style:theme',
  lg: 'linguang:open',
}

export interface PaletteListing {
  commands: PaletteCommand[]
  showCommon: boolean
}

export function filterPalette(query: string, commands: readonly PaletteCommand[] = PALETTE_COMMANDS): PaletteListing {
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

export type SlashTarget = { kind: 'command'; id: PaletteCommandId } | { kind: 'theme'; id: string }

export interface SlashMaps {
  commands: Readonly<Record<string, string>>
  themes: Readonly<Record<string, string>>
  builtinThemes: readonly string[]
}

const isPaletteCommand = (id: string): id is PaletteCommandId =>
  PALETTE_COMMANDS.some((c) => c.id === id) || COMMON_COMMANDS.some((c) => c.id === id)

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
