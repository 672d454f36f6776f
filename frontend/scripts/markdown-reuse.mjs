// Build step: the Markdown parser of the editor (@lezer/markdown) re-parses a changed document by
// taking over the unchanged parts of its previous tree. It takes a group of blocks over whole only
// if the group is at most a quarter the size of what it has parsed so far (so that trees stay
// balanced), but it fixes that limit once, where the unchanged text begins. From the start of a
// document the limit is 0, so after every key every block of the document was taken over one by
// one and the whole tree balanced again: up to 20–30 ms a key in a 300,000-character article.
// Here the limit follows the position of each group taken, the same quarter rule applied as the
// parser goes on, so a long unchanged stretch is taken over in a few large pieces. The build
// fails here when the parser's code changed.

const MARKDOWN_MODULE = /\/node_modules\/@lezer\/markdown\/dist\/index\.js$/

const FIXED_LIMIT = 'cur.type.isAnonymous && cur.tree && (cur.to - cur.from > maxAnonSize || !canStopAfterLastChild(cur.tree))) {'
const GROWING_LIMIT =
  'cur.type.isAnonymous && cur.tree && (cur.to - cur.from > Math.max(maxAnonSize, (toRelative(cur.from - off, cx.ranges) - cx.block.from) >> 2) || !canStopAfterLastChild(cur.tree))) {'

/**
 * The parser module's code with the reuse limit growing along the run.
 * @param {string} code
 * @returns {string}
 */
export function withGrowingReuse(code) {
  const found = code.split(FIXED_LIMIT).length - 1
  if (found !== 1) {
    throw new Error(`@lezer/markdown: expected its reuse limit once, found it ${found} time(s); its incremental parsing changed, see scripts/markdown-reuse.mjs`)
  }
  return code.replace(FIXED_LIMIT, GROWING_LIMIT)
}

/** @returns {import('vite').Plugin} */
export function markdownReuse() {
  return {
    name: 'caldora-markdown-reuse',
    apply: 'build',
    transform(code, id) {
      if (!MARKDOWN_MODULE.test(id.split('?')[0])) return null
      return { code: withGrowingReuse(code), map: null }
    },
  }
}
