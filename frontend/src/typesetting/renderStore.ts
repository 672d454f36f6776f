import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { ArticleRenderer, RendererOptions } from './renderer'
import { numberHeadings, sameTitle, type TitleEntry } from './headings'
import type { ArticleBlocks } from './blockRender'
import type { BlockPreview, LiveArticle } from './blockPreview'
import { runMermaidIn } from './extensions/mermaid'
import { countWriterChars } from './readingTime'

// The parser, the sanitiser and the highlighter are chunks of their own: the editor shows before
// they load, and the first render (or a copy, export or publish) brings them in.
type PreviewModule = typeof import('./blockPreview')
let previewModule: PreviewModule | null = null
let previewLoad: Promise<PreviewModule> | null = null

function loadPreviewModule(): Promise<PreviewModule> {
  previewLoad ??= import('./blockPreview').then(
    (module) => (previewModule = module),
    (error) => {
      previewLoad = null
      throw error
    },
  )
  return previewLoad
}

export interface StoreReadingTime {
  chars: number
  words: number
  minutes: number
}

export interface FullRenderResult extends StoreReadingTime {
  html: string
  titleList: TitleEntry[]
}

export const NO_RENDERER = 'Renderer not initialized. Call initRendererInstance first.'

function sameTitles(a: readonly TitleEntry[], b: readonly TitleEntry[]): boolean {
  return a === b || (a.length === b.length && a.every((t, i) => sameTitle(t, b[i]!)))
}

const PENDING_CODE = 'code[data-language-pending]'
const PLANTUML = '[data-plantuml-src]'

/** Highlights code whose language the render did not know; the highlighter loads only for such code. */
async function highlightPendingIn(root: ParentNode): Promise<void> {
  if (!root.querySelector(PENDING_CODE)) return
  const { highlightPendingBlocks } = await import('./highlight')
  await highlightPendingBlocks(undefined, root)
}

/** Drawing that a block render leaves to the page, done for the blocks just inserted. */
function completeInsertedBlocks(elements: Element[]): void {
  // The highlighter is fetched once per slice, not once per block.
  const pending = elements.filter((element) => element.querySelector(PENDING_CODE))
  if (pending.length) {
    import('./highlight')
      .then(({ highlightPendingBlocks }) => Promise.all(pending.map((element) => highlightPendingBlocks(undefined, element))))
      .catch((error) => console.error('[preview] Failed to highlight code:', error))
  }
  void runMermaidIn(elements)
  if (elements.some((element) => element.matches(PLANTUML) || element.querySelector(PLANTUML))) {
    import('./extensions/plantuml')
      .then(({ loadPlantUmlIn }) => loadPlantUmlIn(elements))
      .catch((error) => console.error('[preview] Failed to load PlantUML diagrams:', error))
  }
}

