const HTML_ENTITIES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
}

/** Escapes text for element content and double-quoted attribute values. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (ch) => HTML_ENTITIES[ch])
}

/** Like escapeHtml, and also the backtick (code sources end up inside attribute-heavy markup). */
export function escapeCode(text: string): string {
  return escapeHtml(text).replace(/`/g, '&#96;')
}
