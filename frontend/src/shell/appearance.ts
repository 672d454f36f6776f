// Appearance settings of the editor applied as CSS variables on the html element.

export const PRIMARY_COLOR_OVERRIDES = [
  '--primary',
  '--primary-foreground',
  '--ring',
  '--highlight-color',
  '--cq-theme-surface',
  '--cq-theme-border',
  '--cq-theme-surface-dark',
  '--cq-theme-border-dark',
] as const

// The sans-serif stack of the article fonts; the editor uses it until another is chosen.
export const DEFAULT_EDITOR_FONT_FAMILY =
  '-apple-system-font,BlinkMacSystemFont, Helvetica Neue, PingFang SC, Hiragino Sans GB , Microsoft YaHei UI , Microsoft YaHei ,Arial,sans-serif'
export const DEFAULT_EDITOR_FONT_SIZE = '14px'
/** The face of code in the Markdown editor, and the root variable that carries it for this machine. */
export const CODE_FONT = 'Menlo, Monaco, "SF Mono", "Cascadia Code", "Courier New", monospace'
export const CODE_FONT_VAR = '--cq-code-font-family'

/** The editor fonts the settings offer (any other value shows there as "自定义"). */
export const EDITOR_FONT_FAMILY_OPTIONS: ReadonlyArray<{ label: string; value: string }> = [
  { label: '无衬线', value: DEFAULT_EDITOR_FONT_FAMILY },
  { label: '衬线', value: 'Georgia, "Songti SC", "Noto Serif CJK SC", serif' },
  { label: '等宽', value: '"SF Mono", Menlo, "DejaVu Sans Mono", monospace' },
]

export interface EditorAppearance {
  fontFamily: string
  fontSize: string
  caretColor: string
}

export function editorFontSize(value: string): string {
  const v = (value ?? '').trim()
  if (v === '') return '16px'
  return /^\d+(\.\d+)?$/.test(v) ? `${v}px` : v
}

function hexChannels(hex: string): [number, number, number] | null {
  const m = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(hex)
  if (!m) return null
  let digits = m[1]!
  if (digits.length <= 4) digits = [...digits].map((d) => d + d).join('')
  return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16)) as [number, number, number]
}

/** The caret variables for a setting: null removes all three. */
export function caretVariables(value: string): { color: string; glow?: string; tail?: string } | null {
  const v = (value ?? '').trim()
  if (v === '' || v.toLowerCase() === 'auto') return null
  const rgb = hexChannels(v)
  if (!rgb) return { color: v }
  const [r, g, b] = rgb
  return {
    color: `rgb(${r}, ${g}, ${b})`,
    glow: `rgba(${r}, ${g}, ${b}, 0.35)`,
    tail: `rgba(${r}, ${g}, ${b}, 0.18)`,
  }
}

export function applyEditorAppearance(root: HTMLElement, appearance: EditorAppearance): void {
  const style = root.style
  const family = (appearance.fontFamily ?? '').trim()
  if (family) style.setProperty('--cq-editor-font-family', family)
  else style.removeProperty('--cq-editor-font-family')
  style.setProperty('--cq-editor-font-size', editorFontSize(appearance.fontSize))

  const caret = caretVariables(appearance.caretColor)
  for (const name of ['--cq-editor-caret-color', '--cq-editor-caret-glow', '--cq-editor-caret-tail']) {
    style.removeProperty(name)
  }
  if (caret) {
    style.setProperty('--cq-editor-caret-color', caret.color)
    if (caret.glow) style.setProperty('--cq-editor-caret-glow', caret.glow)
    if (caret.tail) style.setProperty('--cq-editor-caret-tail', caret.tail)
  }
}

export function clearPrimaryColorOverrides(root: HTMLElement): void {
  for (const name of PRIMARY_COLOR_OVERRIDES) root.style.removeProperty(name)
}
