import { themeSheet } from '../services/themeSheet'
import { builtinThemeCss } from './themes'
import { matchingBrace } from './cssScan'
import { stripCssImports } from './cssImports'
import { confineStyleSheet } from '../services/articleStyles'

export interface ThemeVariables {
  primaryColor: string
  fontFamily: string
  fontSize: string
  paragraphLineHeight?: string
  paragraphLetterSpacing?: string
  unorderedListStyle?: string
  /** "left", "center", "right", or empty to follow the theme. */
  headingAlign?: string
  isUseIndent?: boolean
  isUseJustify?: boolean
}

export interface ThemeStyleRequest {
  themeName: string
  customCSS?: string | null
  mode: 'builtin' | 'custom'
  variables: ThemeVariables
}

export const DEFAULT_SCOPE = '#output'

/** "r, g, b" for a hex or rgb()/rgba() colour; null for anything else. */
export function primaryRgb(color: string): string | null {
  const value = color.trim()
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(value)
  if (hex) {
    let digits = hex[1]
    if (digits.length === 3) digits = digits.replace(/./g, (d) => d + d)
    const parts = [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16))
    return parts.join(', ')
  }
  const rgb = /^rgba?\(([^)]*)\)$/i.exec(value)
  if (rgb) {
    const numbers = rgb[1].split(',').map((p) => p.trim())
    if (numbers.length >= 3) {
      const parts = numbers.slice(0, 3).map(Number)
      if (parts.every((n) => Number.isFinite(n)) && numbers.slice(0, 3).every((p) => p !== '')) {
        return parts.map((n) => Math.round(n)).join(', ')
      }
    }
  }
  return null
}


/** Folds "calc(a + b)" / "calc(a - b)" of two numbers in the same unit into their result. */
export function foldCalc(css: string): string {
  return css.replace(/calc\(([^()]*)\)/gi, (whole, inner: string) => {
    const parts = inner.trim().split(/\s+/)
    if (parts.length !== 3 || (parts[1] !== '+' && parts[1] !== '-')) return whole
    const a = /^(-?\d*\.?\d+)([a-z%]*)$/i.exec(parts[0])
    const b = /^(-?\d*\.?\d+)([a-z%]*)$/i.exec(parts[2])
    if (!a || !b || a[2].toLowerCase() !== b[2].toLowerCase()) return whole
    const result = parts[1] === '+' ? Number(a[1]) + Number(b[1]) : Number(a[1]) - Number(b[1])
    return `${Number(result.toFixed(6))}${a[2]}`
  })
}

const LEGACY_CLASSES: Record<string, string> = {
  blockquote_title: 'alert-title',
  blockquote_p: 'alert-content',
  code_pre: 'code-block',
  codespan: 'code-inline',
  inline_katex: 'katex-inline',
  block_katex: 'katex-block',
  markup_highlight: 'markup-highlight',
  markup_underline: 'markup-underline',
  markup_wavyline: 'markup-wavyline',
  listitem: 'listitem',
}
for (const type of ['note', 'tip', 'info', 'important', 'warning', 'caution']) {
  LEGACY_CLASSES[`blockquote_${type}`] = `markdown-alert-${type}`
  LEGACY_CLASSES[`blockquote_title_${type}`] = `alert-title-${type}`
  LEGACY_CLASSES[`blockquote_p_${type}`] = `alert-content-${type}`
}

/** Splits at commas that stand outside quotes, parentheses and brackets. */
function splitSelectors(prelude: string): string[] {
  const parts: string[] = []
  let depth = 0
  let quote = ''
  let current = ''
  for (let i = 0; i < prelude.length; i++) {
    const ch = prelude[i]
    if (quote) {
      current += ch
      if (ch === '\\') current += prelude[++i] ?? ''
      else if (ch === quote) quote = ''
      continue
    }
    if (ch === '"' || ch === "'") quote = ch
    else if (ch === '(' || ch === '[') depth++
    else if (ch === ')' || ch === ']') depth = Math.max(0, depth - 1)
    else if (ch === ',' && depth === 0) {
      parts.push(current)
      current = ''
      continue
    }
    current += ch
  }
  parts.push(current)
  return parts.map((p) => p.trim()).filter(Boolean)
}

/** Where the first compound selector ends (at the first blank or combinator outside brackets). */
function firstCompoundEnd(selector: string): number {
  let depth = 0
  for (let i = 0; i < selector.length; i++) {
    const ch = selector[i]!
    if (ch === '(' || ch === '[') depth++
    else if (ch === ')' || ch === ']') depth = Math.max(0, depth - 1)
    else if (depth === 0 && /[\s>+~]/.test(ch)) return i
  }
  return selector.length
}

