// Style sheets that come with an article (its own <style> elements, the theme and the writer's
// CSS) apply to the article and to nothing else of the page. Each sheet is confined as the engine
// parsed it, in its rule objects: its text stays as written, so the article's markup, the WeChat
// copy and the exports read what the writer wrote.
//
// A rule whose selectors do not already start at the article is put under it with
// ":where(#output)", which adds no specificity: the article's rules win and lose against the
// theme exactly as before. Rules that cannot be put under the article (fonts, animations,
// registered properties, anything unknown) are dropped from what is shown; fixed and sticky boxes
// become absolute and relative ones. The font stacks of what is shown keep only the faces the
// engine draws with here (see narrowFontStacks).

import { knownUsableFontStacks, usableFontStacks } from '../shell/fontStacks'
import { isInShell } from '../shell/ipc'
import { ARTICLE_ID } from './article'

/** What a sheet is confined to: the element of this id and what is inside it. */
interface Scope {
  where: string
  anchored: RegExp
  id: string
}

function scopeOf(id: string): Scope {
  return {
    where: `:where(#${id})`,
    // The themes write "#output h1" and ".dark #output h1". (An id that only begins with the
    // article's, "#output-x" or "#output\31", is another id.)
    anchored: new RegExp(`^(?:(?:html)?\\.dark\\s+)?#${id}(?![\\w\\\\\\-\\u0080-\\uffff])`),
    id,
  }
}

const ARTICLE_SCOPE = scopeOf(ARTICLE_ID)

export interface ConfineOptions {
  /**
   * The theme sheet only: its ":root" rules carry the theme's variables. They are given to the
   * article instead of the page.
   */
  rootToArticle?: boolean
  /** The id of the element the sheet is confined to; the article's by default. */
  scopeId?: string
}

const scopes = new Map<string, Scope>([[ARTICLE_ID, ARTICLE_SCOPE]])
function scopeFor(options: ConfineOptions): Scope {
  const id = options.scopeId ?? ARTICLE_ID
  let scope = scopes.get(id)
  if (!scope) scopes.set(id, (scope = scopeOf(id)))
  return scope
}

/** Splits a selector list at the commas outside quotes, parentheses and brackets. */
export function splitSelectorList(list: string): string[] {
  const parts: string[] = []
  let depth = 0
  let quote = ''
  let current = ''
  for (let i = 0; i < list.length; i++) {
    const ch = list[i]!
    if (quote) {
      current += ch
      if (ch === '\\') current += list[++i] ?? ''
      else if (ch === quote) quote = ''
      continue
    }
    if (ch === '\\') {
      current += ch + (list[++i] ?? '')
      continue
    }
    if (ch === '"' || ch === "'") quote = ch
    else if (ch === '(' || ch === '[') depth++
    else if (ch === ')' || ch === ']') depth = Math.max(0, depth - 1)
    else if (ch === ',' && depth === 0) {
      parts.push(current.trim())
      current = ''
      continue
    }
    current += ch
  }
  parts.push(current.trim())
  return parts.filter(Boolean)
}

/** The rest of the selector after its first compound (the article's id and what is attached to it). */
function afterFirstCompound(selector: string): string {
  let depth = 0
  let quote = ''
  for (let i = 0; i < selector.length; i++) {
    const ch = selector[i]!
    if (quote) {
      if (ch === '\\') i++
      else if (ch === quote) quote = ''
      continue
    }
    if (ch === '\\') i++
    else if (ch === '"' || ch === "'") quote = ch
    else if (ch === '(' || ch === '[') depth++
    else if (ch === ')' || ch === ']') depth--
    else if (depth === 0 && /[\s>~+]/.test(ch)) return selector.slice(i).trim()
  }
  return ''
}

/** True when every element the selector matches is the article or inside it. */
export function startsAtArticle(selector: string, options: ConfineOptions = {}): boolean {
  const scope = scopeFor(options)
  const anchor = scope.anchored.exec(selector)
  if (!anchor) return false
  const rest = afterFirstCompound(selector.slice(anchor[0].length - scope.id.length - 1))
  // "#output ~ p" and "#output + p" reach the article's neighbours.
  return !/^[~+]/.test(rest)
}

/** One selector as shown: under the article unless it starts there. */
export function confineSelector(selector: string, options: ConfineOptions = {}): string {
  if (startsAtArticle(selector, options)) return selector
  const { where } = scopeFor(options)
  if (options.rootToArticle && /^:root$/i.test(selector)) return where
  return `${where} ${selector}`
}

const NEUTRAL_POSITION: Record<string, string> = { fixed: 'absolute', sticky: 'relative', '-webkit-sticky': 'relative' }

function neutralisePosition(style: CSSStyleDeclaration): void {
  const position = style.getPropertyValue('position').trim().toLowerCase()
  const replacement = NEUTRAL_POSITION[position]
  if (replacement) style.setProperty('position', replacement, style.getPropertyPriority('position'))
}

type RuleList = { cssRules: CSSRuleList; deleteRule(index: number): void }

const hasRules = (rule: CSSRule): rule is CSSRule & RuleList => 'cssRules' in rule && typeof (rule as Partial<RuleList>).deleteRule === 'function'

// Rules that group other rules and stay, their contents confined in turn. Rules are told by the
// name of their kind: those of the large-document frame come from another window's constructors.
const GROUPS = new Set(['CSSMediaRule', 'CSSSupportsRule', 'CSSContainerRule', 'CSSLayerBlockRule'])
const kindOf = (rule: CSSRule): string => (rule as { constructor?: { name?: string } }).constructor?.name ?? ''

