// The rules of the user's slash words: a code of letters and digits mapped to a function of the
// palette or to a built-in theme; one code never does both.

import type { PaletteCommandId } from '../../editor/actions/palette'

export const QUICK_COMMAND_FUNCTIONS: readonly { id: PaletteCommandId; label: string }[] = [
  { id: 'ai:layout:smart', label: '智能排版' },
  { id: 'ai:layout:simple', label: '基础排版' },
  { id: 'ai:layout:minimal', label: '极简排版' },
  { id: 'ai:title', label: '标题推荐' },
  { id: 'ai:image', label: 'AI 生图' },
  { id: 'ai:creation', label: 'AI 创作' },
  { id: 'linguang:open', label: '打开灵光' },
  { id: 'style:theme', label: '主题面板' },
  { id: 'style:css', label: 'CSS 编辑器' },
  { id: 'template', label: '模板管理' },
  { id: 'file:open', label: '打开文件' },
]

export const CODE_TAKEN_BY_FUNCTION = '该编码已用于功能指令，请换一个'

/** The stored form of a typed code, or null when it is not letters and digits only. */
export function normalizeCode(typed: string): string | null {
  const code = typed.trim().toLowerCase()
  return /^[a-z0-9]+$/.test(code) ? code : null
}

export type AddResult = { ok: true; code: string } | { ok: false; message?: string }

export function checkFunctionCode(typed: string, functionId: string): AddResult {
  const code = normalizeCode(typed)
  if (!code || !QUICK_COMMAND_FUNCTIONS.some((f) => f.id === functionId)) return { ok: false }
  return { ok: true, code }
}

export function checkThemeCode(typed: string, themeId: string, themeIds: readonly string[], commandMap: Readonly<Record<string, string>>): AddResult {
  const code = normalizeCode(typed)
  if (!code || !themeIds.includes(themeId)) return { ok: false }
  if (Object.hasOwn(commandMap, code)) return { ok: false, message: CODE_TAKEN_BY_FUNCTION }
  return { ok: true, code }
}

export function functionLabel(id: string): string {
  return QUICK_COMMAND_FUNCTIONS.find((f) => f.id === id)?.label ?? id
}