function scopeSelector(selector: string, scope: string): string {
  if (selector.startsWith(scope)) return selector
  if (selector.startsWith(':root')) {
    // The root itself keeps the theme's variables; whatever lies below it is the article's.
    const end = firstCompoundEnd(selector)
    const rest = selector.slice(end).replace(/^[\s>+~]+/, '')
    return rest ? `${selector.slice(0, end)} ${scopeSelector(rest, scope)}` : selector
  }
  if (selector.startsWith('.dark ')) return `.dark ${scope} ${selector.slice(6).trim()}`
  const word = /^[^\s>+~:[]+/.exec(selector)?.[0] ?? ''
  const legacy = LEGACY_CLASSES[word]
  const rewritten = legacy ? `.${legacy}${selector.slice(word.length)}` : selector
  return `${scope} ${rewritten}`
}

/** Rewrites every rule of a theme so that it applies under `scope` only. */
export function scopeThemeCss(css: string, scope: string = DEFAULT_SCOPE): string {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '')
  let out = ''
  let pos = 0
  while (pos < text.length) {
    const open = text.indexOf('{', pos)
    if (open < 0) {
      out += text.slice(pos)
      break
    }
    const close = matchingBrace(text, open)
    if (close < 0) {
      out += text.slice(pos)
      break
    }
    const prelude = text.slice(pos, open).trim()
    const body = text.slice(open + 1, close)
    pos = close + 1
    if (!prelude) {
      out += `{${body}}\n`
    } else if (prelude.startsWith('@')) {
      if (/keyframes/i.test(prelude) || !body.includes('{')) out += `${prelude} {${body}}\n`
      else out += `${prelude} {\n${scopeThemeCss(body, scope)}}\n`
    } else {
      const selectors = splitSelectors(prelude).map((s) => scopeSelector(s, scope))
      out += `${selectors.join(',\n')} {${body}}\n`
    }
  }
  return out
}

function rootVariablesBlock(v: ThemeVariables): string {
  const lines = [
    `  --md-primary-color: ${v.primaryColor};`,
    `  --md-font-family: ${v.fontFamily};`,
    `  --md-font-size: ${v.fontSize};`,
  ]
  if (v.paragraphLineHeight) lines.push(`  --md-paragraph-line-height: ${v.paragraphLineHeight};`)
  if (v.paragraphLetterSpacing) lines.push(`  --md-paragraph-letter-spacing: ${v.paragraphLetterSpacing};`)
  return `:root {\n  /* 动态配置变量 */\n${lines.join('\n')}\n}`
}

function baseBlock(scope: string): string {
  return (
    `${scope},\n${scope} section,\n${scope} container,\n${scope} .container,\n${scope} .md-container {\n` +
    '  font-family: var(--md-font-family);\n  font-size: var(--md-font-size);\n  line-height: 1.75;\n  text-align: left;\n}\n' +
    `${scope} section > :first-child {\n  margin-top: 0 !important;\n}`
  )
}

function paragraphBlock(v: ThemeVariables, scope: string): string {
  const blocks: string[] = []
  const p: string[] = []
  if (v.isUseIndent) p.push('  text-indent: 2em;')
  if (v.isUseJustify) p.push('  text-align: justify;')
  if (p.length) blocks.push(`${scope} p {\n${p.join('\n')}\n}`)
  const spacing: string[] = []
  if (v.paragraphLineHeight) spacing.push(`  line-height: ${v.paragraphLineHeight};`)
  if (v.paragraphLetterSpacing) spacing.push(`  letter-spacing: ${v.paragraphLetterSpacing};`)
  if (spacing.length) blocks.push(`${scope} p,\n${scope} li {\n${spacing.join('\n')}\n}`)
  if (v.unorderedListStyle) blocks.push(`${scope} ul {\n  list-style-type: ${v.unorderedListStyle};\n}`)
  return blocks.join('\n')
}

const HEADING_MARGINS: Record<string, [string, string]> = {
  left: ['0', 'auto'],
  center: ['auto', 'auto'],
  right: ['auto', '0'],
}

function headingBlock(v: ThemeVariables, scope: string): string {
  const align = v.headingAlign ?? ''
  const margins = HEADING_MARGINS[align]
  if (!margins) return ''
  return (
    `${scope} h1,\n${scope} h2,\n${scope} h3 {\n` +
    `  text-align: ${align} !important;\n  margin-left: ${margins[0]} !important;\n  margin-right: ${margins[1]} !important;\n}`
  )
}

function fontBlock(scope: string): string {
  const selectors = [scope, `${scope} section`, `${scope} container`, `${scope} .md-container`, `${scope} .container`]
  return `${selectors.join(',\n')} {\n  font-family: var(--md-font-family) !important;\n  font-size: var(--md-font-size) !important;\n}`
}

