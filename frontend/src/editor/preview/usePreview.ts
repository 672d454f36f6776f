// From editor text to preview: the debounced live render, local images, and large-file mode.

import { nextTick, onBeforeUnmount, ref, shallowRef } from 'vue'
import { isInShell } from '../../shell/ipc'
import { afterNextPaint } from '../../shell/afterPaint'
import {
  countWriterChars,
  inlineLocalImages,
  postProcessHtml,
  prepareMathForBlocks,
  useRenderStore,
  useThemeStore,
  type ArticleRenderer,
  type LinkCitation,
  type ReadingTime,
} from '../../typesetting'
import { article } from '../../services/article'
import { disk } from '../../services/disk'
import { themeSheet } from '../../services/themeSheet'
import {
  LARGE_DOC_RERENDER_MS,
  LargePreview,
  buildFrameDocument,
  isLargeDocument,
  type LargePreviewState,
  type WorkerLike,
} from './largeDocument'
import { useEditorStore } from '../stores/editor'
import { useUnsavedStore } from '../stores/unsaved'
import { useUIStore } from '../stores/ui'
import { LiveRender, type BlocksWorker, type LiveRenderDeps } from './liveRender'
import type { ArticleBlocks } from '../../typesetting/blockRender'

export const RENDER_DEBOUNCE_MS = 300

