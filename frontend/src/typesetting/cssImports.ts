// Style sheets from an article, a theme or the writer's CSS never fetch another sheet. The text is
// cut here, before any engine parses it (a sheet begins to load its imports as soon as it is in
// the page). Text without an import comes back as it was, to the byte.

const NAME = /[A-Za-z0-9_\-\u0080-\uffff]/
const HEX = /[0-9a-fA-F]/

/** The end of the quoted string starting at `start` (just past its closing quote or the line). */
function stringEnd(css: string, start: number): number {
  const quote = css[start]
  for (let i = start + 1; i < css.length; i++) {
    const ch = css[i]
    if (ch === '\\') i++
    else if (ch === quote || ch === '\n') return i + 1
  }
  return css.length
}

/** The at-keyword name starting at `start` (after "@"), its escapes resolved. */
function atName(css: string, start: number): { name: string; end: number; escaped: boolean } {
  let name = ''
  let escaped = false
  let i = start
  while (i < css.length) {
    const ch = css[i]!
    if (ch === '\\' && i + 1 < css.length && css[i + 1] !== '\n') {
      escaped = true
      let hex = ''
      let j = i + 1
      while (j < css.length && hex.length < 6 && HEX.test(css[j]!)) hex += css[j++]
      if (hex) {
        if (/\s/.test(css[j] ?? '')) j++
        name += String.fromCodePoint(Math.min(parseInt(hex, 16) || 0xfffd, 0x10ffff))
        i = j
      } else {
        name += css[i + 1]
        i += 2
      }
      continue
    }
    if (!NAME.test(ch)) break
    name += ch
    i++
  }
  return { name: name.toLowerCase(), end: i, escaped }
}

/**
 * Where the at-rule whose prelude starts at `start` ends: after its ";", after its block, or
 * before the "}" of the block around it.
 */
function ruleEnd(css: string, start: number): number {
  let depth = 0
  for (let i = start; i < css.length; i++) {
    const ch = css[i]
    if (ch === '"' || ch === "'") {
      i = stringEnd(css, i) - 1
    } else if (ch === '/' && css[i + 1] === '*') {
      const close = css.indexOf('*/', i + 2)
      i = close < 0 ? css.length : close + 1
    } else if (ch === '\\') {
      i++
    } else if (ch === '(' || ch === '[') {
      depth++
    } else if (ch === ')' || ch === ']') {
      depth = Math.max(0, depth - 1)
    } else if (depth === 0 && ch === ';') {
      return i + 1
    } else if (depth === 0 && ch === '}') {
      return i
    } else if (depth === 0 && ch === '{') {
      let level = 0
      for (let j = i; j < css.length; j++) {
        const c = css[j]
        if (c === '"' || c === "'") j = stringEnd(css, j) - 1
        else if (c === '\\') j++
        else if (c === '{') level++
        else if (c === '}' && --level === 0) return j + 1
      }
      return css.length
    }
  }
  return css.length
}

/**
 * The CSS without its `@import` rules. An at-rule whose name is written with escapes is taken
 * out too: nobody writes one by hand, and the engine may read it as an import.
 */
export function stripCssImports(css: string): string {
  if (!css.includes('@')) return css
  let out = ''
  let copied = 0
  let i = 0
  while (i < css.length) {
    const ch = css[i]
    if (ch === '/' && css[i + 1] === '*') {
      const close = css.indexOf('*/', i + 2)
      i = close < 0 ? css.length : close + 2
    } else if (ch === '"' || ch === "'") {
      i = stringEnd(css, i)
    } else if (ch === '\\') {
      i += 2
    } else if (ch === '@') {
      const { name, end, escaped } = atName(css, i + 1)
      if (name === 'import' || escaped) {
        const stop = ruleEnd(css, end)
        out += css.slice(copied, i)
        copied = i = stop
      } else {
        i = end
      }
    } else {
      i++
    }
  }
  return copied ? out + css.slice(copied) : css
}
