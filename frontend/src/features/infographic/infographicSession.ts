// The infographic dialog's state and work: the AI writes the description, the writer edits it,
// the preview renders it live, and the picture leaves as PNG, SVG, an upload or the text itself.
// It lives for the page, so closing and reopening the dialog keeps the text.

import { reactive } from 'vue'
import {
  applyInfographicSelections,
  normalizeInfographicText,
  readInfographicSelections,
} from '../../typesetting/extensions/infographicText'
import {
  RENDER_FAILED,
  RENDERER_UNAVAILABLE,
  createInfographicView,
  eventMessages,
  infographicPresets,
  loadInfographicLibrary,
  type InfographicView,
} from '../../typesetting/extensions/infographicRenderer'
import { editorAi } from '../../editor/actions/aiTypesetting'

export type StatusKind = 'info' | 'success' | 'error'

/** What the dialog needs of the page besides the renderer; tests hand in their own. */
export interface InfographicDeps {
  /** The streaming text call of the AI settings' default model. */
  processText(
    prompt: string,
    options: { taskType: string; onProgress: (delta: string, full: string) => void; registerCancelHandler: (cancel: () => void) => void },
  ): Promise<string>
  copyText(text: string): Promise<void>
  /** Writes a PNG to the clipboard as an image; false where that is impossible. */
  copyPng(dataUrl: string): Promise<boolean>
  /** Saves through the shell's save dialog; null outside the shell (then the file is downloaded). */
  save(data: string, fileName: string, mimeType: string): Promise<boolean | null>
  upload(file: File): Promise<string>
  toastError(text: string): void
  now(): number
}

export const ZOOM_MIN = 0.25
export const ZOOM_MAX = 4
export const ZOOM_STEP = 0.25

export const SAMPLE_DESCRIPTION = '用信息图展示一家咖啡馆六个维度的顾客满意度评分，每项附简短说明。'
export const SAMPLE_TEXT = [
  'infographic sequence-horizontal-zigzag-horizontal-icon-line',
  'data',
  '  title 咖啡馆顾客满意度',
  '  desc 2026 年第四季度问卷结果（满分 10 分）',
  '  items',
  '    - label 咖啡口味',
  '      value 9.2',
  '      desc 豆子新鲜，风味稳定',
  '      illus coffee',
  '    - label 出品速度',
  '      value 7.8',
  '      desc 高峰期等待偏长',
  '      illus clock',
  '    - label 店内环境',
  '      value 8.9',
  '      desc 安静明亮，适合工作',
  '      illus sofa',
  '    - label 服务态度',
  '      value 9.0',
  '      desc 店员熟悉常客口味',
  '      illus smile',
  '    - label 价格',
  '      value 7.5',
  '      desc 略高于周边平均',
  '      illus wallet',
  '    - label 会员活动',
  '      value 8.1',
  '      desc 积分兑换受欢迎',
  '      illus gift',
].join('\n')

export function infographicPrompt(description: string): string {
  return [
    '请根据用户需求生成 AntV Infographic 信息图语法，只输出语法本身。',
    '要求：',
    '1. 不要任何解释，不要使用代码块标记（```）。',
    '2. 使用分段缩进的写法（每级缩进两个空格），不要使用 JSON、对象或代码写法。',
    '3. 第一行必须是 infographic 加一个空格和模板名。',
    '4. 包含 data 段：title、desc，以及 items 列表；每个条目以 "- " 开头，可使用 label、desc、value、children。',
    '示例：',
    'infographic list-row-simple-horizontal-arrow',
    'data',
    '  title 三步完成',
    '  items',
    '    - label 第一步',
    '      desc 明确目标',
    '    - label 第二步',
    '      desc 拆解任务',
    '    - label 第三步',
    '      desc 复盘改进',
    `用户需求：${description}`,
  ].join('\n')
}

const randomId = () =>
  Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join('')

