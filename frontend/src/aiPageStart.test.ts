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

/** The components a module's text takes from Naive UI's index by name (not for types only). */
export function naiveComponents(text: string): string[] {
  const found: string[] = []
  for (const m of text.matchAll(/(?:^|[\n;])\s*import\s+\{([^}]*)\}\s*from\s*(['"])naive-ui\2/g)) {
    for (const name of m[1]!.split(',').map((n) => n.trim())) if (/^N[A-Z]\w*$/.test(name)) found.push(name)
  }
  return found
}

/**
 * The static import graph: source modules by path under src/, packages as "pkg:<specifier>", and
 * each Naive UI component taken from its index as "pkg:naive-ui#<name>".
 */
function importsOf(id: string): string[] {
  if (id.startsWith('pkg:')) return []
  const file = join(SRC, id)
  const text = scriptOf(file)
  const components = naiveComponents(text).map((name) => `pkg:naive-ui#${name}`)
  return components.concat(staticImports(text).flatMap((spec) => {
    if (!spec.startsWith('.')) return [`pkg:${spec}`]
    const target = resolveSource(file, spec)
    return target ? [relative(SRC, target).split('\\').join('/')] : []
  }))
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
  // Nor what only a click opens or what starts after the first view: the editor's UI store (with the typesetting themes it brings),
  // the typesetting itself, the image host's upload (its settings, the custom script, the WeChat
  // account), and Naive's modal of closed dialogs.
  /^editor\/stores\/ui\.ts$/,
  /^typesetting\//,
  /^services\/images\/(upload|env|hosts)\.ts$/,
  /^pkg:naive-ui#NModal$/,
  // Naive's popups and the switches inside them: their triggers are drawn at once, their code
  // loads after the first view.
  /^pkg:naive-ui#N(Popover|Popselect|Tooltip|Dropdown|Switch)$/,
  // Naive's input, with its styles the largest of its widgets: the composer is a plain field, and
  // a rename or a dialog's search field loads it when it shows.
  /^pkg:naive-ui#NInput$/,
  /^shell\/onDemandWidgets\//,
  // The editor's file browser (its documents, file operations and listing) and the proactive
  // service, which starts after the first view.
  /^editor\/stores\/fileBrowser\.ts$/,
  /^ai-page\/proactive\//,
  // The model list and the stored settings' update: read after mount.
  /^agent\/(models|providers)\.ts$/,
  /^ai-page\/settings\/agent\/settingsStore\.ts$/,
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

  it.each<[string, string[]]>([
    ["import { NButton, NModal } from 'naive-ui'\nimport { NInput } from './n'", ['NButton', 'NModal']],
    ["import { type ButtonProps, NDropdown } from 'naive-ui'\nimport type { NSwitch } from 'naive-ui'", ['NDropdown']],
    ["const N = await import('naive-ui/es/modal')", []],
  ])('finds the Naive components of %j: %j', (text, expected) => {
    expect(naiveComponents(text)).toEqual(expected)
  })

  it('bring in nothing that waits for a first message, reply or diagram', () => {
    const chain = forbiddenChain(importsOf, ['ai-page/CreationPage.vue'], DEFERRED)
    expect(chain, chain?.join(' → ')).toBeNull()
  })
})
