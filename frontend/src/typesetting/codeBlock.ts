import { escapeCode, escapeHtml } from './escape'
import { defaultHighlighter, hasHighlightLanguage, highlightAndFormatCode, type Highlighter } from './highlight'

export const MAC_SIGN_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" version="1.1" x="0px" y="0px" width="45px" height="13px" viewBox="0 0 450 130">' +
  '<ellipse cx="50" cy="65" rx="50" ry="52" stroke="rgb(220,60,54)" stroke-width="2" fill="rgb(237,108,96)"></ellipse>' +
  '<ellipse cx="225" cy="65" rx="50" ry="52" stroke="rgb(218,151,33)" stroke-width="2" fill="rgb(247,193,81)"></ellipse>' +
  '<ellipse cx="400" cy="65" rx="50" ry="52" stroke="rgb(27,161,37)" stroke-width="2" fill="rgb(100,200,86)"></ellipse>' +
  '</svg>'

/** A Mermaid block, drawn later in its place; the drawing stands in the middle, as pictures do. */
export function renderMermaidBlock(source: string): string {
  return `<pre class="mermaid" style="text-align: center">${escapeCode(source)}</pre>`
}

/** A fenced or indented code block, highlighted when its language is known. */
export function renderCodeBlock(
  source: string,
  info: string,
  showLineNumbers: boolean,
  highlighter: Highlighter = defaultHighlighter,
): string {
  const first = info.split(' ')[0]
  const known = hasHighlightLanguage(first, highlighter)
  const language = known ? first : 'plaintext'
  let body: string
  try {
    body = highlightAndFormatCode(source, language, highlighter, showLineNumbers)
  } catch (error) {
    console.warn(`[highlight] Failed to highlight ${language}; falling back to escaped plaintext:`, error)
    body = escapeHtml(source)
  }
  let attributes = `class="language-${escapeHtml(info)}"`
  if (!known && first !== 'plaintext') {
    // The block is upgraded once the language module has loaded; the source must survive the
    // attribute round trip unchanged, so "&" is escaped as well as the double quote.
    const raw = source.replace(/&/g, '&amp;').replace(/"/g, '&quot;')
    attributes += ` data-language-pending="${escapeHtml(first)}" data-raw-code="${raw}" data-show-line-number="${showLineNumbers}"`
  }
  return (
    '<pre class="hljs code__pre">' +
    `<span class="mac-sign" style="padding: 10px 14px 0;">${MAC_SIGN_SVG}</span>` +
    `<code ${attributes}>${body}</code></pre>`
  )
}