export function createInfographicSession(deps: InfographicDeps) {
  const state = reactive({
    description: '',
    text: '',
    generating: false,
    copying: false,
    downloading: false,
    uploading: false,
    status: '',
    statusKind: 'info' as StatusKind,
    error: '',
    zoom: 1,
    template: '',
    theme: 'default',
    palette: 'default',
    templates: [] as string[],
    themes: ['default'] as string[],
    palettes: ['default'] as string[],
    containerId: `cq-infographic-${randomId()}`,
  })

  let container: HTMLElement | null = null
  let view: InfographicView | null = null
  let cancel: (() => void) | null = null
  let frame: number | null = null
  let optionsRead = false
  // Export waits for the next signal of the renderer.
  let signalWaiters: ((outcome: { ok: true } | { ok: false; message: string }) => void)[] = []

  const setStatus = (text: string, kind: StatusKind = 'info') => {
    state.status = text
    state.statusKind = kind
  }
  const exporting = () => state.copying || state.downloading || state.uploading

  function attach(element: HTMLElement | null) {
    container = element
  }

  function settle(outcome: { ok: true } | { ok: false; message: string }) {
    const waiting = signalWaiters
    signalWaiters = []
    waiting.forEach((w) => w(outcome))
  }

  async function ensureView(): Promise<InfographicView> {
    if (view) return view
    if (!container) throw new Error('预览容器未就绪')
    const { width, height } = container.getBoundingClientRect()
    if (width <= 0 || height <= 0) throw new Error('预览区域尺寸为 0，请调整窗口大小后重试')
    const library = await loadInfographicLibrary()
    if (!optionsRead) {
      const presets = infographicPresets(library)
      state.templates = presets.templates
      state.themes = presets.themes
      state.palettes = presets.palettes
      optionsRead = true
    }
    if (typeof library.Infographic !== 'function') throw new Error(RENDERER_UNAVAILABLE)
    const next = createInfographicView(library, { container, width, height, editable: true })
    next.on('error', (payload) => {
      const messages = eventMessages(payload).slice(0, 3)
      state.error = messages.length ? messages.join('；') : RENDER_FAILED
      settle({ ok: false, message: eventMessages(payload)[0] ?? RENDER_FAILED })
    })
    next.on('warning', (payload) => {
      if (!state.error) state.error = eventMessages(payload)[0] ?? ''
    })
    next.on('rendered', () => {
      settle({ ok: true })
      requestAnimationFrame(() => {
        if (!container?.querySelector('svg') && !state.error) state.error = '未渲染出内容：DSL 解析失败或缺少 data/items'
      })
    })
    view = next
    return next
  }

  async function renderNow(): Promise<void> {
    const dsl = normalizeInfographicText(state.text)
    try {
      const current = await ensureView()
      state.error = ''
      if (!dsl) {
        container?.replaceChildren()
        return
      }
      current.render(dsl)
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error)
      state.error = message
      deps.toastError(message)
    }
  }

  /** Renders the current text on the next frame; a newer request replaces a pending one. */
  function scheduleRender(): void {
    if (frame !== null) cancelAnimationFrame(frame)
    frame = requestAnimationFrame(() => {
      frame = null
      void renderNow()
    })
  }

  function readSelections(): void {
    const selections = readInfographicSelections(normalizeInfographicText(state.text))
    state.template = selections.template
    state.theme = selections.theme || 'default'
    state.palette = selections.palette || 'default'
  }

  function applySelections(): void {
    state.text = applyInfographicSelections(state.text, { template: state.template, theme: state.theme, palette: state.palette })
    scheduleRender()
  }

  function setZoom(value: number): void {
    state.zoom = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Math.round(value / ZOOM_STEP) * ZOOM_STEP))
  }

  async function generate(): Promise<void> {
    if (state.generating) return
    const description = state.description.trim()
    if (!description) {
      setStatus('请输入信息图需求描述', 'error')
      return
    }
    state.generating = true
    state.error = ''
    setStatus('正在生成信息图…')
    try {
      const answer = await deps.processText(infographicPrompt(description), {
        taskType: 'makeInfographic',
        onProgress: (_delta, full) => {
          state.text = normalizeInfographicText(full)
          scheduleRender()
        },
        registerCancelHandler: (handler) => (cancel = handler),
      })
      state.text = normalizeInfographicText(answer)
      state.zoom = 1
      readSelections()
      scheduleRender()
      setStatus('信息图已生成', 'success')
    } catch (error) {
      const e = error as { message?: unknown; code?: unknown } | null
      if (e && (e.message === 'CREATION_CANCELLED' || e.code === 'CREATION_CANCELLED')) setStatus('')
      else setStatus(error instanceof Error && error.message ? error.message : '信息图生成失败', 'error')
    } finally {
      state.generating = false
      cancel = null
    }
  }

  function stop(): void {
    cancel?.()
  }

  /** Renders the text and waits for the picture; fails with the reason when none appears. */
  async function prepareExport(): Promise<InfographicView> {
    const dsl = normalizeInfographicText(state.text)
    if (!dsl) throw new Error('没有可导出的预览内容')
    const current = await ensureView()
    const signal = new Promise<{ ok: true } | { ok: false; message: string } | null>((resolve) => {
      signalWaiters.push(resolve)
      setTimeout(() => resolve(null), 1200)
    })
    state.error = ''
    current.render(dsl)
    const outcome = await signal
    if (outcome && !outcome.ok) throw new Error(outcome.message)
    const deadline = Date.now() + 600
    while (!container?.querySelector('svg') && Date.now() < deadline) await new Promise((r) => requestAnimationFrame(r))
    if (!container?.querySelector('svg')) throw new Error(state.error || '未渲染出内容：请检查 DSL 是否包含 data/items')
    return current
  }

  async function runExport(flag: 'copying' | 'downloading' | 'uploading', start: string, work: () => Promise<string>, failure: string) {
    if (exporting()) return
    state[flag] = true
    setStatus(start)
    try {
      setStatus(await work(), 'success')
    } catch (error) {
      setStatus(error instanceof Error && error.message ? error.message : failure, 'error')
    } finally {
      state[flag] = false
    }
  }

  const copyImage = () =>
    runExport('copying', '正在导出并复制图片…', async () => {
      const png = await (await prepareExport()).pngDataUrl(2)
      if (!(await deps.copyPng(png))) throw new Error('当前环境不支持将图片写入剪贴板')
      return '图片已复制，可直接粘贴'
    }, '复制图片失败')

  const downloadPng = () =>
    runExport('downloading', '正在导出图片…', async () => {
      const png = await (await prepareExport()).pngDataUrl(2)
      if (!png.startsWith('data:image/png')) throw new Error('读取图片数据失败')
      const saved = await deps.save(png, `infographic_${deps.now()}.png`, 'image/png')
      if (saved === false) return ''
      return saved === null ? '图片已下载' : '图片已保存'
    }, '下载图片失败')

  const downloadSvg = () =>
    runExport('downloading', '正在导出 SVG…', async () => {
      const svg = (await prepareExport()).svgText()
      const saved = await deps.save(svg, `infographic_${deps.now()}.svg`, 'image/svg+xml;charset=utf-8')
      if (saved === false) return ''
      return saved === null ? 'SVG 已下载' : 'SVG 已保存'
    }, '下载 SVG 失败')

  const uploadAndCopy = () =>
    runExport('uploading', '正在导出并上传到图床…', async () => {
      const png = await (await prepareExport()).pngDataUrl(2)
      const url = await deps.upload(pngFile(png, `infographic_${deps.now()}.png`))
      await deps.copyText(`![](${url})`)
      return '已上传并复制 Markdown 链接'
    }, '上传并复制失败')

  async function copyDsl(): Promise<void> {
    const dsl = normalizeInfographicText(state.text)
    if (!dsl) {
      setStatus('没有可复制的 DSL', 'error')
      return
    }
    try {
      await deps.copyText(dsl)
      setStatus('DSL 已复制', 'success')
    } catch {
      setStatus('复制 DSL 失败', 'error')
    }
  }

  function rerender(): void {
    state.text = normalizeInfographicText(state.text)
    readSelections()
    scheduleRender()
  }

  function insertSample(): void {
    state.description = SAMPLE_DESCRIPTION
    state.text = SAMPLE_TEXT
    readSelections()
    scheduleRender()
  }

  function destroyView(): void {
    if (frame !== null) cancelAnimationFrame(frame)
    frame = null
    view?.destroy()
    view = null
    settle({ ok: false, message: RENDER_FAILED })
  }

  function clear(): void {
    state.description = ''
    state.text = ''
    state.error = ''
    state.template = ''
    state.theme = 'default'
    state.palette = 'default'
    state.zoom = 1
    setStatus('')
    destroyView()
    container?.replaceChildren()
  }

  /** The dialog opened: a fresh renderer draws the current text. */
  async function opened(): Promise<void> {
    state.zoom = 1
    destroyView()
    try {
      await ensureView()
      readSelections()
      await renderNow()
    } catch {
      deps.toastError('初始化信息图渲染器失败')
    }
  }

  return {
    state,
    attach,
    opened,
    closed: destroyView,
    scheduleRender,
    applySelections,
    setZoom,
    generate,
    stop,
    copyImage,
    downloadPng,
    downloadSvg,
    uploadAndCopy,
    copyDsl,
    rerender,
    insertSample,
    clear,
    exporting,
  }
}

export type InfographicSession = ReturnType<typeof createInfographicSession>

function pngFile(dataUrl: string, name: string): File {
  const binary = atob(dataUrl.slice(dataUrl.indexOf(',') + 1))
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return new File([bytes], name, { type: 'image/png' })
}

/** The processor the agent hands to the editor also carries its general streaming call. */
export function editorStreamingCall(): InfographicDeps['processText'] | null {
  const processor = editorAi.processor as unknown as { processText?: InfographicDeps['processText'] } | null
  return processor && typeof processor.processText === 'function' ? processor.processText.bind(processor) : null
}
