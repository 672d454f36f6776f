// The live preview of a document of ordinary length: rendered a pause after the last change, or at
// once when asked; a newer render supersedes an older one.

import { nextTick, type Ref } from 'vue'
import { countWriterChars, prepareMathForBlocks, type useRenderStore, type useThemeStore } from '../../typesetting'
import type { useEditorStore } from '../stores/editor'
import type { useUnsavedStore } from '../stores/unsaved'
import type { LiveRender } from './liveRender'
import type { ArticleBlocks } from '../../typesetting/blockRender'

export interface LivePreviewStores {
  render: ReturnType<typeof useRenderStore>
  theme: ReturnType<typeof useThemeStore>
  editor: ReturnType<typeof useEditorStore>
  unsaved: ReturnType<typeof useUnsavedStore>
}

export class LivePreviewRender {
  private renderSeq = 0
  private renderTimer: ReturnType<typeof setTimeout> | undefined
  private rendering: Promise<void> = Promise.resolve()
  // The beginning of a long document last handed over; the whole render is taken only after it.
  private beginning: Promise<void> = Promise.resolve()

  constructor(
    private readonly live: LiveRender,
    private readonly stores: LivePreviewStores,
    private readonly largeMode: Ref<boolean>,
    private readonly withLocalImages: (text: string) => Promise<string>,
    private readonly outputElement: () => HTMLElement | null,
  ) {}

  renderNow(): Promise<void> {
    this.rendering = this.renderLive()
    return this.rendering
  }

  /** Renders once the document has rested for the delay. */
  schedule(delay: number): void {
    clearTimeout(this.renderTimer)
    this.renderTimer = setTimeout(() => {
      this.renderTimer = undefined
      void this.renderNow()
      this.stores.unsaved.updateCurrentContent(this.stores.editor.getContent())
    }, delay)
  }

  /** A render still waiting for its pause runs now; resolves when the preview is up to the text. */
  async flush(): Promise<void> {
    if (this.renderTimer !== undefined && !this.largeMode.value) {
      clearTimeout(this.renderTimer)
      this.renderTimer = undefined
      void this.renderNow()
      this.stores.unsaved.updateCurrentContent(this.stores.editor.getContent())
    }
    await this.rendering
  }

  cancelScheduled(): void {
    clearTimeout(this.renderTimer)
  }

  dispose(): void {
    this.live.dispose()
  }

  private async renderLive(): Promise<void> {
    const { render, theme, editor } = this.stores
    theme.updateCodeTheme()
    const seq = ++this.renderSeq
    const text = editor.getContent()
    const content = await this.withLocalImages(text)
    if (seq !== this.renderSeq || this.largeMode.value) return
    // The counts are of what the writer wrote, not of the images inlined for the preview.
    const chars = countWriterChars(text)
    // The worker typesets formulas itself; formulas it leaves to the page (text its fonts lack, or
    // no worker) wait for the page's typesetter, a chunk of its own loaded with the first of them:
    // nothing of a render holding them is shown before it is there.
    // A long document's beginning is shown while the rest renders, in place of another document
    // only: a preview already holding most of it (an edit, the same document again, other options)
    // would lose everything after it until the whole render arrived.
    const result = await this.live.render(content, theme.renderOptions(), (part) => {
      if (!this.holdsMostOf(part)) this.beginning = prepareMathForBlocks(part.blocks, part.mathMarks).then(() => (seq === this.renderSeq ? this.showBeginning(part, chars) : undefined))
    })
    if (result) await prepareMathForBlocks(result.blocks, result.mathMarks)
    await this.beginning
    if (!result || seq !== this.renderSeq || this.largeMode.value) return
    await render.showLive(result, chars)
    if (seq !== this.renderSeq || this.largeMode.value) return
    await nextTick()
    const output = this.outputElement()
    if (output) await render.showIn(output)
  }

  private holdsMostOf(part: ArticleBlocks): boolean {
    const shown = new Set(this.stores.render.liveArticle?.blocks)
    return part.blocks.filter((block) => shown.has(block)).length * 2 >= part.blocks.length
  }

  private async showBeginning(part: ArticleBlocks, chars: number): Promise<void> {
    if (this.largeMode.value) return
    await this.stores.render.showLive(part, chars)
    await nextTick()
    const output = this.outputElement()
    if (output && !this.largeMode.value) void this.stores.render.showIn(output)
  }
}
