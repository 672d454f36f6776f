// The infographic dialog's state and work: the AI writes the description, the writer edits it,
// the preview renders it live, and the picture leaves as PNG, SVG, an upload or the text itself.
// It lives for the page, so closing and reopening the dialog keeps the text.

import { applyInfographicSelections, normalizeInfographicText } from '../../typesetting/extensions/infographicText'
import { editorAi } from '../../editor/actions/aiTypesetting'
import * as exportSteps from './infographicExport'
import { InfographicPreview } from './infographicPreview'
import { createInfographicState, exporting, readSelections, setStatus, type InfographicState } from './infographicState'

export type { StatusKind } from './infographicState'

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

/** The generation running now can be stopped. */
interface Generation {
  cancel: (() => void) | null
}

async function generate(state: InfographicState, deps: InfographicDeps, preview: InfographicPreview, generation: Generation): Promise<void> {
  if (state.generating) return
  const description = state.description.trim()
  if (!description) {
    setStatus(state, '请输入信息图需求描述', 'error')
    return
  }
  state.generating = true
  state.error = ''
  setStatus(state, '正在生成信息图…')
  try {
    const answer = await deps.processText(infographicPrompt(description), {
      taskType: 'makeInfographic',
      onProgress: (_delta, full) => {
        state.text = normalizeInfographicText(full)
        preview.scheduleRender()
      },
      registerCancelHandler: (handler) => (generation.cancel = handler),
    })
    state.text = normalizeInfographicText(answer)
    state.zoom = 1
    readSelections(state)
    preview.scheduleRender()
    setStatus(state, '信息图已生成', 'success')
  } catch (error) {
    const e = error as { message?: unknown; code?: unknown } | null
    if (e && (e.message === 'CREATION_CANCELLED' || e.code === 'CREATION_CANCELLED')) setStatus(state, '')
    else setStatus(state, error instanceof Error && error.message ? error.message : '信息图生成失败', 'error')
  } finally {
    state.generating = false
    generation.cancel = null
  }
}

function clear(state: InfographicState, preview: InfographicPreview): void {
  state.description = ''
  state.text = ''
  state.error = ''
  state.template = ''
  state.theme = 'default'
  state.palette = 'default'
  state.zoom = 1
  setStatus(state, '')
  preview.destroyView()
  preview.clearPicture()
}

/** The dialog opened: a fresh renderer draws the current text. */
async function opened(state: InfographicState, preview: InfographicPreview, deps: InfographicDeps): Promise<void> {
  state.zoom = 1
  preview.destroyView()
  try {
    await preview.ensureView()
    readSelections(state)
    await preview.renderNow()
  } catch {
    deps.toastError('初始化信息图渲染器失败')
  }
}

export function createInfographicSession(deps: InfographicDeps) {
  const state = createInfographicState()
  const preview = new InfographicPreview(state, deps.toastError)
  const generation: Generation = { cancel: null }
  const scheduleRender = () => preview.scheduleRender()

  function applySelections(): void {
    state.text = applyInfographicSelections(state.text, { template: state.template, theme: state.theme, palette: state.palette })
    scheduleRender()
  }

  function setZoom(value: number): void {
    state.zoom = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Math.round(value / ZOOM_STEP) * ZOOM_STEP))
  }

  function rerender(): void {
    state.text = normalizeInfographicText(state.text)
    readSelections(state)
    scheduleRender()
  }

  function insertSample(): void {
    state.description = SAMPLE_DESCRIPTION
    state.text = SAMPLE_TEXT
    readSelections(state)
    scheduleRender()
  }

  return {
    state,
    attach: (element: HTMLElement | null) => preview.attach(element),
    opened: () => opened(state, preview, deps),
    closed: () => preview.destroyView(),
    scheduleRender,
    applySelections,
    setZoom,
    generate: () => generate(state, deps, preview, generation),
    stop: () => generation.cancel?.(),
    copyImage: () => exportSteps.copyImage(state, preview, deps),
    downloadPng: () => exportSteps.downloadPng(state, preview, deps),
    downloadSvg: () => exportSteps.downloadSvg(state, preview, deps),
    uploadAndCopy: () => exportSteps.uploadAndCopy(state, preview, deps),
    copyDsl: () => exportSteps.copyDsl(state, deps),
    rerender,
    insertSample,
    clear: () => clear(state, preview),
    exporting: () => exporting(state),
  }
}

export type InfographicSession = ReturnType<typeof createInfographicSession>

/** The processor the agent hands to the editor also carries its general streaming call. */
export function editorStreamingCall(): InfographicDeps['processText'] | null {
  const processor = editorAi.processor as unknown as { processText?: InfographicDeps['processText'] } | null
  return processor && typeof processor.processText === 'function' ? processor.processText.bind(processor) : null
}
