import DOMPurify from 'dompurify'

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
 * Article HTML: common HTML, SVG and MathML pass with their `data-` attributes; scripts, event
 * handlers and unsafe URLs go. WeChat's profile card element and its marker attribute stay.
 */
articlePurifier.setConfig({
  USE_PROFILES: { html: true, svg: true, svgFilters: true, mathMl: true },
  ADD_TAGS: ['mp-common-profile', 'use'],
  ADD_ATTR: ['nodeleaf', 'xlink:href'],
  ALLOW_DATA_ATTR: true,
})

/** Sanitises article HTML with the article's settings. */
export function sanitizeArticleHtml(html: string): string {
  return articlePurifier.sanitize(html)
}
