/** Lays CSS out one declaration per line, nested blocks indented by two spaces. */
export function formatCss(css: string): string {
  let out = ''
  let depth = 0
  let line = ''
  const indent = () => '  '.repeat(depth)
  const flush = () => {
    const text = line.trim().replace(/\s+/g, ' ')
    if (text) out += indent() + text + '\n'
    line = ''
  }
  for (let i = 0; i < css.length; i++) {
    const ch = css[i]
    if (ch === '/' && css[i + 1] === '*') {
      const end = css.indexOf('*/', i + 2)
      const stop = end < 0 ? css.length : end + 2
      flush()
      out += css.slice(i, stop).split('\n').map((l) => indent() + l.trim()).join('\n') + '\n'
      i = stop - 1
    } else if (ch === '"' || ch === "'") {
      let j = i + 1
      while (j < css.length && css[j] !== ch) j += css[j] === '\\' ? 2 : 1
      line += css.slice(i, j + 1)
      i = j
    } else if (ch === '{') {
      out += indent() + line.trim().replace(/\s+/g, ' ').replace(/\s*,\s*/g, ', ') + ' {\n'
      line = ''
      depth++
    } else if (ch === '}') {
      flush()
      depth = Math.max(0, depth - 1)
      out += indent() + '}\n' + (depth === 0 ? '\n' : '')
    } else if (ch === ';') {
      line += ';'
      flush()
    } else {
      line += ch
    }
  }
  flush()
  return out.replace(/\n{3,}/g, '\n\n').trimEnd() + '\n'
}
