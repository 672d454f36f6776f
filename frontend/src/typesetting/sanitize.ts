import DOMPurify from 'dompurify'

// SVG <use> is how formula and diagram renderers share glyphs inside one picture. It may only point
// into the same document: a reference to an outside file could load foreign content.
DOMPurify.addHook('afterSanitizeAttributes', (node) => {
  if (node.nodeName.toLowerCase() !== 'use') return
  for (const name of ['href', 'xlink:href']) {
    const value = node.getAttribute(name)
    if (value !== null && !value.trim().startsWith('#')) node.removeAttribute(name)
  }
})

/**
 * Sanitises article HTML: common HTML, SVG and MathML pass with their `data-` attributes; scripts,
 * event handlers and unsafe URLs go. WeChat's profile card element and its marker attribute stay.
 */
export function sanitizeArticleHtml(html: string): string {
  return DOMPurify.sanitize(html, {
    USE_PROFILES: { html: true, svg: true, svgFilters: true, mathMl: true },
    ADD_TAGS: ['mp-common-profile', 'use'],
    ADD_ATTR: ['nodeleaf', 'xlink:href'],
    ALLOW_DATA_ATTR: true,
  })
}
