import { defineStore } from 'pinia'
import { ref } from 'vue'
import { createRenderer, type ArticleRenderer, type RendererOptions } from './renderer'
import { numberHeadings, postProcessHtml, renderMarkdown, type TitleEntry } from './pipeline'
import { highlightPendingBlocks } from './highlight'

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

export const useRenderStore = defineStore('render', () => {
  const output = ref('')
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

  function render(content: string, options: Partial<RendererOptions> = {}): string {
    if (!renderer) throw new Error(NO_RENDERER)
    renderer.reset(options)
    const { html, readingTime: estimate } = renderMarkdown(content, renderer)
    const article = postProcessHtml(html, estimate, renderer)
    readingTime.value = { chars: content.length, words: estimate.words, minutes: Math.ceil(estimate.minutes) }
    output.value = article
    fullOutput.value = article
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
    fullOutput,
    readingTime,
    titleList,
    initRendererInstance,
    getRenderer,
    render,
    extractTitles,
    setFullRenderResult,
    afterPreviewUpdate,
  }
})