function confineStyleRule(rule: CSSStyleRule, options: ConfineOptions): boolean {
  const selectors = splitSelectorList(rule.selectorText)
  if (!selectors.length) return false
  const confined = selectors.map((s) => confineSelector(s, options)).join(', ')
  if (confined !== selectors.join(', ')) {
    rule.selectorText = confined
    // A selector the engine would not take back leaves the rule as it was: it goes.
    const { where } = scopeFor(options)
    if (!splitSelectorList(rule.selectorText).every((s) => startsAtArticle(s, options) || s.startsWith(where))) return false
  }
  neutralisePosition(rule.style)
  // Nested rules may name their parent anywhere (":not(&)"); an article for WeChat has none.
  if (hasRules(rule)) for (let i = rule.cssRules.length - 1; i >= 0; i--) rule.deleteRule(i)
  return true
}

function confineRules(list: RuleList, options: ConfineOptions): void {
  for (let i = list.cssRules.length - 1; i >= 0; i--) {
    const rule = list.cssRules[i]!
    let keep = false
    try {
      const kind = kindOf(rule)
      if (kind === 'CSSStyleRule') keep = confineStyleRule(rule as CSSStyleRule, options)
      else if (GROUPS.has(kind) && hasRules(rule)) {
        confineRules(rule, options)
        keep = true
      }
    } catch {
      keep = false
    }
    if (!keep) list.deleteRule(i)
  }
}

const confined = new WeakSet<CSSStyleSheet>()

/** Confines one parsed sheet to the article (once; the engine makes a new sheet when the text changes). */
export function confineStyleSheet(sheet: CSSStyleSheet, options: ConfineOptions = {}): void {
  if (confined.has(sheet)) return
  confined.add(sheet)
  try {
    confineRules(sheet, options)
  } catch {
    // A sheet that cannot be read or changed is not shown at all.
    sheet.disabled = true
    return
  }
  void narrowFontStacks(sheet)
}

interface StackDeclaration {
  style: CSSStyleDeclaration
  property: string
  stack: string
}

// The font-family declarations of a sheet, and the custom properties that carry a stack for them
// (the themes' "--md-font-family"); values made of var() or other functions are left alone.
function stackDeclarations(list: { cssRules: CSSRuleList }, found: StackDeclaration[] = []): StackDeclaration[] {
  for (const rule of Array.from(list.cssRules)) {
    const kind = kindOf(rule)
    if (GROUPS.has(kind) && hasRules(rule)) stackDeclarations(rule, found)
    if (kind !== 'CSSStyleRule') continue
    const style = (rule as CSSStyleRule).style
    for (let i = 0; i < style.length; i++) {
      const property = style[i]!
      if (property !== 'font-family' && !(property.startsWith('--') && property.endsWith('font-family'))) continue
      const stack = style.getPropertyValue(property).trim()
      if (stack && !stack.includes('(')) found.push({ style, property, stack })
    }
  }
  return found
}

function narrowDeclaration({ style, property, stack }: StackDeclaration, usable: string | null): void {
  // A declaration changed meanwhile (by the writer's CSS editor, say) keeps its new value.
  if (!usable || usable === stack || style.getPropertyValue(property).trim() !== stack) return
  style.setProperty(property, usable, style.getPropertyPriority(property))
}

/**
 * Drops from the shown sheet's font stacks the faces this machine lacks. The engine skips a
 * missing face only after looking it up, again for every size, weight and slant of type it styles
 * first; the themes' stacks name Mac and Windows faces before the ones a Linux desktop has, which
 * cost the preview tens of milliseconds whenever new type comes in. The faces the engine would
 * draw with stay, in their order, so the article looks the same; the sheet's text, which copies
 * and exports read, stays as written. Faces asked about before are dropped at once, others once
 * the shell has answered.
 */
export async function narrowFontStacks(sheet: CSSStyleSheet): Promise<void> {
  if (!isInShell()) return
  let found: StackDeclaration[]
  try {
    found = stackDeclarations(sheet)
  } catch {
    return
  }
  // Each stack is worked out once, however many rules set it.
  const distinct = [...new Set(found.map((d) => d.stack))]
  const now = knownUsableFontStacks(distinct)
  const known = new Map(distinct.map((stack, i) => [stack, now[i]!]))
  const waiting = found.filter((d) => {
    const usable = known.get(d.stack) ?? null
    if (usable !== null) narrowDeclaration(d, usable)
    return usable === null
  })
  if (!waiting.length) return
  const stacks = [...new Set(waiting.map((d) => d.stack))]
  const usable = new Map((await usableFontStacks(stacks)).map((narrow, i) => [stacks[i]!, narrow]))
  for (const d of waiting) {
    try {
      narrowDeclaration(d, usable.get(d.stack) ?? null)
    } catch {
      // a sheet that went away meanwhile
    }
  }
}

/** Confines every style sheet of the article's elements under `root` (its own <style> elements, SVG ones too). */
export function confineStylesIn(root: Element, options: ConfineOptions = {}): void {
  const styles = root.getElementsByTagName('style')
  for (let i = 0; i < styles.length; i++) {
    const sheet = (styles[i] as HTMLStyleElement).sheet
    if (sheet) confineStyleSheet(sheet, options)
  }
}

/**
 * Keeps the style sheets of the article shown in `root` confined while the preview changes it.
 * The observer runs before the page is drawn again, so no unconfined sheet is ever painted.
 * Returns the function that stops it.
 */
export function watchArticleStyles(root: Element): () => void {
  confineStylesIn(root)
  if (typeof MutationObserver === 'undefined') return () => {}
  const observer = new MutationObserver(() => confineStylesIn(root))
  observer.observe(root, { childList: true, subtree: true, characterData: true })
  return () => observer.disconnect()
}