function scopedVariablesBlock(v: ThemeVariables, scope: string): string {
  const lines = [
    `  --md-primary-color: ${v.primaryColor};`,
    `  --md-primary: ${v.primaryColor};`,
    `  --md-font-family: ${v.fontFamily};`,
    `  --md-font-size: ${v.fontSize};`,
  ]
  const rgb = primaryRgb(v.primaryColor)
  if (rgb) lines.push(`  --md-primary-rgb: ${rgb};`)
  if (v.paragraphLineHeight) lines.push(`  --md-paragraph-line-height: ${v.paragraphLineHeight};`)
  if (v.paragraphLetterSpacing) lines.push(`  --md-paragraph-letter-spacing: ${v.paragraphLetterSpacing};`)
  return `${scope},\n.dark ${scope} {\n${lines.join('\n')}\n}`
}

/** The theme text before scoping: w001, then the chosen theme, then the custom CSS. */
export function themeSourceCss(request: ThemeStyleRequest): string {
  // The writer's CSS may come from a shared scheme or an imported configuration: it fetches nothing.
  if (request.mode === 'custom') return request.customCSS?.trim() ? stripCssImports(request.customCSS) : ''
  const parts = [builtinThemeCss('w001') ?? '']
  if (request.themeName !== 'w001') {
    const chosen = builtinThemeCss(request.themeName)
    if (chosen) parts.push(chosen)
  }
  if (request.customCSS?.trim()) parts.push(stripCssImports(request.customCSS))
  return parts.join('\n\n')
}

/** Composes the article stylesheet: variables, base, scoped theme, settings, scoped variables. */
export function composeThemeCss(request: ThemeStyleRequest, scope: string = DEFAULT_SCOPE): string {
  const v = request.variables
  const source = themeSourceCss(request)
  const blocks = [
    rootVariablesBlock(v),
    baseBlock(scope),
    source ? scopeThemeCss(source, scope) : '',
    paragraphBlock(v, scope),
    headingBlock(v, scope),
    fontBlock(scope),
    scopedVariablesBlock(v, scope),
  ]
  return foldCalc(blocks.filter((b) => b.trim()).join('\n\n'))
}

/**
 * Puts the composed theme into the page's theme stylesheet, confined to the article as shown (its
 * text, which copy and export read, stays as composed).
 */
export const themeInjector = {
  inject: (css: string): void => {
    themeSheet.write(css)
    const sheet = themeSheet.sheet()
    if (sheet) confineStyleSheet(sheet, { rootToArticle: true })
  },
  remove: (): void => themeSheet.remove(),
  isInjected: (): boolean => themeSheet.isWritten(),
}

export const THEME_UPDATED_EVENT = 'md-theme-updated'

/** Composes and injects the article stylesheet, without telling anyone. */
export function injectThemeStyles(request: ThemeStyleRequest): void {
  themeInjector.inject(composeThemeCss(request))
}

export function applyThemeStyles(request: ThemeStyleRequest): void {
  injectThemeStyles(request)
  window.dispatchEvent(new CustomEvent(THEME_UPDATED_EVENT))
}

/** The settings block of the theme repository's preview cards. */
export function previewSettingsCss(v: ThemeVariables, scope: string): string {
  return [fontBlock(scope), headingBlock(v, scope), paragraphBlock(v, scope)].filter(Boolean).join('\n\n')
}

/** Stylesheet of one theme repository preview card. */
export function composePreviewCss(themeId: string, v: ThemeVariables): string {
  const scope = `#theme-preview-output-${themeId}`
  const source = themeSourceCss({ themeName: themeId, mode: 'builtin', variables: v })
  return foldCalc(
    [rootVariablesBlock(v), baseBlock(scope), scopeThemeCss(source, scope), previewSettingsCss(v, scope)]
      .filter((b) => b.trim())
      .join('\n\n'),
  )
}

const PREVIEW_ATTRIBUTE = 'data-theme-repo-preview'

export function removeThemeRepositoryPreviews(): void {
  document.querySelectorAll(`style[${PREVIEW_ATTRIBUTE}]`).forEach((element) => element.remove())
}

/** One style element per built-in theme, each scoped to its preview card. */
export function injectThemeRepositoryPreviews(themeIds: readonly string[], v: ThemeVariables): void {
  try {
    removeThemeRepositoryPreviews()
    for (const id of themeIds) {
      const scope = `#theme-preview-output-${id}`
      let css: string
      try {
        css = composePreviewCss(id, v)
      } catch (error) {
        console.error(`[ThemeRepository] 注入主题仓库预览 CSS 失败: ${id}`, error)
        css = scopeThemeCss(builtinThemeCss(id) ?? '', scope) + previewSettingsCss(v, scope)
      }
      const element = document.createElement('style')
      element.setAttribute(PREVIEW_ATTRIBUTE, id)
      element.textContent = css
      document.head.appendChild(element)
    }
  } catch (error) {
    console.error('[ThemeRepository] 构建主题仓库预览 CSS 失败:', error)
  }
}
