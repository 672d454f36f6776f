import type { MathTypesetter } from './math'

/**
 * Builds the TeX → SVG typesetter from the bundled MathJax modules. Glyphs are drawn as plain
 * paths in each formula (no font cache of <use> references, which the sanitiser and WeChat drop),
 * so a copied formula stands on its own.
 */
export async function createMathTypesetter(): Promise<MathTypesetter> {
  const [{ mathjax }, { TeX }, { SVG }, { browserAdaptor }, { RegisterHTMLHandler }, { AllPackages }] = await Promise.all([
    import('mathjax-full/js/mathjax.js'),
    import('mathjax-full/js/input/tex.js'),
    import('mathjax-full/js/output/svg.js'),
    import('mathjax-full/js/adaptors/browserAdaptor.js'),
    import('mathjax-full/js/handlers/html.js'),
    import('mathjax-full/js/input/tex/AllPackages.js'),
  ])
  RegisterHTMLHandler(browserAdaptor())
  const tex = new TeX({ packages: AllPackages.filter((name: string) => name !== 'bussproofs') })
  const svg = new SVG({ fontCache: 'none' })
  const doc = mathjax.document(document, { InputJax: tex, OutputJax: svg })
  return {
    texReset: () => tex.parseOptions.tags.reset(),
    tex2svg: (source, options) => doc.convert(source, { display: options.display }) as Element,
  }
}

let loading: Promise<MathTypesetter | null> | null = null

/**
 * Publishes a typesetter as the page's `MathJax` unless one is already there; renders after this
 * show SVG formulas. Loads once per page.
 */
export function loadMathTypesetter(): Promise<MathTypesetter | null> {
  loading ??= (async () => {
    const host = globalThis as { MathJax?: Partial<MathTypesetter> }
    if (typeof host.MathJax?.tex2svg === 'function') return host.MathJax as MathTypesetter
    try {
      const typesetter = await createMathTypesetter()
      host.MathJax = typesetter
      return typesetter
    } catch (error) {
      console.error('[math] Failed to load the TeX typesetter:', error)
      loading = null
      return null
    }
  })()
  return loading
}

// Any of the math openers ($, \(, \[) may start a formula; text without them needs no typesetter.
const MATH_OPENER = /\$|\\[([]/

/** Whether a render of this Markdown text may need the typesetter. */
export function mayContainMath(markdown: string): boolean {
  return MATH_OPENER.test(markdown)
}

/** Loads the typesetter first when the text may hold math, so the render after it shows SVG. */
export async function prepareMathFor(markdown: string): Promise<void> {
  if (mayContainMath(markdown)) await loadMathTypesetter()
}
