/**
 * Finds the delimiter closing the one at `open` (e.g. "{" … "}"), honouring nesting and skipping
 * quoted strings with their escapes; -1 when there is none.
 */
export function matchingDelimiter(text: string, open: number, opening: string, closing: string): number {
  let depth = 0
  for (let i = open; i < text.length; i++) {
    const ch = text[i]
    if (ch === '"' || ch === "'") {
      for (i++; i < text.length && text[i] !== ch; i++) if (text[i] === '\\') i++
      continue
    }
    if (ch === opening) depth++
    else if (ch === closing && --depth === 0) return i
  }
  return -1
}

/** Finds the "}" matching the "{" at `open`; -1 when there is none. */
export const matchingBrace = (css: string, open: number): number => matchingDelimiter(css, open, '{', '}')

/** Finds the ")" closing the "(" at `open`; -1 when there is none. */
export const closingParen = (text: string, open: number): number => matchingDelimiter(text, open, '(', ')')
