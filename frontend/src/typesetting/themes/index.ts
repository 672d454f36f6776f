import w001 from './w001'

export interface BuiltinTheme {
  id: string
  name: string
  description: string
  css: string
}

export const BUILTIN_THEMES: readonly BuiltinTheme[] = [
  { id: 'w001', name: '玉兰', description: '经典主题', css: w001 },
]

export const BUILTIN_THEME_IDS: readonly string[] = BUILTIN_THEMES.map((t) => t.id)

export function builtinThemeCss(id: string): string | undefined {
  return BUILTIN_THEMES.find((t) => t.id === id)?.css
}

export function isBuiltinThemeId(id: string): boolean {
  return BUILTIN_THEME_IDS.includes(id)
}
