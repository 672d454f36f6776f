// Font stacks the page sets, without the named faces this machine lacks. The engine skips a missing
// face only after looking it up, for every size and weight the page uses, on the first layout that
// needs it: the default stacks (written for macOS and Windows) cost the editor's first frame tens
// of milliseconds. The faces the engine would draw with stay, in their order, so the text looks
// the same; stored settings keep the stack as written.

import { isInShell } from './ipc'
import { fonts } from './services'

const GENERIC = new Set(['serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'system-ui', 'ui-serif', 'ui-sans-serif', 'ui-monospace', 'ui-rounded', 'math', 'emoji', 'fangsong', 'inherit', 'initial', 'unset'])

/** The family names of a CSS font stack, unquoted, in order. */
export function parseFontStack(stack: string): string[] {
  const names: string[] = []
  let current = ''
  let quote: string | null = null
  let escaped = false
  for (const ch of stack) {
    if (escaped) {
      current += ch
      escaped = false
    } else if (ch === '\\') escaped = true
    else if (quote) {
      if (ch === quote) quote = null
      else current += ch
    } else if (ch === '"' || ch === "'") quote = ch
    else if (ch === ',') {
      names.push(current.trim())
      current = ''
    } else current += ch
  }
  names.push(current.trim())
  return names.map((n) => n.replace(/\s+/g, ' ')).filter(Boolean)
}

const keyword = (name: string) => GENERIC.has(name.toLowerCase()) || name.startsWith('-')

/** A CSS font stack of the names: keywords bare, families quoted. */
export function formatFontStack(names: string[]): string {
  return names.map((n) => (keyword(n) ? n : `"${n.replace(/["\\]/g, (c) => `\\${c}`)}"`)).join(', ')
}

// Whether the engine draws with a family, as the shell answered it (for the page's lifetime).
const known = new Map<string, boolean>()

// Learns which of the named faces the engine draws with; false when the shell cannot say.
async function learn(names: string[]): Promise<boolean> {
  const unknown = [...new Set(names.filter((n) => !keyword(n) && !known.has(n)))]
  if (!unknown.length) return true
  try {
    const usable = new Set(await fonts.usableFamilies(unknown))
    for (const n of unknown) known.set(n, usable.has(n))
    return true
  } catch {
    return false
  }
}

function narrowed(stack: string, names: string[]): string {
  const kept = names.filter((n) => keyword(n) || known.get(n))
  return kept.length ? formatFontStack(kept) : stack
}

/**
 * The stack without the faces the engine would skip here. Unchanged outside the shell, when the
 * shell cannot say, or when nothing of it would be left.
 */
export async function usableFontStack(stack: string): Promise<string> {
  return (await usableFontStacks([stack]))[0]!
}

/** Each stack as `usableFontStack` gives it, with one question to the shell for all of them. */
export async function usableFontStacks(stacks: readonly string[]): Promise<string[]> {
  const names = stacks.map(parseFontStack)
  if (!isInShell() || !(await learn(names.flat()))) return [...stacks]
  return stacks.map((stack, i) => (names[i]!.length ? narrowed(stack, names[i]!) : stack))
}

/** The stack as `usableFontStack` gives it when every face it names is known already, else null. */
export function knownUsableFontStack(stack: string): string | null {
  const names = parseFontStack(stack)
  if (!isInShell() || !names.length) return stack
  return names.every((n) => keyword(n) || known.has(n)) ? narrowed(stack, names) : null
}
