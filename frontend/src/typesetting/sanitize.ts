import DOMPurify from 'dompurify'

/**
 * Sanitises article HTML: common HTML, SVG and MathML pass with their `data-` attributes; scripts,
 * event handlers and unsafe URLs go. WeChat's profile card element and its marker attribute stay.
 */
export function sanitizeArticleHtml(html: string): string {
  return DOMPurify.sanitize(html, {
    USE_PROFILES: { html: true, svg: true, svgFilters: true, mathMl: true },
    ADD_TAGS: ['mp-common-profile'],
    ADD_ATTR: ['nodeleaf'],
    ALLOW_DATA_ATTR: true,
  })
}
