// Every start without a handed file lands on the AI page, and its composer must be usable as soon
// as the page shows: what only a sent message, a reply or a diagram needs (the model client, the
// agent loop and planner, the Markdown parser and sanitiser, diagrams, highlighting, math) loads
// behind an import() at its first use. This check follows the static imports of the source tree
// from the page and fails with the chain that brings one of them in.

import { existsSync, readFileSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { forbiddenChain } from '../scripts/first-view-guard.mjs'

const SRC = resolve(dirname(fileURLToPath(import.meta.url)))

// Static imports and re-exports that stay in the built code: type-only ones are erased.
const STATIC = /(?:^|[\n;])\s*(?:import|export)\s+(type\s+)?(?:([\w$]+\s*,?\s*)?(\{[^}]*\}|\*\s+as\s+[\w$]+|\*)?\s*from\s*)?(['"])([^'"]+)\4/g

/** The module paths one module's text imports statically (not for types only). */
export function staticImports(text: string): string[] {
  const found: string[] = []
  for (const m of text.matchAll(STATIC)) {
    if (m[1]) continue
    const [, , name, braces, , spec] = m
    const names = braces?.startsWith('{') ? braces.slice(1, -1).split(',').map((n) => n.trim()).filter(Boolean) : null
    if (!name && names && names.length > 0 && names.every((n) => n.startsWith('type '))) continue
    found.push(spec!)
  }
  return found
}

function scriptOf(file: string): string {
  const text = readFileSync(file, 'utf8')
  if (!file.endsWith('.vue')) return text
  return [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join('\n')
}

function resolveSource(from: string, spec: string): string | null {
  const base = resolve(dirname(from), spec.replace(/\?.*$/, ''))
  for (const candidate of [base, `${base}.ts`, `${base}.vue`, join(base, 'index.ts')]) {
    if (existsSync(candidate) && /\.(ts|vue|mjs|js)$/.test(candidate)) return candidate
  }
  return null
}

/** The static import graph: source modules by path under src/, packages as "pkg:<specifier>". */
function importsOf(id: string): string[] {
  if (id.startsWith('pkg:')) return []
  const file = join(SRC, id)
  return staticImports(scriptOf(file)).flatMap((spec) => {
    if (!spec.startsWith('.')) return [`pkg:${spec}`]
    const target = resolveSource(file, spec)
    return target ? [relative(SRC, target).split('\\').join('/')] : []
  })
}

// What an empty composer does not need, nor the editor's text view (CodeMirror). Code themes'
// style sheet addresses (highlight.js/styles) are plain URLs and fine.
const DEFERRED = [
  /^pkg:(ai|@ai-sdk\/.*|marked|dompurify|mermaid|katex|mathjax-full(\/.*)?|cytoscape)$/,
  /^pkg:highlight\.js(\/(lib|es)\/.*)?$/,
  /^agent\/(modelClient|loop|nativeStream)\.ts$/,
  /^agent\/planner\//,
  /^agent\/tools\/builtin\.ts$/,
  /^ai-page\/markdown\.ts$/,
  /^typesetting\/highlight\.ts$/,
  // The editor's view and its setup load with the editor page.
  /^pkg:(codemirror|@codemirror\/.*|@lezer\/.*)$/,
]

describe('the static imports the AI page starts with', () => {
  it.each<[string, string[]]>([
    ["import { a } from './a'\nimport b from '../b'", ['./a', '../b']],
    ["import type { T } from './t'\nexport type { U } from './u'", []],
    ["import { type T, type U } from './t'", []],
    ["import { type T, v } from './t'\nimport x, { type T2 } from './x'", ['./t', './x']],
    ["import './side.css'\nexport * from './all'\nexport { y } from 'pkg'", ['./side.css', './all', 'pkg']],
    ["const m = await import('./lazy')\nconst s = 'import x from \"./no\"'", []],
  ])('reads %j as %j', (text, expected) => {
    expect(staticImports(text)).toEqual(expected)
  })

  it('bring in nothing that waits for a first message, reply or diagram', () => {
    const chain = forbiddenChain(importsOf, ['ai-page/CreationPage.vue'], DEFERRED)
    expect(chain, chain?.join(' → ')).toBeNull()
  })
})