export const useRenderStore = defineStore('render', () => {
  // The live preview's render, as blocks; the article HTML is built from it only when read.
  const liveArticle = shallowRef<LiveArticle | null>(null)
  const setOutput = ref('')
  const output = computed<string>({
    // A live render is only taken once the preview module is loaded (showLive).
    get: () => (liveArticle.value && previewModule ? numberHeadings(previewModule.liveArticleHtml(liveArticle.value)).html : setOutput.value),
    set(html) {
      liveArticle.value = null
      setOutput.value = html
    },
  })
  const fullOutput = ref('')
  const readingTime = ref<StoreReadingTime>({ chars: 0, words: 0, minutes: 0 })
  // Replaced whole, never changed in place: a long article's outline holds thousands of entries.
  const titleList = shallowRef<TitleEntry[]>([])
  type RendererSetup = Partial<Pick<RendererOptions, 'isMacCodeBlock' | 'isShowLineNumber'>>
  let rendererSetup: RendererSetup | null = null
  let renderer: Promise<ArticleRenderer> | null = null

  /** Sets up the page's renderer; it is built (and the parser loaded) when first asked for. */
  function initRendererInstance(options: RendererSetup = {}): void {
    rendererSetup = { isMacCodeBlock: options.isMacCodeBlock, isShowLineNumber: options.isShowLineNumber }
    renderer = null
  }

  /** The page's renderer, loading the parser on first use; `fallback` sets it up where nothing did. */
  function loadRenderer(fallback?: RendererSetup): Promise<ArticleRenderer> {
    if (renderer) return renderer
    if (!rendererSetup && fallback) initRendererInstance(fallback)
    const setup = rendererSetup
    if (!setup) return Promise.reject(new Error(NO_RENDERER))
    const loading = import('./renderer').then(({ createRenderer }) => createRenderer(setup))
    renderer = loading
    // A failed load is tried again by the next caller.
    loading.catch(() => {
      if (renderer === loading) renderer = null
    })
    return loading
  }

  function extractTitles(): void {
    const numbered = numberHeadings(output.value)
    output.value = numbered.html
    titleList.value = numbered.titleList
  }

  let blockPreview: BlockPreview | null = null
  let shown: Promise<void> = Promise.resolve()
  let pendingRender: () => Promise<void> = () => Promise.resolve()

  /** Takes a block render of the live preview; the preview shows it through showIn. */
  async function showLive(result: ArticleBlocks, chars: number): Promise<void> {
    try {
      await loadPreviewModule()
    } catch (error) {
      console.error('[preview] Failed to show the render:', error)
      return
    }
    liveArticle.value = { frame: result.frame, blocks: result.blocks }
    readingTime.value = { chars, words: result.readingTime.words, minutes: Math.ceil(result.readingTime.minutes) }
    fullOutput.value = ''
  }

  /** Brings the preview element up to the live render, changing only the blocks that differ. */
  function showIn(host: Element): Promise<void> {
    const article = liveArticle.value
    if (!article) return Promise.resolve()
    shown = loadPreviewModule()
      .then((module) => {
        blockPreview ??= new module.BlockPreview({ onInserted: completeInsertedBlocks })
        return blockPreview.show(host, article)
      })
      .then(
        (titles) => {
          // A render replaced meanwhile (or large-file mode) keeps its own outline; an equal one stays,
          // so the outline's views are not redrawn after every pause in typing.
          if (titles && liveArticle.value === article && !sameTitles(titles, titleList.value)) titleList.value = titles
        },
        (error) => console.error('[preview] Failed to show the render:', error),
      )
    return shown
  }

  /** Set by the live preview: renders what is waiting for a pause in typing, now. */
  function setPendingRender(run: () => Promise<void>): void {
    pendingRender = run
  }

  /** Resolves once the preview shows the text as it is now (copy and export read the preview). */
  async function whenCurrent(): Promise<void> {
    await pendingRender()
    await shown
  }

  /** Renders the whole article in one piece on the page. */
  async function render(content: string, options: Partial<RendererOptions> = {}): Promise<string> {
    const [renderer, { renderMarkdown, postProcessHtml }] = await Promise.all([loadRenderer(), import('./pipeline')])
    renderer.reset(options)
    const { html, readingTime: estimate } = renderMarkdown(content, renderer)
    const article = postProcessHtml(html, estimate, renderer)
    readingTime.value = { chars: countWriterChars(content), words: estimate.words, minutes: Math.ceil(estimate.minutes) }
    output.value = article
    fullOutput.value = article
    blockPreview?.reset()
    extractTitles()
    return output.value
  }

  function setFullRenderResult(result: FullRenderResult): void {
    fullOutput.value = result.html
    readingTime.value = { chars: result.chars, words: result.words, minutes: result.minutes }
    titleList.value = result.titleList
  }

  /** Runs after the preview DOM is updated: late languages. */
  function afterPreviewUpdate(root: ParentNode): Promise<void> {
    return highlightPendingIn(root)
  }

  return {
    output,
    liveArticle,
    fullOutput,
    readingTime,
    titleList,
    initRendererInstance,
    loadRenderer,
    render,
    extractTitles,
    setFullRenderResult,
    afterPreviewUpdate,
    showLive,
    showIn,
    setPendingRender,
    whenCurrent,
  }
})
