import juice from 'juice'
import { buildVariableMap, resolveFontSizes, substituteVariables } from './cssVariables'
import { readCodeThemeCss } from '../codeThemes'

/** The composed theme CSS with the preview scope taken off, so its rules match the article itself. */
export function getThemeStyles(): string {
  const css = document.getElementById('md-theme')?.textContent ?? ''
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
  const output = document.getElementById('output')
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

/** Moves every list that sits directly in a list item to just after that item. */
function unnestLists(root: Element): void {
  const nested = Array.from(root.querySelectorAll('li > ul, li > ol'))
  // Deepest first, so that a moved list carries no list of its own any more.
  for (const list of nested.reverse()) {
    const item = list.parentElement!
    item.after(list)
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

function unwrapMermaidLabels(root: Element): void {
  for (const span of Array.from(root.querySelectorAll('span.nodeLabel, span.edgeLabel'))) {
    const only = span.children.length === 1 && span.childNodes.length === 1 ? span.firstElementChild : null
    if (only?.tagName === 'P') only.replaceWith(...Array.from(only.childNodes))
  }
}

export function solveWeChatImage(root: ParentNode | null = document.getElementById('output')): void {
  if (!root) return
  for (const img of Array.from(root.querySelectorAll('img'))) {
    for (const name of ['width', 'height'] as const) {
      const value = img.getAttribute(name)
      if (value === null) continue
      img.removeAttribute(name)
      img.style.setProperty(name, /^\d+$/.test(value) ? `${value}px` : value)
    }
  }
}

function rebuildMermaidForeignObjects(root: Element): void {
  for (const label of Array.from(root.querySelectorAll('.nodeLabel'))) {
    const holder = label.parentElement
    if (!holder || !holder.hasAttribute('xmlns') || !holder.hasAttribute('style')) continue
    const foreignObject = holder.closest('foreignObject')
    if (!foreignObject) continue
    const section = document.createElement('section')
    section.setAttribute('xmlns', holder.getAttribute('xmlns')!)
    section.setAttribute('style', holder.getAttribute('style')!)
    section.append(...Array.from(holder.childNodes))
    foreignObject.replaceChildren(section)
  }
}

const TSPAN_STYLE = 'fill: #333333 !important; color: #333333 !important; stroke: none !important;'

function appendTspanStyle(html: string): string {
  // An own style attribute comes first in the tag and therefore wins over this one.
  return html.replace(/<tspan\b([^>]*)>/g, (_m, attributes: string) => `<tspan${attributes} style="${TSPAN_STYLE}">`)
}

const SPACER = '<p style="font-size: 0px; line-height: 0; margin: 0px;">&nbsp;</p>'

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

/** Steps shared by both entry points: inline, un-nest, rewrite, substitute, strip sheets, images. */
function convert(html: string, c: Conversion, container: Element): void {
  const sheets = [c.themeCss, c.codeCss].filter((s) => s.trim()).map((s) => `<style>${s}</style>`).join('')
  const inlined = juice(sheets + html, {
    inlinePseudoElements: true,
    preserveImportant: true,
    resolveCSSVariables: false,
  })
  container.innerHTML = inlined
  unnestLists(container)
  for (const element of Array.from(container.querySelectorAll('[style]'))) {
    const rewritten = rewriteStyle(element.getAttribute('style') ?? '', c.primaryColor, c.variables, c.base)
    element.setAttribute('style', rewritten)
  }
  for (const element of Array.from(container.querySelectorAll('*'))) {
    for (const attribute of Array.from(element.attributes)) {
      if (attribute.name !== 'style' && attribute.value.includes('var(')) {
        element.setAttribute(attribute.name, substituteVariables(attribute.value, c.variables))
      }
    }
  }
  unwrapMermaidLabels(container)
  container.querySelectorAll('style, link[rel="stylesheet"]').forEach((e) => e.remove())
  solveWeChatImage(container)
}

/** Converts article HTML into self-contained WeChat HTML (publishing, agent tools). */
export async function generateWeChatInlineHtml(html: string, primaryColor: string): Promise<string> {
  const conversion = await prepare(primaryColor)
  const container = document.createElement('section')
  convert(html, conversion, container)
  rebuildMermaidForeignObjects(container)
  return appendTspanStyle(container.innerHTML)
}

/** Rewrites the live preview in place into WeChat HTML, for the copy to WeChat. */
export async function processClipboardContent(primaryColor: string): Promise<void> {
  const output = document.getElementById('output')
  if (!output) return
  const conversion = await prepare(primaryColor)
  convert(output.innerHTML, conversion, output)
  output.insertAdjacentHTML('afterbegin', SPACER)
  output.insertAdjacentHTML('beforeend', SPACER)
  rebuildMermaidForeignObjects(output)
  output.innerHTML = appendTspanStyle(output.innerHTML)
}
