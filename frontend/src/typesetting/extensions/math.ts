import type { TokenizerAndRendererExtension } from 'marked'
import { escapeHtml } from '../escape'
import { startWithinParagraph } from './blockStart'

/** What the page's TeX typesetter offers (the MathJax page script, or one made by loadMathTypesetter). */
export interface MathTypesetter {
  texReset?: () => void
  tex2svg: (tex: string, options: { display: boolean }) => Element
}

let explicitTypesetter: MathTypesetter | null | undefined

/** Sets the typesetter to use; `undefined` goes back to the one published on the window. */
export function setMathTypesetter(typesetter: MathTypesetter | null | undefined): void {
  explicitTypesetter = typesetter
}

function currentTypesetter(): MathTypesetter | null {
  if (explicitTypesetter !== undefined) return explicitTypesetter
  const candidate = (globalThis as { MathJax?: Partial<MathTypesetter> }).MathJax
  return candidate && typeof candidate.tex2svg === 'function' ? (candidate as MathTypesetter) : null
}

export function renderMath(source: string, display: boolean): string {
  const tex = source.trim()
  const open = display ? '<section class="katex-block">' : '<span class="katex-inline">'
  const close = display ? '</section>' : '</span>'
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
        return open + element.outerHTML + close
      }
    } catch {
      // Falls through to the TeX source, which stays readable.
    }
  }
  return open + escapeHtml(tex) + close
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
