/**
 * Lays CSS out for reading: a line break after every "{", around every "}" and after every ";"
 * outside parentheses; blank lines dropped; two spaces of indent per open block. Text in quotes is
 * copied as it is, so a ";" or brace inside a string never breaks it apart.
 */
export function formatCss(css: string): string {
  let broken = ''
  let parens = 0
  for (let i = 0; i < css.length; i++) {
    const ch = css[i]!
    if (ch === '"' || ch === "'") {
      let j = i + 1
      while (j < css.length && css[j] !== ch && css[j] !== '\n') j += css[j] === '\\' ? 2 : 1
      broken += css.slice(i, j + 1)
      i = j
      continue
    }
    if (ch === '(') parens++
    else if (ch === ')') parens = Math.max(0, parens - 1)
    if (ch === '{') broken += '{\n'
    else if (ch === '}') broken += '\n}\n'
    else if (ch === ';' && parens === 0) broken += ';\n'
    else broken += ch
  }
  let depth = 0
  const lines: string[] = []
  for (const raw of broken.split('\n')) {
    const line = raw.trim()
    if (!line) continue
    if (line.startsWith('}')) depth = Math.max(0, depth - 1)
    lines.push('  '.repeat(depth) + line)
    if (line.endsWith('{')) depth++
  }
  return lines.join('\n')
}
