// From editor text to preview: the debounced live render, local images, and large-file mode.

import { onBeforeUnmount, ref, type Ref } from 'vue'
import { isInShell } from '../../shell/ipc'
import { afterNextPaint } from '../../shell/afterPaint'
import { inlineLocalImages, useRenderStore, useThemeStore } from '../../typesetting'
import { article } from '../../services/article'
import { disk } from '../../services/disk'
import { isLargeDocument, type WorkerLike } from './largeDocument'
import { LargePreviewMode } from './largePreviewMode'
import { LivePreviewRender } from './livePreviewRender'
import { useEditorStore } from '../stores/editor'
import { useUnsavedStore } from '../stores/unsaved'
import { useUIStore } from '../stores/ui'
import { LiveRender, type BlocksWorker, type LiveRenderDeps } from './liveRender'

export const RENDER_DEBOUNCE_MS = 300

async function withLocalImages(text: string, baseDir: () => string | null): Promise<string> {
  if (!isInShell()) return text
  const base = baseDir()
  return inlineLocalImages(text, base, (path) => disk.readBytes(path))
}

export function usePreview(baseDir: () => string | null) {
  const render = useRenderStore()
  const theme = useThemeStore()
  const editor = useEditorStore()
  const unsaved = useUnsavedStore()
  const ui = useUIStore()

  const largeMode = ref(false)
  const documentLength = ref(0)
  let outputElement: () => HTMLElement | null = () => article.element()
  const localImages = (text: string) => withLocalImages(text, baseDir)

  const createWorker = () => new Worker(new URL('./renderWorker.ts', import.meta.url), { type: 'module' })
  // The live preview renders in a worker of its own; the page only sanitises and shows changed blocks.
  const liveRender = new LiveRender({
    createWorker: typeof Worker === 'undefined' ? null : () => createWorker() as unknown as BlocksWorker,
    // The page's own renderer loads only where the worker is missing or failed.
    renderHere: async (message) => (await import('./renderWorker')).handleRenderMessage(message) as Awaited<ReturnType<LiveRenderDeps['renderHere']>>,
  })
  const live = new LivePreviewRender(liveRender, { render, theme, editor, unsaved }, largeMode, localImages, () => outputElement())

  // Copy and export first bring the preview up to the text: a pause still waiting renders now.
  render.setPendingRender(() => live.flush())

  const large = new LargePreviewMode({ render, theme, editor, ui }, largeMode, localImages, () => createWorker() as unknown as WorkerLike)
  const parts: PreviewParts = { documentLength, largeMode, live, large, unsaved, editor }

  let paintSeq = 0

  /**
   * Re-renders once the editor's new text has been painted: a document just opened shows its
   * text at once, and its preview follows (a long render would otherwise hold the first paint).
   * A window that paints no frames (hidden) renders without waiting for one.
   */
  function refreshAfterPaint(): void {
    const seq = ++paintSeq
    afterNextPaint(() => {
      if (seq === paintSeq) refresh(parts)
    })
  }

  onBeforeUnmount(() => {
    paintSeq++
    live.cancelScheduled()
    large.dispose()
    live.dispose()
    render.setPendingRender(() => Promise.resolve())
  })

  return {
    largeMode,
    documentLength,
    fullRequested: large.fullRequested,
    largeState: large.largeState,
    frameDocument: large.frameDocument,
    requestFullPreview: () => large.requestFullPreview(),
    onDocumentChanged: (length: number) => onDocumentChanged(parts, length),
    refresh: () => refresh(parts),
    refreshAfterPaint,
    rebuildFrame: () => large.rebuildFrame(),
    setOutputElement: (get: () => HTMLElement | null) => (outputElement = get),
  }
}

interface PreviewParts {
  documentLength: Ref<number>
  largeMode: Ref<boolean>
  live: LivePreviewRender
  large: LargePreviewMode
  unsaved: ReturnType<typeof useUnsavedStore>
  editor: ReturnType<typeof useEditorStore>
}

/** Called after every change of the document. */
function onDocumentChanged({ documentLength, largeMode, live, large, unsaved }: PreviewParts, length: number): void {
  documentLength.value = length
  const isLarge = isLargeDocument(length)
  if (isLarge && !largeMode.value) large.enter()
  else if (!isLarge && largeMode.value) large.leave()
  if (largeMode.value) {
    live.cancelScheduled()
    unsaved.markDirty()
    large.rerenderLater()
    return
  }
  live.schedule(RENDER_DEBOUNCE_MS)
}

/** Re-renders at once (a new file, a new folder, a theme change, after a copy). */
function refresh({ documentLength, largeMode, live, large, editor }: PreviewParts): void {
  const length = editor.getContent().length
  documentLength.value = length
  if (isLargeDocument(length)) {
    if (!largeMode.value) large.enter()
    else if (large.fullRequested.value) large.requestFullPreview()
    return
  }
  if (largeMode.value) large.leave()
  void live.renderNow()
}
