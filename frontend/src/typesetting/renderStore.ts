import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { createRenderer, type ArticleRenderer, type RendererOptions } from './renderer'
import { numberHeadings, postProcessHtml, renderMarkdown, type TitleEntry } from './pipeline'
import { highlightPendingBlocks } from './highlight'
import type { ArticleBlocks } from './blockRender'
import { BlockPreview, liveArticleHtml, type LiveArticle } from './blockPreview'
import { runMermaidIn } from './extensions/mermaid'
import { loadPlantUmlIn } from './extensions/plantuml'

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
  return a.length === b.length && a.every((t, i) => t.url === b[i]!.url && t.title === b[i]!.title && t.level === b[i]!.level)
}

/** Drawing that a block render leaves to the page, done for the blocks just inserted. */
function completeInsertedBlocks(elements: Element[]): void {
  for (const element of elements) {
    if (element.querySelector('code[data-language-pending]')) void highlightPendingBlocks(undefined, element)
  }
  void runMermaidIn(elements)
  loadPlantUmlIn(elements)
}

export const useRenderStore = defineStore('render', () => {
  // The live preview's render, as blocks; the article HTML is built from it only when read.
  const liveArticle = shallowRef<LiveArticle | null>(null)
  const setOutput = ref('')
  const output = computed<string>({
    get: () => (liveArticle.value ? numberHeadings(liveArticleHtml(liveArticle.value)).html : setOutput.value),
    set(html) {
      liveArticle.value = null
      setOutput.value = html
    },
  })
  const fullOutput = ref('')
  const readingTime = ref<StoreReadingTime>({ chars: 0, words: 0, minutes: 0 })
  const titleList = ref<TitleEntry[]>([])
  let renderer: ArticleRenderer | null = null

  function initRendererInstance(options: Partial<Pick<RendererOptions, 'isMacCodeBlock' | 'isShowLineNumber'>> = {}): ArticleRenderer {
    renderer = createRenderer({ isMacCodeBlock: options.isMacCodeBlock, isShowLineNumber: options.isShowLineNumber })
    return renderer
  }

  function getRenderer(): ArticleRenderer | null {
    return renderer
  }

  function extractTitles(): void {
    const numbered = numberHeadings(output.value)
    output.value = numbered.html
    titleList.value = numbered.titleList
  }

  const blockPreview = new BlockPreview({ onInserted: completeInsertedBlocks })
  let shown: Promise<void> = Promise.resolve()
  let pendingRender: () => Promise<void> = () => Promise.resolve()

  /** Takes a block render of the live preview; the preview shows it through showIn. */
  function showLive(result: ArticleBlocks, chars: number): void {
    liveArticle.value = { frame: result.frame, blocks: result.blocks }
    readingTime.value = { chars, words: result.readingTime.words, minutes: Math.ceil(result.readingTime.minutes) }
    fullOutput.value = ''
  }

  /** Brings the preview element up to the live render, changing only the blocks that differ. */
  function showIn(host: Element): Promise<void> {
    const article = liveArticle.value
    if (!article) return Promise.resolve()
    shown = blockPreview.show(host, article).then(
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

  function render(content: string, options: Partial<RendererOptions> = {}): string {
    if (!renderer) throw new Error(NO_RENDERER)
    renderer.reset(options)
    const { html, readingTime: estimate } = renderMarkdown(content, renderer)
    const article = postProcessHtml(html, estimate, renderer)
    readingTime.value = { chars: content.length, words: estimate.words, minutes: Math.ceil(estimate.minutes) }
    output.value = article
    fullOutput.value = article
    blockPreview.reset()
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
    return highlightPendingBlocks(undefined, root)
  }

  return {
    output,
    liveArticle,
    fullOutput,
    readingTime,
    titleList,
    initRendererInstance,
    getRenderer,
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
