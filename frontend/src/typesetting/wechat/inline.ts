import juice from 'juice'
import { load, type CheerioAPI } from 'cheerio'
import type { Element } from 'domhandler'
import { buildVariableMap, resolveFontSizes, substituteVariables } from './cssVariables'
import { readCodeThemeCss } from '../codeThemes'
import { articleVocabulary, pruneUnmatchableRules } from './prune'
import { article } from '../../services/article'
import { themeSheet } from '../../services/themeSheet'

/** The composed theme CSS with the preview scope taken off, so its rules match the article itself. */
export function getThemeStyles(): string {
  const css = themeSheet.text()
  if (!css.trim()) {
    console.warn('[getThemeStyles] 未找到主题样式')
    return ''
  }
  return css.replace(/#output(?=\s)/g, '').replace(/^#output/gm, '')
}

async function getCodeThemeStyles(): Promise<string> {
  const link = document.getElementById('hljs') as HTMLLinkElement | null
  const href = link?.dataset.codeTheme || link?.getAttribute('href')
  if (!href) return ''
  try {
    return await readCodeThemeCss(href)
  } catch (error) {
    console.warn('[wechat] 代码主题样式读取失败:', error)
    return ''
  }
}

function baseFontSize(variables: Map<string, string>): string {
  const output = article.element()
  if (output) {
    const style = getComputedStyle(output)
    const fromVariable = style.getPropertyValue('--md-font-size').trim()
    if (fromVariable) return fromVariable
    // Without a rendered preview the theme's own variable is the truth; a detached element's
    // computed size would be the browser default.
    const fromTheme = variables.get('--md-font-size')
    if (fromTheme) return fromTheme
    if (style.fontSize) return style.fontSize
  }
  return variables.get('--md-font-size') ?? '16px'
}

type Tree = CheerioAPI

/** Moves every list that sits directly in a list item to just after that item. */
function unnestLists($: Tree): void {
  // Deepest first, so that a moved list carries no list of its own any more.
  const nested = $('li > ul, li > ol').toArray().reverse()
  for (const list of nested) {
    const item = list.parent as Element
    $(item).after(list)
  }
}

function rewriteStyle(style: string, primaryColor: string, variables: Map<string, string>, base: string): string {
  let out = resolveFontSizes(style, base)
  out = out
    .replace(/(^|[^-\w])top:(\s*-?\d*\.?\d+em)(?![\w%])/g, (_m, before, value) => `${before}transform: translateY(${value})`)
    .replace(/hsl\(var\(--foreground\)\)/g, '#3f3f3f')
    .replace(/var\(--blockquote-background\)/g, '#f7f7f7')
    .split('var(--md-primary-color)')
    .join(primaryColor)
    .replace(/(?<=^|;)\s*--md-(?:primary-color|font-family|font-size)\s*:[^;]*;?/g, '')
  return substituteVariables(out, variables).trim()
}

/**
 * The declarations of a style attribute, split at the semicolons that end them (not those inside
 * quotes, brackets or comments, as in a `data:` URL).
 */
function declarations(style: string): string[] {
  const out: string[] = []
  let current = ''
  let quote = ''
  let depth = 0
  for (let i = 0; i < style.length; i++) {
    const ch = style[i]
    if (quote) {
      current += ch
      if (ch === '\\' && i + 1 < style.length) current += style[++i]
      else if (ch === quote) quote = ''
      continue
    }
    const entity = ch === '&' ? /^&(?:#\d+|#x[0-9a-f]+|[a-z]+\d*);/i.exec(style.slice(i)) : null
    if (entity) {
      current += entity[0]
      i += entity[0].length - 1
      continue
    }
    if (ch === '/' && style[i + 1] === '*') {
      const end = style.indexOf('*/', i + 2)
      i = end < 0 ? style.length : end + 1
      continue
    }
    if (ch === '"' || ch === "'") quote = ch
    else if (ch === '(') depth += 1
    else if (ch === ')') depth = Math.max(0, depth - 1)
    else if (ch === ';' && depth === 0) {
      out.push(current)
      current = ''
      continue
    }
    current += ch
  }
  out.push(current)
  return out
}

const DECLARATION = /^\s*-*[A-Za-z_][-\w]*\s*:\s*\S/

/**
 * Style attributes as the inliner can read them: empty declarations (`style=";"`, which Mermaid
 * flowcharts write), declarations without a name or value, and stray braces or an unclosed quote
 * would leave the inliner nothing to parse and end the whole conversion. What is left is kept as
 * written; an attribute with nothing left goes.
 */
function normaliseStyleAttributes($: Tree): void {
  $('[style]').each((_i, node) => {
    const element = node as Element
    const parts = declarations(element.attribs.style ?? '').filter((d) => d.trim())
    const kept = parts.filter(
      (d) => DECLARATION.test(d) && balancedQuotes(d) && !/[{}]/.test(d.replace(/"[^"]*"|'[^']*'/g, '')),
    )
    if (!kept.length) delete element.attribs.style
    else if (kept.length < parts.length) element.attribs.style = kept.map((d) => d.trim()).join('; ')
  })
}

function balancedQuotes(declaration: string): boolean {
  let quote = ''
  for (let i = 0; i < declaration.length; i++) {
    const ch = declaration[i]
    if (quote) {
      if (ch === '\\') i += 1
      else if (ch === quote) quote = ''
    } else if (ch === '"' || ch === "'") quote = ch
  }
  return quote === ''
}

function unwrapMermaidLabels($: Tree): void {
  $('span.nodeLabel, span.edgeLabel').each((_i, span) => {
    const children = span.children
    const only = children.length === 1 ? children[0] : null
    if (only && only.type === 'tag' && only.name === 'p') $(only).replaceWith($(only).contents())
  })
}

function sizeToStyle(value: string): string {
  return /^\d+$/.test(value) ? `${value}px` : value
}

function moveImageSizes($: Tree): void {
  $('img').each((_i, img) => {
    const element = $(img)
    for (const name of ['width', 'height']) {
      const value = element.attr(name)
      if (value === undefined) continue
      element.removeAttr(name)
      const style = (element.attr('style') ?? '').trim()
      const kept = style
        .split(';')
        .filter((d) => d.trim() && d.split(':')[0].trim().toLowerCase() !== name)
        .join(';')
      element.attr('style', `${kept ? kept + '; ' : ''}${name}: ${sizeToStyle(value)};`)
    }
  })
}

/** Moves `width` / `height` attributes of the images under `root` into their style. */
export function solveWeChatImage(root: ParentNode | null = article.element()): void {
  if (!root) return
  for (const img of Array.from(root.querySelectorAll('img'))) {
    for (const name of ['width', 'height'] as const) {
      const value = img.getAttribute(name)
      if (value === null) continue
      img.removeAttribute(name)
      img.style.setProperty(name, sizeToStyle(value))
    }
  }
}

function rebuildMermaidForeignObjects($: Tree): void {
  $('.nodeLabel').each((_i, label) => {
    const holder = label.parent as Element | null
    if (!holder || holder.type !== 'tag' || holder.attribs.xmlns === undefined || holder.attribs.style === undefined) return
    const foreignObject = $(holder).closest('foreignObject, foreignobject')
    if (foreignObject.length === 0) return
    const section = $('<section></section>').attr({ xmlns: holder.attribs.xmlns, style: holder.attribs.style })
    section.append($(holder).contents())
    foreignObject.empty().append(section)
  })
}

const TSPAN_STYLE = 'fill: #333333 !important; color: #333333 !important; stroke: none !important;'

function appendTspanStyle(html: string): string {
  // An own style attribute comes first in the tag and therefore wins over this one.
  return html.replace(/<tspan\b([^>]*)>/g, (_m, attributes: string) => `<tspan${attributes} style="${TSPAN_STYLE}">`)
}

const SPACER = '<p style="font-size: 0px; line-height: 0; margin: 0px;">&nbsp;</p>'

// The inliner writes counters out in decimal, roman and alphabetic styles only. A counter with a
// leading zero goes through it as a decimal between two marks no article text holds, and gets
// its zero afterwards.
const LEADING_ZERO_COUNTER = /\s*counter\(\s*([\w-]+)\s*,\s*decimal-leading-zero\s*\)/gi
const ZERO_MARK = '\u2060\u2063'
const MARKED_NUMBER = new RegExp(`${ZERO_MARK}(-?)(\\d+)${ZERO_MARK}`, 'g')

function markLeadingZeroCounters(css: string): string {
  // Written without spaces: the inliner keeps the spaces between the parts of a content value.
  return css.replace(LEADING_ZERO_COUNTER, `"${ZERO_MARK}"counter($1)"${ZERO_MARK}"`)
}

function addLeadingZeros(html: string): string {
  return html.includes(ZERO_MARK) ? html.replace(MARKED_NUMBER, (_m, sign: string, digits: string) => sign + digits.padStart(2, '0')) : html
}

interface Conversion {
  primaryColor: string
  themeCss: string
  codeCss: string
  base: string
  variables: Map<string, string>
}

async function prepare(primaryColor: string): Promise<Conversion> {
  const themeCss = getThemeStyles()
  const variables = buildVariableMap(themeCss)
  return { primaryColor, themeCss, codeCss: await getCodeThemeStyles(), base: baseFontSize(variables), variables }
}

/**
 * The conversion shared by both entry points. It works on the inliner's own HTML tree and
 * serialises once: a page-sized article has thousands of styled elements.
 */
function convert(html: string, c: Conversion): string {
  const vocabulary = articleVocabulary(html)
  const sheets = [c.themeCss, c.codeCss]
    .map((css) => markLeadingZeroCounters(pruneUnmatchableRules(css, vocabulary)))
    .filter((s) => s.trim())
    .map((s) => `<style>${s}</style>`)
    .join('')
  // htmlparser2 in HTML mode (void elements such as <br> stay empty), entities left as written.
  const $ = load(sheets + html, { xml: { decodeEntities: false, xmlMode: false } }, false)
  normaliseStyleAttributes($)
  juice.juiceDocument($, { inlinePseudoElements: true, preserveImportant: true, resolveCSSVariables: false })
  unnestLists($)
  $('*').each((_i, node) => {
    const element = node as Element
    for (const [name, value] of Object.entries(element.attribs)) {
      if (name === 'style') element.attribs.style = rewriteStyle(value, c.primaryColor, c.variables, c.base)
      else if (value.includes('var(')) element.attribs[name] = substituteVariables(value, c.variables)
    }
  })
  unwrapMermaidLabels($)
  $('style, link[rel="stylesheet"]').remove()
  moveImageSizes($)
  rebuildMermaidForeignObjects($)
  return addLeadingZeros(appendTspanStyle($.html()))
}

/** Converts article HTML into self-contained WeChat HTML (publishing, agent tools). */
export async function generateWeChatInlineHtml(html: string, primaryColor: string): Promise<string> {
  return convert(html, await prepare(primaryColor))
}

/** Rewrites the live preview in place into WeChat HTML, for the copy to WeChat. */
export async function processClipboardContent(primaryColor: string): Promise<void> {
  const output = article.element()
  if (!output) return
  const converted = convert(article.html(), await prepare(primaryColor))
  output.innerHTML = SPACER + converted + SPACER
}
