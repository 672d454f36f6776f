// AI typesetting of the whole document into a new file of the layout history; the document
// itself is never changed. The model call belongs to the agent area, which hands its text
// processor over here at start-up.

import { reactive } from 'vue'
import { inferTitleFromMarkdown } from '../../services/exportFiles'
import { errorMessage } from '../../shell/ipc'
import { toast } from '../../shell/toast'
import { recordLayoutUsage } from '../stats/dailyProgress'
import { useEditorStore } from '../stores/editor'
import { useFileBrowserStore } from '../stores/fileBrowser'

export type LayoutKind = 'convertSmart' | 'convertSimple' | 'convertMinimal'

export interface LayoutCallOptions {
  onProgress?: (delta: string, full: string) => void
  onModelChange?: (model: string) => void
  onReasoning?: (delta: string, full: string) => void
  registerCancelHandler?: (cancel: () => void) => void
  selectionContext?: { documentTitle?: string; headingPath?: string[]; beforeText?: string; afterText?: string }
  model?: string
  /** A tool the action calls (the explanation's web search), at each change of its state. */
  onToolInvocation?: (invocation: { id: string; name: string; state: string; input?: unknown }, tag: string) => void
}

type TextMethod = (text: string, options?: LayoutCallOptions) => Promise<string>

/**
 * What the editor needs of the agent's text processor: the layouts, the titles of the recommender,
 * and the summary the publish dialog writes its digest with.
 */
export type EditorTextProcessor = Record<LayoutKind, TextMethod> & { generateTitles?: TextMethod; summarize?: TextMethod }

export const editorAi: { processor: EditorTextProcessor | null } = { processor: null }

export function provideEditorTextProcessor(processor: EditorTextProcessor | null): void {
  editorAi.processor = processor
}

export const LAYOUT_LABELS: Readonly<Record<LayoutKind, string>> = {
  convertSmart: '智能排版',
  convertSimple: '基础排版',
  convertMinimal: '极简排版',
}

export const SLOW_RISE_MS = 650

/** The progress shown while text streams in: it follows the received share of the expected length. */
export function streamingPercent(received: number, inputLength: number): number {
  const expected = Math.max(800, Math.floor(1.2 * inputLength) + 400)
  return Math.min(90, 5 + Math.floor(Math.min(85, (received / expected) * 85)))
}

const pad = (n: number) => String(n).padStart(2, '0')

export function layoutFileName(base: string, kind: LayoutKind, at: Date): string {
  const stamp = `${at.getFullYear()}${pad(at.getMonth() + 1)}${pad(at.getDate())}-${pad(at.getHours())}${pad(at.getMinutes())}${pad(at.getSeconds())}`
  return `${base.trim() || '未命名文档'}-${LAYOUT_LABELS[kind]}-${stamp}`
}

const fileBase = (path: string) => (path.split(/[\\/]/).pop() ?? '').replace(/\.(md|markdown|txt)$/i, '')

export const typesetting = reactive({ active: false, kind: null as LayoutKind | null, phase: '', percent: 0, received: 0, model: '' })

/** Starts AI typesetting; false when no processor was provided, so the caller can say so. */
export function startAiTypesetting(kind: LayoutKind): boolean {
  const processor = editorAi.processor
  if (!processor) return false
  void runAiTypesetting(processor, kind)
  return true
}

async function runAiTypesetting(processor: EditorTextProcessor, kind: LayoutKind): Promise<void> {
  const editor = useEditorStore()
  const files = useFileBrowserStore()
  const text = editor.getContent()
  if (!text.trim() || typesetting.active) return
  const sourcePath = files.currentFilePath
  toast.info('已开始 AI 排版，请稍候…')
  Object.assign(typesetting, { active: true, kind, phase: '准备排版', percent: 2, received: 0, model: '' })
  Object.assign(typesetting, { phase: '正在排版', percent: 5 })
  let rise: ReturnType<typeof setInterval> | null = setInterval(() => {
    if (typesetting.percent < 18) typesetting.percent++
  }, SLOW_RISE_MS)
  const stopRise = () => {
    if (rise) clearInterval(rise)
    rise = null
  }
  try {
    const result = await processor[kind](text, {
      onProgress: (_delta, full) => {
        stopRise()
        typesetting.received = full.length
        typesetting.percent = Math.max(typesetting.percent, streamingPercent(full.length, text.length))
      },
      onModelChange: (model) => (typesetting.model = model),
    })
    stopRise()
    if (!result.trim()) return
    Object.assign(typesetting, { phase: '正在保存到“排版记录”', percent: 92 })
    const base = sourcePath ? fileBase(sourcePath) : inferTitleFromMarkdown(result, '未命名文档')
    const saved = await files.saveMarkdownToLayoutHistoryDirectory(layoutFileName(base, kind, new Date()), result, sourcePath ? { sourceFilePath: sourcePath } : {})
    toast.success(saved ? 'AI 排版完成，已保存到“排版记录”（原文未修改）' : 'AI 排版完成')
    if (saved) {
      Object.assign(typesetting, { phase: '正在打开排版结果', percent: 96 })
      await files.openFileByPath(saved)
      typesetting.percent = 98
    }
    Object.assign(typesetting, { phase: '排版完成', percent: 100 })
  } catch (error) {
    toast.error(errorMessage(error) || 'AI 排版失败')
  } finally {
    stopRise()
    typesetting.active = false
    // Every attempt counts in the day's statistics, a failed one too.
    await recordLayoutUsage().catch((error) => console.warn('[AI 排版] 统计失败', errorMessage(error)))
  }
}