export function usePreview(baseDir: () => string | null) {
  const render = useRenderStore()
  const theme = useThemeStore()
  const editor = useEditorStore()
  const unsaved = useUnsavedStore()
  const ui = useUIStore()

  const largeMode = ref(false)
  const documentLength = ref(0)
  const fullRequested = ref(false)
  const largeState = shallowRef<LargePreviewState>({ kind: 'idle' })
  const frameDocument = ref('')
  let lastFullHtml = ''
  let renderSeq = 0
  let renderTimer: ReturnType<typeof setTimeout> | undefined
  let largeTimer: ReturnType<typeof setTimeout> | undefined
  let outputElement: () => HTMLElement | null = () => article.element()

  async function withLocalImages(text: string): Promise<string> {
    if (!isInShell()) return text
    const base = baseDir()
    return inlineLocalImages(text, base, (path) => disk.readBytes(path))
  }

  const createWorker = () => new Worker(new URL('./renderWorker.ts', import.meta.url), { type: 'module' })
  // The live preview renders in a worker of its own; the page only sanitises and shows changed blocks.
  const live = new LiveRender({
    createWorker: typeof Worker === 'undefined' ? null : () => createWorker() as unknown as BlocksWorker,
    // The page's own renderer loads only where the worker is missing or failed.
    renderHere: async (message) => (await import('./renderWorker')).handleRenderMessage(message) as Awaited<ReturnType<LiveRenderDeps['renderHere']>>,
  })
  let rendering: Promise<void> = Promise.resolve()
  // The beginning of a long document last handed over; the whole render is taken only after it.
  let beginning: Promise<void> = Promise.resolve()

  function renderNow(): Promise<void> {
    rendering = renderLive()
    return rendering
  }

  async function renderLive(): Promise<void> {
    theme.updateCodeTheme()
    const seq = ++renderSeq
    const text = editor.getContent()
    const content = await withLocalImages(text)
    if (seq !== renderSeq || largeMode.value) return
    // The counts are of what the writer wrote, not of the images inlined for the preview.
    const chars = countWriterChars(text)
    // The worker typesets formulas itself; formulas it leaves to the page (text its fonts lack, or
    // no worker) wait for the page's typesetter, a chunk of its own loaded with the first of them:
    // nothing of a render holding them is shown before it is there.
    // A long document's beginning is shown while the rest renders, in place of another document
    // only: a preview already holding most of it (an edit, the same document again, other options)
    // would lose everything after it until the whole render arrived.
    const result = await live.render(content, theme.renderOptions(), (part) => {
      if (!holdsMostOf(part)) beginning = prepareMathForBlocks(part.blocks, part.mathMarks).then(() => (seq === renderSeq ? showBeginning(part, chars) : undefined))
    })
    if (result) await prepareMathForBlocks(result.blocks, result.mathMarks)
    await beginning
    if (!result || seq !== renderSeq || largeMode.value) return
    await render.showLive(result, chars)
    if (seq !== renderSeq || largeMode.value) return
    await nextTick()
    const output = outputElement()
    if (output) await render.showIn(output)
  }

  function holdsMostOf(part: ArticleBlocks): boolean {
    const shown = new Set(render.liveArticle?.blocks)
    return part.blocks.filter((block) => shown.has(block)).length * 2 >= part.blocks.length
  }

  async function showBeginning(part: ArticleBlocks, chars: number): Promise<void> {
    if (largeMode.value) return
    await render.showLive(part, chars)
    await nextTick()
    const output = outputElement()
    if (output && !largeMode.value) void render.showIn(output)
  }

  // Copy and export first bring the preview up to the text: a pause still waiting renders now.
  render.setPendingRender(async () => {
    if (renderTimer !== undefined && !largeMode.value) {
      clearTimeout(renderTimer)
      renderTimer = undefined
      void renderNow()
      unsaved.updateCurrentContent(editor.getContent())
    }
    await rendering
  })

  function rebuildFrame(): void {
    if (!lastFullHtml) return
    // The frame links the code theme the page links; a change since the last render must show.
    theme.updateCodeTheme()
    frameDocument.value = buildFrameDocument({
      html: lastFullHtml,
      themeCss: themeSheet.text(),
      codeThemeHref: (document.getElementById('hljs') as HTMLLinkElement | null)?.href ?? null,
      dark: ui.isDark,
    })
  }

  // What the full render of a large document is finished with on the page, loaded before it starts.
  let finishing: { renderer: ArticleRenderer; sanitizeArticleHtml: (html: string) => string } | null = null
  async function loadFinishing(): Promise<void> {
    const [renderer, { sanitizeArticleHtml }] = await Promise.all([
      render.loadRenderer({ isMacCodeBlock: theme.isMacCodeBlock, isShowLineNumber: theme.isShowLineNumber }),
      import('../../typesetting/sanitize'),
    ])
    finishing = { renderer, sanitizeArticleHtml }
  }

  const large = new LargePreview({
    createWorker: () => createWorker() as unknown as WorkerLike,
    prepareContent: async () => {
      await loadFinishing()
      return withLocalImages(editor.getContent())
    },
    options: () => theme.renderOptions(),
    finish(html: string, readingTime: ReadingTime, citations: readonly LinkCitation[]): string {
      if (!finishing) throw new Error('Renderer not initialized')
      const { renderer, sanitizeArticleHtml } = finishing
      renderer.reset(theme.renderOptions())
      renderer.adoptCitations(citations)
      return postProcessHtml(sanitizeArticleHtml(html), readingTime, renderer)
    },
    onState: (state) => (largeState.value = state),
    onResult({ html, titleList, readingTime }) {
      lastFullHtml = html
      render.setFullRenderResult({
        html,
        chars: countWriterChars(editor.getContent()),
        words: Math.floor(readingTime.words),
        minutes: Math.ceil(readingTime.minutes),
        titleList,
      })
      rebuildFrame()
    },
  })

  function requestFullPreview(): void {
    if (!largeMode.value) return
    fullRequested.value = true
    void large.request()
  }

  function scheduleRender(): void {
    clearTimeout(renderTimer)
    renderTimer = setTimeout(() => {
      renderTimer = undefined
      void renderNow()
      unsaved.updateCurrentContent(editor.getContent())
    }, RENDER_DEBOUNCE_MS)
  }

  function enterLargeMode(): void {
    largeMode.value = true
    fullRequested.value = false
    lastFullHtml = ''
    frameDocument.value = ''
    largeState.value = { kind: 'idle' }
    render.output = ''
    render.fullOutput = ''
    large.cancel()
  }

  function leaveLargeMode(): void {
    largeMode.value = false
    fullRequested.value = false
    lastFullHtml = ''
    frameDocument.value = ''
    largeState.value = { kind: 'idle' }
    large.cancel()
    clearTimeout(largeTimer)
  }

  /** Called after every change of the document. */
  function onDocumentChanged(length: number): void {
    documentLength.value = length
    const large = isLargeDocument(length)
    if (large && !largeMode.value) enterLargeMode()
    else if (!large && largeMode.value) leaveLargeMode()
    if (largeMode.value) {
      clearTimeout(renderTimer)
      unsaved.markDirty()
      if (fullRequested.value) {
        clearTimeout(largeTimer)
        largeTimer = setTimeout(requestFullPreview, LARGE_DOC_RERENDER_MS)
      }
      return
    }
    scheduleRender()
  }

  /** Re-renders at once (a new file, a new folder, a theme change, after a copy). */
  function refresh(): void {
    const length = editor.getContent().length
    documentLength.value = length
    if (isLargeDocument(length)) {
      if (!largeMode.value) enterLargeMode()
      else if (fullRequested.value) requestFullPreview()
      return
    }
    if (largeMode.value) leaveLargeMode()
    void renderNow()
  }

  let paintSeq = 0

  /**
   * Re-renders once the editor's new text has been painted: a document just opened shows its
   * text at once, and its preview follows (a long render would otherwise hold the first paint).
   * A window that paints no frames (hidden) renders without waiting for one.
   */
  function refreshAfterPaint(): void {
    const seq = ++paintSeq
    afterNextPaint(() => {
      if (seq === paintSeq) refresh()
    })
  }

  onBeforeUnmount(() => {
    paintSeq++
    clearTimeout(renderTimer)
    clearTimeout(largeTimer)
    large.dispose()
    live.dispose()
    render.setPendingRender(() => Promise.resolve())
  })

  return {
    largeMode,
    documentLength,
    fullRequested,
    largeState,
    frameDocument,
    requestFullPreview,
    onDocumentChanged,
    refresh,
    refreshAfterPaint,
    rebuildFrame,
    setOutputElement: (get: () => HTMLElement | null) => (outputElement = get),
  }
}
