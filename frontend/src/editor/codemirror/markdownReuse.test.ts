import fs from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { IterMode, Tree, TreeBuffer, TreeFragment } from '@lezer/common'
import { markdownReuse, withGrowingReuse } from '../../../scripts/markdown-reuse.mjs'

type MarkdownModule = typeof import('@lezer/markdown')

const file = createRequire(import.meta.url).resolve('@lezer/markdown').replace(/index\.cjs$/, 'index.js')
const installed = fs.readFileSync(file, 'utf8')

// The parser module as the build hands it to the editor, next to the installed one so that it
// shares its imports (and so its tree classes) with this test.
let scratch = ''
let rewritten: MarkdownModule
let original: MarkdownModule
beforeAll(async () => {
  scratch = fs.mkdtempSync(path.join(path.dirname(file), 'caldora-reuse-'))
  const copy = path.join(scratch, 'index.mjs')
  fs.writeFileSync(copy, withGrowingReuse(installed))
  rewritten = (await import(/* @vite-ignore */ pathToFileURL(copy).href)) as MarkdownModule
  original = (await import(/* @vite-ignore */ pathToFileURL(file).href)) as MarkdownModule
})
afterAll(() => {
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true })
})

const fixture = fs.readFileSync(path.join(__dirname, '../../typesetting/fixtures/article.md'), 'utf8')
function longText(chars: number): string {
  let text = '# 长文开篇\n\n'
  while (text.length < chars) text += `${fixture}\n\n`
  return text
}

function editorParser(module: MarkdownModule) {
  return module.parser.configure([module.GFM, module.Subscript, module.Superscript, module.Emoji])
}

interface Parsed {
  text: string
  tree: Tree
  fragments: readonly TreeFragment[]
}

function parseFresh(parser: ReturnType<typeof editorParser>, text: string): Parsed {
  const tree = parser.parse(text)
  return { text, tree, fragments: TreeFragment.addTree(tree) }
}

/** The document after replacing [from, to) with `insert`, parsed from the previous tree. */
function edit(parser: ReturnType<typeof editorParser>, before: Parsed, from: number, to: number, insert: string): Parsed {
  const text = before.text.slice(0, from) + insert + before.text.slice(to)
  const fragments = TreeFragment.applyChanges(before.fragments, [{ fromA: from, toA: to, fromB: from, toB: from + insert.length }])
  const tree = parser.parse(text, fragments)
  return { text, tree, fragments: TreeFragment.addTree(tree, fragments) }
}

/** The named nodes with their ranges: what highlighting and commands see of a tree. */
function shape(tree: Tree): string {
  const nodes: string[] = []
  tree.iterate({ enter: (node) => void nodes.push(`${node.name}@${node.from}-${node.to}`) })
  return nodes.join(' ')
}

function depth(tree: Tree): number {
  const cursor = tree.cursor(IterMode.IncludeAnonymous)
  let level = 0
  let deepest = 0
  for (;;) {
    if (cursor.firstChild()) {
      deepest = Math.max(deepest, ++level)
      continue
    }
    for (;;) {
      if (cursor.nextSibling()) break
      if (!cursor.parent()) return deepest
      level--
    }
  }
}

/** The length of the largest piece of `after` that is a subtree of `before`, taken over whole. */
function largestTakenOver(before: Tree, after: Tree): number {
  const old = new Set<Tree | TreeBuffer>()
  const collect = (node: Tree | TreeBuffer) => {
    old.add(node)
    if (node instanceof Tree) node.children.forEach(collect)
  }
  collect(before)
  let largest = 0
  const visit = (node: Tree | TreeBuffer) => {
    if (old.has(node)) largest = Math.max(largest, node.length)
    else if (node instanceof Tree) node.children.forEach(visit)
  }
  after.children.forEach(visit)
  return largest
}

describe('the editor parser taking over the unchanged rest of a long document', () => {
  it('parses every edit to the tree a fresh parse gives, and the tree stays shallow', () => {
    const parser = editorParser(rewritten)
    let doc = parseFresh(parser, longText(60_000))
    // What a writer does: typing, new lines and blocks, deletions, markup that changes what follows.
    const edits = ['字', 'a', ' ', '\n', '\n\n', '# ', '```\n', '- ', '> ', '**', '`', '| a | b |\n', '---\n', '<div>\n', '1. ', '    ', '$$\n', '[x](y)']
    let seed = 7
    const next = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n)
    for (let i = 0; i < 300; i++) {
      const where = [2, doc.text.length - next(200), next(doc.text.length)][i % 3]!
      const from = Math.max(0, Math.min(where, doc.text.length))
      const to = i % 7 === 6 ? Math.min(doc.text.length, from + next(40)) : from
      doc = edit(parser, doc, from, to, edits[i % edits.length]!)
      if (i % 10 === 9) {
        const fresh = parser.parse(doc.text)
        expect(shape(doc.tree), `after edit ${i}`).toBe(shape(fresh))
        expect(depth(doc.tree)).toBeLessThanOrEqual(2 * depth(fresh) + 4)
      }
    }
  })

  it('takes over the rest of the document in large pieces after an edit at its start', () => {
    const text = longText(120_000)
    for (const [module, large] of [
      [rewritten, true],
      // As installed, every block after the edit was taken over one by one.
      [original, false],
    ] as const) {
      const parser = editorParser(module)
      const before = parseFresh(parser, text)
      const after = edit(parser, before, 2, 2, '字')
      expect(shape(after.tree)).toBe(shape(parser.parse(after.text)))
      expect(largestTakenOver(before.tree, after.tree) >= text.length / 8).toBe(large)
    }
  })
})

describe('the build step that rewrites the parser', () => {
  it('fails the build when the parser changed the code it rewrites', () => {
    const changed = installed.replace('cur.to - cur.from > maxAnonSize', 'cur.to - cur.from > limit')
    expect(() => withGrowingReuse(changed)).toThrow('expected its reuse limit once, found it 0 time(s)')
  })

  it('rewrites that module only', () => {
    const transform = markdownReuse().transform as (code: string, id: string) => { code: string } | null
    expect(transform(installed, '/p/node_modules/@lezer/common/dist/index.js')).toBeNull()
    const code = transform(installed, `${file}?v=1`)?.code
    expect(code).toContain('Math.max(maxAnonSize, (toRelative(cur.from - off, cx.ranges) - cx.block.from) >> 2)')
    expect(code!.length - installed.length).toBeLessThan(100)
  })
})
