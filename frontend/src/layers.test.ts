// The areas of the page are layered (frontend/README.md): a module imports only from its own area
// or from those below it. This check reads every import of the source tree and fails on one that
// reaches up or sideways.

import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join, posix, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

// Floor of each area; areas on one floor do not import each other. The deeper folder wins
// (`agent/tools` is above `agent`). Files directly under src/ put the areas together.
// The features that hang off the editor page are rooms of their own above it: the page reaches
// them only through what they register in editor/contributions.ts, and they do not import each other.
export const FEATURE_ROOMS = ['assists', 'daybook', 'git', 'imageGen', 'infographic', 'insert', 'sponsorship', 'terminal'] as const
const AREAS: Record<string, number> = {
  shell: 0,
  services: 1,
  typesetting: 2,
  editor: 3,
  ...Object.fromEntries(FEATURE_ROOMS.map((room) => [`features/${room}`, 4])),
  publishing: 5,
  agent: 5,
  'agent/tools': 6,
  'ai-page': 7,
}
const TOP = '(top)'

/** The area of a path relative to src/, or null when it lies in no known area. */
export function areaOf(path: string): string | null {
  const parts = path.split('/')
  if (parts.length === 1) return parts[0]! in AREAS ? parts[0]! : TOP
  const two = `${parts[0]}/${parts[1]}`
  if (two in AREAS) return two
  return parts[0]! in AREAS ? parts[0]! : null
}

