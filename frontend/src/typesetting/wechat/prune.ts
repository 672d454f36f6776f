import { matchingBrace } from '../cssScan'
// The inliner tests every rule against every element. Rules whose selectors need a class or an
// element that the article does not contain cannot match anything, so they are dropped first;
// the result is the same, in a fraction of the time (code themes alone bring dozens of rules).

/** Splits at top-level commas (outside quotes, parentheses and brackets). */
function splitTopLevel(text: string, separator: RegExp): string[] {
  const parts: string[] = []
  let depth = 0
  let quote = ''
  let current = ''
  for (const ch of text) {
    if (quote) {
      if (ch === quote) quote = ''
    } else if (ch === '"' || ch === "'") quote = ch
    else if (ch === '(' || ch === '[') depth++
    else if (ch === ')' || ch === ']') depth--
    else if (depth === 0 && separator.test(ch)) {
      parts.push(current)
      current = ''
      continue
    }
    current += ch
  }
  parts.push(current)
  return parts
}

/** What the rightmost part of a selector needs: its element name and its classes. */
function requirements(selector: string): { tag: string | null; classes: string[] } {
  const compounds = splitTopLevel(selector.trim(), /[\s>+~]/).filter((p) => p.trim())
  const last = compounds[compounds.length - 1] ?? ''
  // Only the parts outside parentheses and brackets are requirements (":not(.x)" is not).
  let plain = ''
  let depth = 0
  for (const ch of last) {
    if (ch === '(' || ch === '[') depth++
    else if (ch === ')' || ch === ']') depth--
    else if (depth === 0) plain += ch
  }
  plain = plain.split(/::?/)[0] + plain.slice(plain.split(/::?/)[0].length).replace(/::?[\w-]+/g, '')
  const tag = /^[a-zA-Z][\w-]*/.exec(plain)?.[0]?.toLowerCase() ?? null
  const classes = Array.from(plain.matchAll(/\.([\w-]+)/g), (m) => m[1])
  return { tag, classes }
}

export interface ArticleVocabulary {
  tags: Set<string>
  classes: Set<string>
}

export function articleVocabulary(html: string): ArticleVocabulary {
  const tags = new Set<string>()
  for (const m of html.matchAll(/<([a-zA-Z][\w-]*)/g)) tags.add(m[1].toLowerCase())
  const classes = new Set<string>()
  for (const m of html.matchAll(/\sclass\s*=\s*(?:"([^"]*)"|'([^']*)')/g)) {
    for (const name of (m[1] ?? m[2]).split(/\s+/)) if (name) classes.add(name)
  }
  return { tags, classes }
}

function canMatch(selector: string, vocabulary: ArticleVocabulary): boolean {
  const { tag, classes } = requirements(selector)
  if (tag && !vocabulary.tags.has(tag)) return false
  return classes.every((c) => vocabulary.classes.has(c))
}

/** The CSS without the plain rules that cannot match the article; at-rules are kept as written. */
export function pruneUnmatchableRules(css: string, vocabulary: ArticleVocabulary): string {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '')
  let out = ''
  let pos = 0
  while (pos < text.length) {
    const open = text.indexOf('{', pos)
    if (open < 0) break
    const close = matchingBrace(text, open)
    if (close < 0) {
      out += text.slice(pos)
      break
    }
    const prelude = text.slice(pos, open).trim()
    const block = text.slice(pos, close + 1)
    pos = close + 1
    if (!prelude || prelude.startsWith('@')) {
      out += block + '\n'
      continue
    }
    const selectors = splitTopLevel(prelude, /,/).map((s) => s.trim()).filter(Boolean)
    if (selectors.length === 0 || selectors.some((s) => canMatch(s, vocabulary))) out += block + '\n'
  }
  return out
}
