import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { codeThemeValue, prepareMathForBlocks, useRenderStore, useThemeStore } from '../../typesetting'
import { useEditorStore } from '../stores/editor'
import { RENDER_DEBOUNCE_MS, usePreview } from './usePreview'
import { workerReplies } from './renderWorker'

vi.mock('../../typesetting', async (original) => {
  const module = await original<typeof import('../../typesetting')>()
  return { ...module, prepareMathForBlocks: vi.fn(module.prepareMathForBlocks) }
})

// The render worker: the live preview's blocks are rendered as the worker would; the large-file
// render answers nothing by itself, a test replies for it.
const posted: { requestId: number }[] = []
class FakeWorker {
  onmessage: ((event: { data: unknown }) => void) | null = null
  private readonly replies = workerReplies((reply) => queueMicrotask(() => this.onmessage?.({ data: structuredClone(reply) })))
  postMessage(message: { type: string; requestId: number }) {
    if (message.type === 'blocks') {
      this.replies(structuredClone(message))
      return
    }
    posted.push(message)
    workers.push(this)
  }
  terminate() {}
}
const workers: FakeWorker[] = []

let preview: ReturnType<typeof usePreview>
let wrapper: VueWrapper

beforeEach(() => {
  vi.useFakeTimers()
  vi.stubGlobal('Worker', FakeWorker)
  posted.splice(0)
  workers.splice(0)
  setActivePinia(createPinia())
  wrapper = mount(
    defineComponent({
      setup() {
        preview = usePreview(() => null)
        return () => null
      },
    }),
  )
})
afterEach(() => {
  wrapper.unmount()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

function typeText(text: string): void {
  useEditorStore().importContent(text)
  preview.onDocumentChanged(text.length)
}

describe('preview of the editor text', () => {
  it('renders 299999 characters live; one more switches to large-file mode and empties the preview', async () => {
    const text = 'a'.repeat(299999)
    typeText(text)
    await vi.advanceTimersByTimeAsync(RENDER_DEBOUNCE_MS)
    await vi.waitFor(() => expect(useRenderStore().output).toContain('aaaa'))
    expect(preview.largeMode.value).toBe(false)

    typeText(text + 'b')
    expect(preview.largeMode.value).toBe(true)
    expect(useRenderStore().output).toBe('')
    await vi.advanceTimersByTimeAsync(RENDER_DEBOUNCE_MS * 2)
    expect(useRenderStore().output).toBe('')
  })

  it('brings the preview up to text typed just before a copy, without waiting for the pause', async () => {
    typeText('# First')
    await vi.advanceTimersByTimeAsync(RENDER_DEBOUNCE_MS)
    typeText('# First\n\nJust typed')
    await useRenderStore().whenCurrent()
    expect(useRenderStore().output).toContain('ust typed</p>')
    const render = vi.spyOn(useRenderStore(), 'showLive')
    await vi.advanceTimersByTimeAsync(RENDER_DEBOUNCE_MS)
    expect(render).not.toHaveBeenCalled()
  })

  it("shows a long document's beginning first in place of another, and never cuts the preview short after an edit", async () => {
    const long = (first: string) => [first, ...Array.from({ length: 1199 }, (_, i) => `段落 ${i}`)].join('\n\n')
    typeText('# Short')
    await vi.advanceTimersByTimeAsync(RENDER_DEBOUNCE_MS)
    await vi.waitFor(() => expect(useRenderStore().output).toContain('Short'))
    const shown = vi.spyOn(useRenderStore(), 'showLive')
    const blocksShown = () => shown.mock.calls.map(([article]) => article.blocks.length)

    typeText(long('开头'))
    await vi.advanceTimersByTimeAsync(RENDER_DEBOUNCE_MS)
    await vi.waitFor(() => expect(blocksShown()).toEqual([50, 1200]))
    expect(useRenderStore().liveArticle!.blocks).toHaveLength(1200)

    // An edit near the top, the same text again: the preview keeps everything and takes the whole.
    shown.mockClear()
    typeText(long('改过的开头'))
    await vi.advanceTimersByTimeAsync(RENDER_DEBOUNCE_MS)
    await vi.waitFor(() => expect(blocksShown()).toEqual([1200]))
    preview.refresh()
    await vi.waitFor(() => expect(blocksShown()).toEqual([1200, 1200]))
  })

  it('shows formulas the worker left to the page only once the page has its typesetter', async () => {
    let loaded!: () => void
    vi.mocked(prepareMathForBlocks).mockImplementationOnce(() => new Promise<void>((resolve) => (loaded = resolve)))
    const asked = vi.spyOn(FakeWorker.prototype, 'postMessage')
    const shown = vi.spyOn(useRenderStore(), 'showLive')
    typeText('公式 $x^2$')
    await vi.advanceTimersByTimeAsync(RENDER_DEBOUNCE_MS)
    expect(asked).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(100)
    expect(shown).not.toHaveBeenCalled()
    loaded()
    await vi.waitFor(() => expect(shown).toHaveBeenCalledTimes(1))
  })

  it('renders an opened document after its text is painted, once for several requests', async () => {
    const frames: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback))
    useEditorStore().importContent('# Opened')
    const render = vi.spyOn(useRenderStore(), 'showLive')
    preview.refreshAfterPaint()
    preview.refreshAfterPaint()
    await vi.advanceTimersByTimeAsync(0)
    expect(render).not.toHaveBeenCalled()
    for (const frame of frames.splice(0)) frame(0)
    await vi.advanceTimersByTimeAsync(0)
    expect(render).toHaveBeenCalledTimes(1)
    expect(useRenderStore().output).toContain('Opened')
    // A window that paints nothing still renders.
    preview.refreshAfterPaint()
    await vi.advanceTimersByTimeAsync(1000)
    expect(render).toHaveBeenCalledTimes(2)
  })

  it('shows the full render in a frame with the code theme chosen since', async () => {
    typeText('# Title\n\n' + 'x'.repeat(300000))
    preview.requestFullPreview()
    await vi.waitFor(() => expect(posted).toHaveLength(1))
    useThemeStore().codeBlockTheme = codeThemeValue('atom-one-light', 'https://styles.test/')
    workers[0].onmessage?.({
      data: { type: 'rendered', requestId: posted[0].requestId, html: '<h1 data-heading="true">Title</h1>', readingTime: { words: 1, minutes: 0.1, time: 6, text: '' } },
    })
    expect(preview.largeState.value.kind).toBe('shown')
    expect(preview.frameDocument.value).toContain('<link rel="stylesheet" href="https://styles.test/atom-one-light.min.css">')
    expect(useRenderStore().fullOutput).toContain('id="0"')
  })

  it('ends the full render with the worker\'s "引用链接" list when citations are on', async () => {
    useThemeStore().isCiteStatus = true
    typeText('[一](https://a.test/1)\n\n' + 'x'.repeat(300000))
    preview.requestFullPreview()
    await vi.waitFor(() => expect(posted).toHaveLength(1))
    workers[0].onmessage?.({
      data: {
        type: 'rendered', requestId: posted[0].requestId, html: '<p>一<sup>[1]</sup></p>',
        readingTime: { words: 1, minutes: 0.1, time: 6, text: '' },
        citations: [{ number: 1, title: '一', href: 'https://a.test/1' }, { number: 'x', title: 2, href: null }],
      },
    })
    expect(preview.largeState.value.kind).toBe('shown')
    const full = useRenderStore().fullOutput
    expect(full).toContain('>引用链接</h4>')
    expect(full).toContain('[1]</code> 一: <i style="word-break: break-all">https://a.test/1</i>')
    expect(full).not.toContain('[x]')
    expect(useRenderStore().titleList.at(-1)?.title).toBe('引用链接')
  })
})

describe('the counts of the status bar', () => {
  it('count the text the writer wrote, not the data: URL of an image in it', async () => {
    const words = '春日西湖，游人如织。'
    typeText(`${words}\n\n![](data:image/png;base64,${'A'.repeat(8000)})`)
    await vi.advanceTimersByTimeAsync(RENDER_DEBOUNCE_MS)
    await vi.waitFor(() => expect(useRenderStore().output).toContain('<img'))
    expect(useRenderStore().readingTime.chars).toBe(`${words}\n\n![]()`.length)
  })
})
