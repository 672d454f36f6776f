// Large-file mode: a document past the size limit is not rendered live; its whole preview renders
// in a worker when asked for and shows in a frame of its own.

import { ref, shallowRef, type Ref } from 'vue'
import {
  countWriterChars,
  postProcessHtml,
  type ArticleRenderer,
  type LinkCitation,
  type ReadingTime,
  type useRenderStore,
  type useThemeStore,
} from '../../typesetting'
import { themeSheet } from '../../services/themeSheet'
import { LARGE_DOC_RERENDER_MS, LargePreview, buildFrameDocument, type LargePreviewState, type WorkerLike } from './largeDocument'
import type { useEditorStore } from '../stores/editor'
import type { useUIStore } from '../stores/ui'

export interface LargePreviewStores {
  render: ReturnType<typeof useRenderStore>
  theme: ReturnType<typeof useThemeStore>
  editor: ReturnType<typeof useEditorStore>
  ui: ReturnType<typeof useUIStore>
}

export class LargePreviewMode {
  readonly fullRequested = ref(false)
  readonly largeState = shallowRef<LargePreviewState>({ kind: 'idle' })
  readonly frameDocument = ref('')
  private lastFullHtml = ''
  private largeTimer: ReturnType<typeof setTimeout> | undefined
  // What the full render of a large document is finished with on the page, loaded before it starts.
  private finishing: { renderer: ArticleRenderer; sanitizeArticleHtml: (html: string) => string } | null = null
  private readonly large: LargePreview

  constructor(
    private readonly stores: LargePreviewStores,
    private readonly largeMode: Ref<boolean>,
    withLocalImages: (text: string) => Promise<string>,
    createWorker: () => WorkerLike,
  ) {
    const { render, editor } = stores
    this.large = new LargePreview({
      createWorker,
      prepareContent: async () => {
        await this.loadFinishing()
        return withLocalImages(editor.getContent())
      },
      options: () => stores.theme.renderOptions(),
      finish: (html, readingTime, citations) => this.finish(html, readingTime, citations),
      onState: (state) => (this.largeState.value = state),
      onResult: ({ html, titleList, readingTime }) => {
        this.lastFullHtml = html
        render.setFullRenderResult({
          html,
          chars: countWriterChars(editor.getContent()),
          words: Math.floor(readingTime.words),
          minutes: Math.ceil(readingTime.minutes),
          titleList,
        })
        this.rebuildFrame()
      },
    })
  }

  private async loadFinishing(): Promise<void> {
    const { render, theme } = this.stores
    const [renderer, { sanitizeArticleHtml }] = await Promise.all([
      render.loadRenderer({ isMacCodeBlock: theme.isMacCodeBlock, isShowLineNumber: theme.isShowLineNumber }),
      import('../../typesetting/sanitize'),
    ])
    this.finishing = { renderer, sanitizeArticleHtml }
  }

  private finish(html: string, readingTime: ReadingTime, citations: readonly LinkCitation[]): string {
    if (!this.finishing) throw new Error('Renderer not initialized')
    const { renderer, sanitizeArticleHtml } = this.finishing
    renderer.reset(this.stores.theme.renderOptions())
    renderer.adoptCitations(citations)
    return postProcessHtml(sanitizeArticleHtml(html), readingTime, renderer)
  }

  rebuildFrame(): void {
    if (!this.lastFullHtml) return
    const { theme, ui } = this.stores
    // The frame links the code theme the page links; a change since the last render must show.
    theme.updateCodeTheme()
    this.frameDocument.value = buildFrameDocument({
      html: this.lastFullHtml,
      themeCss: themeSheet.text(),
      codeThemeHref: (document.getElementById('hljs') as HTMLLinkElement | null)?.href ?? null,
      dark: ui.isDark,
    })
  }

  requestFullPreview(): void {
    if (!this.largeMode.value) return
    this.fullRequested.value = true
    void this.large.request()
  }

  /** After a change, a full preview the writer asked for renders again once typing rests. */
  rerenderLater(): void {
    if (!this.fullRequested.value) return
    clearTimeout(this.largeTimer)
    this.largeTimer = setTimeout(() => this.requestFullPreview(), LARGE_DOC_RERENDER_MS)
  }

  enter(): void {
    const { render } = this.stores
    this.largeMode.value = true
    this.fullRequested.value = false
    this.lastFullHtml = ''
    this.frameDocument.value = ''
    this.largeState.value = { kind: 'idle' }
    render.output = ''
    render.fullOutput = ''
    this.large.cancel()
  }

  leave(): void {
    this.largeMode.value = false
    this.fullRequested.value = false
    this.lastFullHtml = ''
    this.frameDocument.value = ''
    this.largeState.value = { kind: 'idle' }
    this.large.cancel()
    clearTimeout(this.largeTimer)
  }

  dispose(): void {
    clearTimeout(this.largeTimer)
    this.large.dispose()
  }
}