const IMPORT = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+|\bvi\.(?:mock|doMock|importActual)\s*(?:<[^>]*>)?\(\s*|new URL\(\s*)(['"])(\.{1,2}\/[^'"]+)\1/g

/** Relative import paths of one module's text. */
export function importsOf(text: string): string[] {
  return [...text.matchAll(IMPORT)].map((m) => m[2]!)
}

/** One line per import that runs against the layers: "<file> → <target>: <why>". */
export function violations(files: Record<string, string>): string[] {
  const found: string[] = []
  for (const [file, text] of Object.entries(files)) {
    const from = areaOf(file)
    if (from === null) {
      found.push(`${file}: its folder is not one of the areas`)
      continue
    }
    for (const spec of importsOf(text)) {
      const target = posix.normalize(posix.join(posix.dirname(file), spec))
      if (target === '..' || target.startsWith('../')) continue
      const to = areaOf(target)
      if (to === null || to === from || from === TOP) continue
      if (to === TOP || AREAS[to]! >= AREAS[from]!) found.push(`${file} → ${target}: ${from} may not import ${to}`)
    }
  }
  return found
}

/** The module a relative import names, among the files given. */
function resolveImport(files: Record<string, string>, file: string, spec: string): string | null {
  const target = posix.normalize(posix.join(posix.dirname(file), spec))
  return [target, `${target}.ts`, `${target}/index.ts`].find((t) => t in files) ?? null
}

/**
 * The import circles among the modules under `prefix` (type imports count: a circle of types is
 * still two modules that cannot be read one without the other), each as its modules sorted.
 */
export function importCircles(files: Record<string, string>, prefix: string): string[][] {
  const inside = Object.keys(files).filter((f) => f.startsWith(prefix))
  const edges = new Map(inside.map((f) => [f, importsOf(files[f]!).map((s) => resolveImport(files, f, s)).filter((t): t is string => !!t && t.startsWith(prefix))]))
  // Tarjan's strongly connected components: every component of more than one module is a circle.
  let counter = 0
  const index = new Map<string, number>()
  const low = new Map<string, number>()
  const stack: string[] = []
  const circles: string[][] = []
  const visit = (v: string): void => {
    index.set(v, counter)
    low.set(v, counter++)
    stack.push(v)
    for (const w of edges.get(v)!) {
      if (!index.has(w)) {
        visit(w)
        low.set(v, Math.min(low.get(v)!, low.get(w)!))
      } else if (stack.includes(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!))
    }
    if (low.get(v) !== index.get(v)) return
    const part = stack.splice(stack.indexOf(v))
    if (part.length > 1 || edges.get(v)!.includes(v)) circles.push(part.sort())
  }
  for (const f of inside) if (!index.has(f)) visit(f)
  return circles
}

const SRC = resolve(dirname(fileURLToPath(import.meta.url)))

function sourceTree(dir = SRC, out: Record<string, string> = {}): Record<string, string> {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) sourceTree(path, out)
    else if (/\.(ts|vue|mjs)$/.test(entry.name)) out[relative(SRC, path).split('\\').join('/')] = readFileSync(path, 'utf8')
  }
  return out
}

describe('the layer rule', () => {
  it.each<[string, string, string, boolean]>([
    ['editor/a.ts', "import { disk } from '../services/disk'", 'down', true],
    ['editor/a.ts', "import { x } from '../typesetting'", 'down', true],
    ['editor/stores/a.ts', "const { y } = await import('./b')", 'same area', true],
    ['agent/tools/t.ts', "import { a } from '../run'", 'tools use the agent', true],
    ['App.vue', "import E from './editor/EditorPage.vue'", 'the top puts areas together', true],
    ['services/a.ts', "import { useStore } from '../editor/stores/editor'", 'up', false],
    ['typesetting/wechat/a.ts', "import { article } from '../../services/article'", 'down', true],
    ['services/images/a.ts', "export { x } from '../../typesetting/renderer'", 'up', false],
    ['shell/a.ts', "vi.mock('../services/disk', () => ({}))", 'up in a mock', false],
    ['agent/run.ts', "import type { T } from './tools/t'", 'the agent below its tools', false],
    ['publishing/p.ts', "import { a } from '../agent/run'", 'sideways', false],
    ['editor/a.ts', "import { boot } from '../main'", 'to the top', false],
    ['stray/a.ts', "import { a } from '../shell/ipc'", 'an unknown area', false],
    ['features/git/GitHost.vue', "import { registerActionHandler } from '../../editor/actions/runner'", 'a feature uses the editor', true],
    ['editor/EditorPage.vue', "const git = () => import('../features/git/GitHost.vue')", 'the page loads a feature itself', false],
    ['editor/components/LeftSidebar.vue', "import DaybookButton from '../../features/daybook/DaybookButton.vue'", 'the sidebar imports a feature', false],
    ['editor/actions/runner.ts', "import { a } from '../../features/assists/assistRequests'", 'the editor below a feature', false],
    ['features/imageGen/a.ts', "import { b } from '../assists/agentBridge'", 'one feature another', false],
    ['features/a.ts', "import { b } from '../shell/ipc'", 'loose in the features floor', false],
    ['publishing/install.ts', "import { c } from '../features/insert/markup'", 'above the features', true],
    ['main.ts', "import { contributeFeatures } from './feature-contributions'", 'the top registers the features', true],
  ])('%s: %s (%s)', (file, text, _why, allowed) => {
    expect(violations({ [file]: text })).toHaveLength(allowed ? 0 : 1)
  })

  it('holds for every module of the page', () => {
    const tree = sourceTree()
    expect(Object.keys(tree).length).toBeGreaterThan(100)
    expect(violations(tree)).toEqual([])
  })
})

describe('the agent\'s modules', () => {
  it.each<[string, Record<string, string>, string[][]]>([
    ['a chain', { 'agent/a.ts': "import { b } from './b'", 'agent/b.ts': "import { c } from './sub'", 'agent/sub/index.ts': '' }, []],
    ['two modules that import each other', { 'agent/a.ts': "import { b } from './b'", 'agent/b.ts': "import type { A } from './a'" }, [['agent/a.ts', 'agent/b.ts']]],
    ['a circle through a folder', { 'agent/loop.ts': "import { p } from './planner'", 'agent/planner/index.ts': "export * from './p'", 'agent/planner/p.ts': "const l = await import('../loop')" },
      [['agent/loop.ts', 'agent/planner/index.ts', 'agent/planner/p.ts']]],
    ['a circle outside the agent', { 'editor/a.ts': "import { b } from './b'", 'editor/b.ts': "import { a } from './a'" }, []],
  ])('%s', (_name, files, circles) => {
    expect(importCircles(files, 'agent/')).toEqual(circles)
  })

  it('import one another in no circle', () => {
    expect(importCircles(sourceTree(), 'agent/')).toEqual([])
  })
})
