import type { MathMarkupTypesetter, MathTypesetter } from './math'
import { hasMathMarks } from './mathMarks'

/**
 * MathJax's TeX input and SVG output as both typesetters set them up, so that a formula typeset
 * away from the page comes out as the page would typeset it. Glyphs are drawn as plain paths in
 * each formula (no font cache of <use> references, which the sanitiser and WeChat drop), so a
 * copied formula stands on its own.
 */
async function texToSvg() {
  const [{ TeX }, { SVG }, { AllPackages }] = await Promise.all([
    import('mathjax-full/js/input/tex.js'),
    import('mathjax-full/js/output/svg.js'),
    import('mathjax-full/js/input/tex/AllPackages.js'),
  ])
  return {
    // AMS numbering: `equation`-like environments carry "(1)" and `\eqref` resolves.
    tex: new TeX({ packages: AllPackages.filter((name: string) => name !== 'bussproofs'), tags: 'ams' }),
    svg: new SVG({ fontCache: 'none' }),
  }
}

/** Builds the page's TeX → SVG typesetter from the bundled MathJax modules. */
export async function createMathTypesetter(): Promise<MathTypesetter> {
  const [{ mathjax }, { browserAdaptor }, { RegisterHTMLHandler }, { tex, svg }] = await Promise.all([
    import('mathjax-full/js/mathjax.js'),
    import('mathjax-full/js/adaptors/browserAdaptor.js'),
    import('mathjax-full/js/handlers/html.js'),
    texToSvg(),
  ])
  RegisterHTMLHandler(browserAdaptor())
  const doc = mathjax.document(document, { InputJax: tex, OutputJax: svg })
  return {
    texReset: () => tex.parseOptions.tags.reset(),
    tex2svg: (source, options) => doc.convert(source, { display: options.display }) as Element,
  }
}

/**
 * The same typesetter for a render away from the page (the render worker): MathJax on its own
 * light document, handing out each formula's markup as the page's typesetter leaves it in the
 * preview. The page then loads no typesetter of its own for the live preview; parsing and setting
 * up MathJax on the page held it for 100-200 ms, once or twice, when the first formula of a session
 * was shown.
 */
export async function createMarkupTypesetter(): Promise<MathMarkupTypesetter> {
  const [{ liteAdaptor }, { HTMLHandler }, { tex, svg }] = await Promise.all([
    import('mathjax-full/js/adaptors/liteAdaptor.js'),
    import('mathjax-full/js/handlers/html/HTMLHandler.js'),
    texToSvg(),
  ])
  const adaptor = liteAdaptor()
  // Attribute values escaped as the page's engine writes them out.
  adaptor.parser.protectAttribute = (text: string) => String(text).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/\u00a0/g, '&nbsp;')
  // A handler of its own, not the registry's: a page that has its own typesetter registered keeps it.
  const doc = new HTMLHandler(adaptor).create('', { InputJax: tex, OutputJax: svg })
  return {
    svgMarkup(source, display) {
      tex.parseOptions.tags.reset()
      const element = adaptor.firstChild(doc.convert(source, { display })) as ReturnType<typeof adaptor.node>
      // Text outside the TeX fonts is measured by the page's engine; here it could only be guessed.
      if (!element || adaptor.kind(element) !== 'svg' || adaptor.tags(element, 'text').length > 0) return null
      // As the page's typesetter does it in renderMath.
      const width = adaptor.getStyle(element, 'min-width') || adaptor.getAttribute(element, 'width') || ''
      adaptor.removeAttribute(element, 'width')
      for (const node of [element, ...adaptor.tags(element, 'svg')]) {
        for (const name of ['width', 'height']) {
          if (adaptor.getAttribute(node, name) === '') adaptor.removeAttribute(node, name)
        }
      }
      adaptor.setStyle(element, 'display', 'initial')
      adaptor.setStyle(element, 'max-width', '300vw !important')
      adaptor.setStyle(element, 'flex-shrink', '0')
      if (width) adaptor.setStyle(element, 'width', width)
      return adaptor.outerHTML(element)
    },
  }
}

let loadingMarkup: Promise<MathMarkupTypesetter | null> | null = null

/** The typesetter of renders away from the page, loaded once; null when it cannot load. */
export function loadMarkupTypesetter(): Promise<MathMarkupTypesetter | null> {
  loadingMarkup ??= createMarkupTypesetter().catch((error: unknown) => {
    console.error('[math] Failed to load the TeX typesetter:', error)
    return null
  })
  return loadingMarkup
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

/**
 * Loads the page's typesetter when rendered blocks hold formulas left to it (the render worker
 * typesets the others, or could not load its own typesetter), so that showing them typesets them.
 * `marked` is whether they do, where the render said so: a long article's blocks need not be
 * searched again on the page after every pause in typing.
 */
export async function prepareMathForBlocks(blocks: readonly string[], marked = blocks.some(hasMathMarks)): Promise<void> {
  if (marked) await loadMathTypesetter()
}
