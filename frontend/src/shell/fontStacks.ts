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

// The shell answers for at most 64 names of at most 256 bytes a question (80 characters are at
// most 240 bytes); a page asks about at most ASKED_LIMIT new names a call, since an article may
// name any number of faces.
const NAMES_PER_QUESTION = 64
const NAME_LIMIT = 80
const ASKED_LIMIT = 256

// Learns which of the named faces the engine draws with. Names it could not ask about (the shell
// cannot say, too many, too long) stay unknown, and a stack naming one stays as written.
async function learn(names: string[], own: Set<string>): Promise<void> {
  const unknown = [...new Set(names.filter((n) => !keyword(n) && !own.has(n.toLowerCase()) && !known.has(n) && n.length <= NAME_LIMIT))].slice(0, ASKED_LIMIT)
  for (let i = 0; i < unknown.length; i += NAMES_PER_QUESTION) {
    const asked = unknown.slice(i, i + NAMES_PER_QUESTION)
    try {
      const usable = new Set(await fonts.usableFamilies(asked))
      for (const n of asked) known.set(n, usable.has(n))
    } catch {
      return
    }
  }
}

// Faces the page brings itself (@font-face): the engine draws with them, whatever the shell says.
function pageFaces(): Set<string> {
  const faces = new Set<string>()
  try {
    document.fonts?.forEach((face) => faces.add(parseFontStack(face.family)[0]?.toLowerCase() ?? ''))
  } catch {
    // no font set to read
  }
  return faces
}

// The stack without the faces known to be skipped; null while one of its faces is not known.
function narrowed(stack: string, names: string[], own: Set<string>): string | null {
  const kept = (n: string) => keyword(n) || own.has(n.toLowerCase())
  if (!names.every((n) => kept(n) || known.has(n))) return null
  const drawn = names.filter((n) => kept(n) || known.get(n))
  return drawn.length ? formatFontStack(drawn) : stack
}

/**
 * The stack without the faces the engine would skip here. Unchanged outside the shell, when the
 * shell cannot say, or when nothing of it would be left.
 */
export async function usableFontStack(stack: string): Promise<string> {
  return (await usableFontStacks([stack]))[0]!
}

/** Each stack as `usableFontStack` gives it, with as few questions to the shell as can be. */
export async function usableFontStacks(stacks: readonly string[]): Promise<string[]> {
  if (!isInShell()) return [...stacks]
  const names = stacks.map(parseFontStack)
  const own = pageFaces()
  await learn(names.flat(), own)
  return stacks.map((stack, i) => (names[i]!.length ? (narrowed(stack, names[i]!, own) ?? stack) : stack))
}

/**
 * Each stack as `usableFontStack` gives it when every face it names is known already, else null;
 * the page's own faces are read once for all of them.
 */
export function knownUsableFontStacks(stacks: readonly string[]): (string | null)[] {
  if (!isInShell()) return [...stacks]
  const own = pageFaces()
  return stacks.map((stack) => {
    const names = parseFontStack(stack)
    return names.length ? narrowed(stack, names, own) : stack
  })
}
