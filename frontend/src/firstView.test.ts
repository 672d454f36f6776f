import { describe, expect, it } from 'vitest'
import { firstViewGuard, forbiddenChain } from '../scripts/first-view-guard.mjs'

const graph: Record<string, string[]> = {
  main: ['app', 'vue'],
  app: ['store', 'vue'],
  store: ['renderer'],
  renderer: ['/nm/highlight.js/lib/common.js'],
  page: ['store', 'lazy-free'],
  'lazy-free': [],
  vue: ['app'],
}
const importsOf = (id: string) => graph[id] ?? []

describe('the first-view build check', () => {
  it.each([
    { roots: ['main'], forbidden: [/highlight\.js/], chain: ['main', 'app', 'store', 'renderer', '/nm/highlight.js/lib/common.js'] },
    { roots: ['page', 'main'], forbidden: [/highlight\.js/], chain: ['page', 'store', 'renderer', '/nm/highlight.js/lib/common.js'] },
    { roots: ['main', 'page'], forbidden: [/cheerio/], chain: null },
    { roots: ['lazy-free'], forbidden: [/highlight\.js/], chain: null },
    { roots: ['main'], forbidden: [/^app$/, /highlight/], chain: ['main', 'app'] },
  ])('finds the shortest chain from $roots to $forbidden (through an import cycle too)', ({ roots, forbidden, chain }) => {
    expect(forbiddenChain(importsOf, roots, forbidden)).toEqual(chain)
  })

  function runPlugin(ids: string[]): string | null {
    const plugin = firstViewGuard({ roots: ['/src/main', '/src/page'], forbidden: [/highlight\.js/], base: '/src/' })
    const context = {
      getModuleIds: () => ids[Symbol.iterator](),
      getModuleInfo: (id: string) => ({ importedIds: id === '/src/page' ? ['/x/node_modules/highlight.js/lib/common.js'] : [] }),
      error: (message: string) => {
        throw new Error(message)
      },
    }
    try {
      ;(plugin.generateBundle as unknown as (this: typeof context) => void).call(context)
      return null
    } catch (error) {
      return (error as Error).message
    }
  }

  it('fails the build with the chain, names a root gone missing, and leaves a worker build alone', () => {
    expect(runPlugin(['/src/main', '/src/page'])).toBe(
      'first-view check: highlight.js/lib/common.js is loaded with the first view (page → highlight.js/lib/common.js); import it where it is first used',
    )
    expect(runPlugin(['/src/main'])).toBe('first-view check: page is not part of the build')
    expect(runPlugin(['/src/worker'])).toBeNull()
  })
})
