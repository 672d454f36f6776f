// Build step: CodeMirror's language module schedules its background parsing with the page's
// requestIdleCallback when there is one, else with plain timers and 100 ms turns. WebKitGTK has
// none, so this module is handed ours (src/editor/codemirror/idleCallback.ts) instead. Only this module: the
// rest of the page keeps the engine's behaviour. When a CodeMirror update changes the code this
// rewrites, the build fails here rather than quietly going back to 100 ms turns.

const LANGUAGE_MODULE = /\/node_modules\/@codemirror\/language\/dist\/index\.js$/

// What is rewritten, and how often it must occur in the module.
const SWAPS = [
  ['typeof requestIdleCallback != "undefined"', 'true', 1],
  ['requestIdleCallback(', '__caldoraIdle.requestIdleCallback(', 1],
  ['cancelIdleCallback(', '__caldoraIdle.cancelIdleCallback(', 1],
]

/**
 * The language module's code with its idle callbacks taken from `standIn`.
 * @param {string} code
 * @param {string} standIn
 * @returns {string}
 */
export function withIdleCallbacks(code, standIn) {
  let out = code
  for (const [from, to, count] of SWAPS) {
    const found = out.split(from).length - 1
    if (found !== count) {
      throw new Error(`@codemirror/language: expected "${from}" ${count} time(s), found ${found}; its idle parsing changed, see scripts/idle-parse.mjs`)
    }
    out = out.split(from).join(to)
  }
  return `import * as __caldoraIdle from ${JSON.stringify(standIn)};\n${out}`
}

/**
 * @param {{ standIn: string }} options
 * @returns {import('vite').Plugin}
 */
export function idleParsing({ standIn }) {
  return {
    name: 'caldora-idle-parsing',
    apply: 'build',
    transform(code, id) {
      if (!LANGUAGE_MODULE.test(id.split('?')[0])) return null
      return { code: withIdleCallbacks(code, standIn), map: null }
    },
  }
}
