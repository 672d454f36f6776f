// Build check: the modules the page loads for its first view (the entry and the editor page, with
// everything they import statically) must not pull in what only a later action needs (the WeChat
// conversion, syntax highlighting of the preview, diagrams, math, the terminal, …). Such a module
// costs the writer its load and run time at every start; it belongs behind an import() at its
// first use. The build fails with the import chain that brings one in.

/**
 * The shortest chain of static imports from one of `roots` to a module matching `forbidden`, or
 * null when there is none.
 * @param {(id: string) => readonly string[]} importsOf
 * @param {readonly string[]} roots
 * @param {readonly RegExp[]} forbidden
 * @returns {string[] | null}
 */
export function forbiddenChain(importsOf, roots, forbidden) {
  const previous = new Map(roots.map((root) => [root, null]))
  const queue = [...roots]
  for (let i = 0; i < queue.length; ++i) {
    const id = queue[i]
    if (forbidden.some((pattern) => pattern.test(id))) {
      const chain = []
      for (let at = id; at !== null; at = previous.get(at)) chain.unshift(at)
      return chain
    }
    for (const next of importsOf(id)) {
      if (previous.has(next)) continue
      previous.set(next, id)
      queue.push(next)
    }
  }
  return null
}

/**
 * The Rollup plugin. `roots` are absolute module ids; a build that has none of them (a worker's)
 * is not checked, a build missing only some of them fails, so a renamed root is noticed.
 * @param {{ roots: string[], forbidden: RegExp[], base?: string }} options
 */
export function firstViewGuard({ roots, forbidden, base = '' }) {
  const short = (id) => id.replace(/^.*\/node_modules\//, '').replace(base, '')
  return {
    name: 'caldora-first-view-guard',
    apply: 'build',
    generateBundle() {
      const ids = new Set(this.getModuleIds())
      const present = roots.filter((root) => ids.has(root))
      if (present.length === 0) return
      if (present.length !== roots.length) {
        this.error(`first-view check: ${roots.filter((root) => !ids.has(root)).map(short).join(', ')} is not part of the build`)
      }
      const chain = forbiddenChain((id) => this.getModuleInfo(id)?.importedIds ?? [], roots, forbidden)
      if (chain) {
        this.error(`first-view check: ${short(chain.at(-1))} is loaded with the first view (${chain.map(short).join(' → ')}); import it where it is first used`)
      }
    },
  }
}
