import DOMPurify from 'dompurify'
import { stripCssImports } from './cssImports'
import { FORM_ATTRIBUTES, FORM_TAGS } from './inertContent'

/**
 * The article's own sanitiser. Its settings are read once: given with every call, DOMPurify
 * builds its allow lists anew each time, which costs more than the cleaning itself for the small
 * blocks of the live preview. Other callers keep the shared instance and their own settings.
 */
export const articlePurifier = DOMPurify()

// SVG <use> is how formula and diagram renderers share glyphs inside one picture. It may only point
// into the same document: a reference to an outside file could load foreign content.
function keepUseInDocument(node: Element): void {
  if (node.nodeName.toLowerCase() !== 'use') return
  for (const name of ['href', 'xlink:href']) {
    const value = node.getAttribute(name)
    if (value !== null && !value.trim().startsWith('#')) node.removeAttribute(name)
  }
}
articlePurifier.addHook('afterSanitizeAttributes', keepUseInDocument)
// The shared instance has always had it too; whoever allows <use> there relies on it.
DOMPurify.addHook('afterSanitizeAttributes', keepUseInDocument)

/**
 * A task list's box is the only input an article keeps: a checkbox, disabled, that nobody can
 * tick. Every other input goes.
 */
export function keepTaskCheckbox(node: Element): void {
  if (node.nodeName.toLowerCase() !== 'input') return
  if ((node.getAttribute('type') ?? '').trim().toLowerCase() !== 'checkbox') {
    node.remove()
    return
  }
  if (!node.hasAttribute('disabled')) node.setAttribute('disabled', '')
}
articlePurifier.addHook('afterSanitizeAttributes', keepTaskCheckbox)

/** A style sheet of the article fetches nothing: its `@import` rules go before it is shown anywhere. */
function withoutImports(node: Node): void {
  if (node.nodeName.toLowerCase() !== 'style') return
  const css = node.textContent ?? ''
  const kept = stripCssImports(css)
  if (kept !== css) node.textContent = kept
}
articlePurifier.addHook('uponSanitizeElement', withoutImports)

/**
 * Article HTML: common HTML, SVG and MathML pass with their `data-` attributes; scripts, event
 * handlers, unsafe URLs, forms and their controls go. WeChat's profile card element and its
 * marker attribute stay.
 */
articlePurifier.setConfig({
  USE_PROFILES: { html: true, svg: true, svgFilters: true, mathMl: true },
  ADD_TAGS: ['mp-common-profile', 'use'],
  ADD_ATTR: ['nodeleaf', 'xlink:href'],
  FORBID_TAGS: FORM_TAGS,
  FORBID_ATTR: FORM_ATTRIBUTES,
  ALLOW_DATA_ATTR: true,
})

/** Sanitises article HTML with the article's settings. */
export function sanitizeArticleHtml(html: string): string {
  return articlePurifier.sanitize(html)
}
