import type { TokenizerAndRendererExtension } from 'marked'
import { escapeHtml } from '../escape'
import { startWithinParagraph } from './blockStart'
import { isPageWorkDeferred } from './deferred'
import { hasMathMarks } from './mathMarks'

export { hasMathMarks }

/** What the page's TeX typesetter offers (the MathJax page script, or one made by loadMathTypesetter). */
export interface MathTypesetter {
  texReset?: () => void
  tex2svg: (tex: string, options: { display: boolean }) => Element
}

/** A typesetter for renders away from the page: the markup of a formula's SVG, or null. */
export interface MathMarkupTypesetter {
  svgMarkup: (tex: string, display: boolean) => string | null
}

let explicitTypesetter: MathTypesetter | null | undefined
const MATH_CACHE_LIMIT = 2000
// (display, source) → typeset HTML of resolveMathMarks; emptied when the typesetter changes.
const typesetCache = new Map<string, string>()

/** Sets the typesetter to use; `undefined` goes back to the one published on the window. */
export function setMathTypesetter(typesetter: MathTypesetter | null | undefined): void {
  explicitTypesetter = typesetter
  typesetCache.clear()
}

let markupTypesetter: MathMarkupTypesetter | null = null
// (display, source) → the markup renderMath gives away from the page.
const markupCache = new Map<string, string>()

/** Sets the typesetter of renders away from the page (the render worker); null leaves formulas to the page. */
export function setMarkupTypesetter(typesetter: MathMarkupTypesetter | null): void {
  markupTypesetter = typesetter
  markupCache.clear()
}

/** A formula typeset away from the page, or null: it is then marked for the page to typeset. */
function typesetAway(tex: string, display: boolean): string | null {
  if (!markupTypesetter) return null
  const key = (display ? '1' : '0') + tex
  const hit = markupCache.get(key)
  if (hit !== undefined) return hit
  let svg: string | null = null
  try {
    svg = markupTypesetter.svgMarkup(tex, display)
  } catch {
    // The page typesets it (or shows the TeX).
  }
  if (svg === null) return null
  const typeset = wrapFormula(svg, display)
  remember(markupCache, key, typeset)
  return typeset
}

/** Keeps a typeset formula, dropping the oldest one when the cache is full. */
function remember(cache: Map<string, string>, key: string, typeset: string): void {
  if (cache.size >= MATH_CACHE_LIMIT) cache.delete(cache.keys().next().value!)
  cache.set(key, typeset)
}

function wrapFormula(inner: string, display: boolean): string {
  return display ? `<section class="katex-block">${inner}</section>` : `<span class="katex-inline">${inner}</span>`
}

function currentTypesetter(): MathTypesetter | null {
  if (explicitTypesetter !== undefined) return explicitTypesetter
  const candidate = (globalThis as { MathJax?: Partial<MathTypesetter> }).MathJax
  return candidate && typeof candidate.tex2svg === 'function' ? (candidate as MathTypesetter) : null
}

// A formula rendered away from the page: its source, escaped, for resolveMathMarks.
const MATH_MARK = /<caldora-math data-display="([01])">([^<]*)<\/caldora-math>/g
const ENTITIES: Record<string, string> = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" }

/** Whether formulas are typeset now (else they stay TeX). */
export function hasMathTypesetter(): boolean {
  return currentTypesetter() !== null
}

/**
 * Typesets the marked formulas of HTML rendered away from the page, as renderMath does in place.
 * Equal formulas are typeset once.
 */
export function resolveMathMarks(html: string): string {
  if (!hasMathMarks(html)) return html
  const typesetter = currentTypesetter()
  return html.replace(MATH_MARK, (_mark, display: string, escaped: string) => {
    const source = escaped.replace(/&(?:amp|lt|gt|quot|#39);/g, (entity) => ENTITIES[entity]!)
    const key = display + source
    let typeset = typesetter ? typesetCache.get(key) : undefined
    if (typeset === undefined) {
      typeset = renderMath(source, display === '1')
      if (typesetter) {
        remember(typesetCache, key, typeset)
      }
    }
    return typeset
  })
}

export function renderMath(source: string, display: boolean): string {
  if (isPageWorkDeferred()) {
    return typesetAway(source.trim(), display) ?? `<caldora-math data-display="${display ? 1 : 0}">${escapeHtml(source)}</caldora-math>`
  }
  const tex = source.trim()
  const typesetter = currentTypesetter()
  if (typesetter) {
    try {
      typesetter.texReset?.()
      const svg = typesetter.tex2svg(tex, { display }).firstElementChild
      if (svg && svg.tagName.toLowerCase() === 'svg') {
        const element = svg as SVGSVGElement
        const width = element.style.minWidth || element.getAttribute('width') || ''
        element.removeAttribute('width')
        for (const node of [element, ...Array.from(element.querySelectorAll('svg'))]) {
          for (const name of ['width', 'height']) {
            if (node.getAttribute(name) === '') node.removeAttribute(name)
          }
        }
        element.style.setProperty('display', 'initial')
        element.style.setProperty('max-width', '300vw', 'important')
        element.style.setProperty('flex-shrink', '0')
        if (width) element.style.setProperty('width', width)
        return wrapFormula(element.outerHTML, display)
      }
    } catch {
      // Falls through to the TeX source, which stays readable.
    }
  }
  return wrapFormula(escapeHtml(tex), display)
}

const INLINE_DOLLAR = /^(\$\$?)(?!\$)((?:\\.|[^\\\n])*?(?:\\.|[^\\\n$]))\1(?!\$)/
const INLINE_PAREN = /^\\\(((?:\\.|[^\\\n])+?)\\\)/
const BLOCK_DOLLAR = /^ {0,3}(\$\$?)[ \t]*\n([\s\S]*?)\n {0,3}\1[ \t]*(?:\n+|$)/
const BLOCK_BRACKET = /^ {0,3}\\\[([\s\S]+?)\\\][ \t]*(?:\n+|$)/

export const mathExtensions: TokenizerAndRendererExtension[] = [
  {
    name: 'mathBlock',
    level: 'block',
    start: startWithinParagraph(/^ {0,3}(?:\$\$?[ \t]*\n|\\\[)/m),
    tokenizer(src) {
      const dollar = BLOCK_DOLLAR.exec(src)
      if (dollar) return { type: 'mathBlock', raw: dollar[0], text: dollar[2] }
      const bracket = BLOCK_BRACKET.exec(src)
      if (bracket) return { type: 'mathBlock', raw: bracket[0], text: bracket[1] }
      return undefined
    },
    renderer: (token) => renderMath(token.text, true),
  },
  {
    name: 'mathInline',
    level: 'inline',
    start: (src) => {
      const dollar = src.indexOf('$')
      const paren = src.indexOf('\\(')
      if (dollar < 0) return paren < 0 ? undefined : paren
      return paren < 0 ? dollar : Math.min(dollar, paren)
    },
    tokenizer(src) {
      const dollar = INLINE_DOLLAR.exec(src)
      if (dollar) return { type: 'mathInline', raw: dollar[0], text: dollar[2] }
      const paren = INLINE_PAREN.exec(src)
      if (paren) return { type: 'mathInline', raw: paren[0], text: paren[1] }
      return undefined
    },
    renderer: (token) => renderMath(token.text, false),
  },
]
