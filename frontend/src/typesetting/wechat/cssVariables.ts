import { closingParen, matchingBrace } from '../cssScan'
/** Splits "name, fallback" at the first comma outside parentheses and quotes. */
function splitVarArguments(args: string): { name: string; fallback: string | null } {
  let depth = 0
  let quote = ''
  for (let i = 0; i < args.length; i++) {
    const ch = args[i]
    if (quote) {
      if (ch === '\\') i++
      else if (ch === quote) quote = ''
    } else if (ch === '"' || ch === "'") quote = ch
    else if (ch === '(') depth++
    else if (ch === ')') depth--
    else if (ch === ',' && depth === 0) return { name: args.slice(0, i).trim(), fallback: args.slice(i + 1).trim() }
  }
  return { name: args.trim(), fallback: null }
}

/** Rewrites every var(…) of `text` through `replace`, which returns null to keep the text. */
export function replaceVars(text: string, replace: (name: string, fallback: string | null, whole: string) => string): string {
  let out = ''
  let pos = 0
  for (;;) {
    const start = text.indexOf('var(', pos)
    if (start < 0) break
    const close = closingParen(text, start + 3)
    if (close < 0) break
    const whole = text.slice(start, close + 1)
    const { name, fallback } = splitVarArguments(text.slice(start + 4, close))
    out += text.slice(pos, start) + replace(name, fallback, whole)
    pos = close + 1
  }
  return out + text.slice(pos)
}

/** Reads "--name: value;" declarations from a rule body (the value ends at ";" outside quotes/parens, or at the body's end). */
function declarations(body: string): [string, string][] {
  const found: [string, string][] = []
  let pos = 0
  for (;;) {
    const at = body.indexOf('--', pos)
    if (at < 0) break
    let i = at + 2
    while (i < body.length && /[A-Za-z0-9_-]/.test(body[i])) i++
    const name = body.slice(at, i)
    while (i < body.length && /\s/.test(body[i])) i++
    if (name.length === 2 || body[i] !== ':') {
      pos = at + 2
      continue
    }
    i++
    while (i < body.length && /\s/.test(body[i])) i++
    const valueStart = i
    let depth = 0
    let quote = ''
    let end = -1
    for (; i < body.length; i++) {
      const ch = body[i]
      if (quote) {
        if (ch === '\\') i++
        else if (ch === quote) quote = ''
      } else if (ch === '"' || ch === "'") quote = ch
      else if (ch === '(') depth++
      else if (ch === ')') depth--
      else if (depth <= 0 && ch === ';') {
        end = i
        break
      } else if (depth <= 0 && (ch === '}' || ch === '{')) break
    }
    // The last declaration of a rule may go without its ";".
    if (end < 0 && i >= body.length && !quote && depth <= 0) end = body.length
    if (end < 0) {
      pos = Math.max(i, at + 2)
      continue
    }
    const value = body.slice(valueStart, end).trim()
    if (value) found.push([name, value])
    pos = end + 1
  }
  return found
}

function isDarkOnly(prelude: string): boolean {
  // A selector emptied by taking off the preview scope stood for the article itself: it counts.
  return prelude.split(',').every((s) => /\.dark(?![\w-])/.test(s))
}

function collect(css: string, into: Map<string, string>): void {
  let pos = 0
  while (pos < css.length) {
    const open = css.indexOf('{', pos)
    if (open < 0) return
    const close = matchingBrace(css, open)
    if (close < 0) return
    const prelude = css.slice(pos, open).replace(/\/\*[\s\S]*?\*\//g, '').trim()
    const body = css.slice(open + 1, close)
    pos = close + 1
    if (prelude.startsWith('@')) {
      if (body.includes('{') && !/keyframes/i.test(prelude)) collect(body, into)
      continue
    }
    // Dark-mode rules describe another look; the copy carries the light one.
    if (isDarkOnly(prelude)) continue
    for (const [name, value] of declarations(body)) into.set(name, value)
  }
}

/** Custom property name → fully resolved value, from the theme CSS. */
export function buildVariableMap(css: string): Map<string, string> {
  const raw = new Map<string, string>()
  collect(css, raw)
  const resolved = new Map<string, string>()
  const resolving = new Set<string>()

  const resolve = (name: string): string | null => {
    const done = resolved.get(name)
    if (done !== undefined) return done
    const value = raw.get(name)
    if (value === undefined || resolving.has(name)) return null
    resolving.add(name)
    const result = replaceVars(value, (ref, fallback, whole) => {
      const target = ref.startsWith('--') && ref !== name ? resolve(ref) : null
      if (target !== null) return target
      return fallback !== null ? resolveFallback(fallback) : whole
    })
    resolving.delete(name)
    resolved.set(name, result)
    return result
  }
  const resolveFallback = (fallback: string): string =>
    replaceVars(fallback, (ref, inner, whole) => {
      const target = ref.startsWith('--') ? resolve(ref) : null
      if (target !== null) return target
      return inner !== null ? resolveFallback(inner) : whole
    })

  for (const name of raw.keys()) resolve(name)
  return resolved
}

/** Replaces var(…) by the map's value, else by its fallback, else leaves it. */
export function substituteVariables(text: string, map: Map<string, string>): string {
  return replaceVars(text, (name, fallback, whole) => {
    if (name.startsWith('--') && map.has(name)) return map.get(name)!
    if (fallback !== null) return substituteVariables(fallback, map)
    return whole
  })
}

/** Resolves calc(var(--md-font-size) * k) and var(--md-font-size) against the base size. */
export function resolveFontSizes(text: string, base: string): string {
  const match = /^(\d*\.?\d+)([a-z%]+)$/i.exec(base.trim())
  let out = text
  if (match && Number(match[1]) > 0) {
    const size = Number(match[1])
    out = out.replace(/calc\(\s*var\(\s*--md-font-size\s*\)\s*\*\s*(\d*\.?\d+)\s*\)/g, (_m, k: string) => {
      return `${Number((size * Number(k)).toFixed(3))}${match[2]}`
    })
  }
  return out.replace(/var\(\s*--md-font-size\s*\)/g, base.trim())
}
