// The live preview of the infographic: one renderer drawing into the dialog's container, made when
// it is first needed and dropped when the dialog closes.

import { normalizeInfographicText } from '../../typesetting/extensions/infographicText'
import {
  RENDER_FAILED,
  RENDERER_UNAVAILABLE,
  createInfographicView,
  eventMessages,
  infographicPresets,
  loadInfographicLibrary,
  type InfographicView,
} from '../../typesetting/extensions/infographicRenderer'
import type { InfographicState } from './infographicState'

type Outcome = { ok: true } | { ok: false; message: string }

export class InfographicPreview {
  private container: HTMLElement | null = null
  private view: InfographicView | null = null
  private frame: number | null = null
  private optionsRead = false
  // Export waits for the next signal of the renderer.
  private signalWaiters: ((outcome: Outcome) => void)[] = []
  private readonly state: InfographicState
  private readonly toastError: (text: string) => void

  constructor(state: InfographicState, toastError: (text: string) => void) {
    this.state = state
    this.toastError = toastError
  }

  attach(element: HTMLElement | null): void {
    this.container = element
  }

  /** Empties the container of what was drawn. */
  clearPicture(): void {
    this.container?.replaceChildren()
  }

  private settle(outcome: Outcome): void {
    const waiting = this.signalWaiters
    this.signalWaiters = []
    waiting.forEach((w) => w(outcome))
  }

  async ensureView(): Promise<InfographicView> {
    if (this.view) return this.view
    if (!this.container) throw new Error('预览容器未就绪')
    const { width, height } = this.container.getBoundingClientRect()
    if (width <= 0 || height <= 0) throw new Error('预览区域尺寸为 0，请调整窗口大小后重试')
    const library = await loadInfographicLibrary()
    if (!this.optionsRead) {
      const presets = infographicPresets(library)
      this.state.templates = presets.templates
      this.state.themes = presets.themes
      this.state.palettes = presets.palettes
      this.optionsRead = true
    }
    if (typeof library.Infographic !== 'function') throw new Error(RENDERER_UNAVAILABLE)
    const next = createInfographicView(library, { container: this.container, width, height, editable: true })
    this.listen(next)
    this.view = next
    return next
  }

  /** The renderer's signals become the dialog's error line and settle a waiting export. */
  private listen(next: InfographicView): void {
    const state = this.state
    next.on('error', (payload) => {
      const messages = eventMessages(payload).slice(0, 3)
      state.error = messages.length ? messages.join('；') : RENDER_FAILED
      this.settle({ ok: false, message: eventMessages(payload)[0] ?? RENDER_FAILED })
    })
    next.on('warning', (payload) => {
      if (!state.error) state.error = eventMessages(payload)[0] ?? ''
    })
    next.on('rendered', () => {
      this.settle({ ok: true })
      requestAnimationFrame(() => {
        if (!this.container?.querySelector('svg') && !state.error) state.error = '未渲染出内容：DSL 解析失败或缺少 data/items'
      })
    })
  }

  async renderNow(): Promise<void> {
    const dsl = normalizeInfographicText(this.state.text)
    try {
      const current = await this.ensureView()
      this.state.error = ''
      if (!dsl) {
        this.clearPicture()
        return
      }
      current.render(dsl)
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error)
      this.state.error = message
      this.toastError(message)
    }
  }

  /** Renders the current text on the next frame; a newer request replaces a pending one. */
  scheduleRender(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame)
    this.frame = requestAnimationFrame(() => {
      this.frame = null
      void this.renderNow()
    })
  }

  /** Renders the text and waits for the picture; fails with the reason when none appears. */
  async prepareExport(): Promise<InfographicView> {
    const dsl = normalizeInfographicText(this.state.text)
    if (!dsl) throw new Error('没有可导出的预览内容')
    const current = await this.ensureView()
    const signal = new Promise<Outcome | null>((resolve) => {
      this.signalWaiters.push(resolve)
      setTimeout(() => resolve(null), 1200)
    })
    this.state.error = ''
    current.render(dsl)
    const outcome = await signal
    if (outcome && !outcome.ok) throw new Error(outcome.message)
    const deadline = Date.now() + 600
    while (!this.container?.querySelector('svg') && Date.now() < deadline) await new Promise((r) => requestAnimationFrame(r))
    if (!this.container?.querySelector('svg')) throw new Error(this.state.error || '未渲染出内容：请检查 DSL 是否包含 data/items')
    return current
  }

  destroyView(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame)
    this.frame = null
    this.view?.destroy()
    this.view = null
    this.settle({ ok: false, message: RENDER_FAILED })
  }
}
