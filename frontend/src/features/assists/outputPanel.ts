// The AI output panel: one streamed answer for one remembered selection. "接受" writes the
// answer over that selection in one undo step, or saves a layout as a new file; an answer whose
// selection was edited away or whose document was switched is not written anywhere.

import { reactive } from 'vue'
import { isolateHistory } from '@codemirror/commands'
import { EditorSelection, Transaction } from '@codemirror/state'
import type { EditorView, ViewUpdate } from '@codemirror/view'
import { errorMessage } from '../../shell/ipc'
import { toast } from '../../shell/toast'
import { docText } from '../../editor/codemirror/docText'
import { editorAi, layoutFileName, type EditorTextProcessor, type LayoutCallOptions, type LayoutKind } from '../../editor/actions/aiTypesetting'
import { isDocumentLoad } from '../../editor/codemirror/editorSetup'
import { useFileBrowserStore } from '../../editor/stores/fileBrowser'
import { isLayoutAction, type AssistAction } from './assistRequests'
import { backgroundTasks } from './backgroundTasks'
import { acceptedText, backgroundTitle } from './outputRules'
import { buildSelectionContext, documentTitleOf } from './selectionContext'

export const REVEAL_STEP = 3
export const REVEAL_MS = 18
export const REASONING_HOLD_MS = 1150

export const outputPanel = reactive({
  open: false,
  action: '' as AssistAction | '',
  text: '',
  model: '',
  output: '',
  shown: '',
  reasoning: '',
  processing: false,
  error: '',
  /** The tools the action called, in the order they started, with their latest state. */
  tools: [] as { id: string; name: string; state: string; input?: unknown }[],
})

// Which document the editor holds: bumped whenever a document is loaded into it.
let generation = 0
// The selection an answer belongs to, kept current through every edit of the document.
let target: { from: number; to: number; generation: number; text: string } | null = null
let runId = 0
let cancelRun: (() => void) | null = null
let holdUntil = 0
let reasoningOpen = false
let ticker: ReturnType<typeof setInterval> | null = null

/** Follows the editor's updates: document switches and edits that move the remembered selection. */
export function trackEditorUpdate(update: ViewUpdate): void {
  if (isDocumentLoad(update)) {
    generation++
    return
  }
  if (target && update.docChanged) {
    target = { ...target, from: update.changes.mapPos(target.from, 1), to: update.changes.mapPos(target.to, -1) }
  }
}

function stopTicker(): void {
  if (ticker) clearInterval(ticker)
  ticker = null
}

function startTicker(): void {
  stopTicker()
  ticker = setInterval(() => {
    if (Date.now() < holdUntil || reasoningOpen) return
    if (outputPanel.shown.length < outputPanel.output.length) {
      outputPanel.shown = outputPanel.output.slice(0, outputPanel.shown.length + REVEAL_STEP)
    } else if (!outputPanel.processing) stopTicker()
  }, REVEAL_MS)
}

type Method = (text: string, options?: LayoutCallOptions) => Promise<string>

function methodFor(processor: EditorTextProcessor, action: AssistAction): Method | null {
  const method = (processor as unknown as Record<string, Method | undefined>)[action]
  return typeof method === 'function' ? method.bind(processor) : null
}

/** Opens the panel on the view's selection and starts the action. */
export function openOutputPanel(view: EditorView, action: AssistAction): boolean {
  const range = view.state.selection.main
  const text = view.state.sliceDoc(range.from, range.to)
  if (!text.trim()) return false
  target = { from: range.from, to: range.to, generation, text }
  Object.assign(outputPanel, { open: true, action, text })
  run(docText(view.state.doc), range.from, range.to)
  return true
}

function run(doc?: string, from?: number, to?: number): void {
  const action = outputPanel.action
  cancelRun?.()
  cancelRun = null
  const id = ++runId
  Object.assign(outputPanel, { output: '', shown: '', reasoning: '', error: '', processing: true, model: '', tools: [] })
  holdUntil = 0
  reasoningOpen = false
  const processor = editorAi.processor
  const method = processor && action ? methodFor(processor, action) : null
  if (!method) {
    Object.assign(outputPanel, { processing: false, error: 'AI 服务尚未就绪' })
    return
  }
  const files = useFileBrowserStore()
  const selectionContext = doc !== undefined && from !== undefined && to !== undefined ? buildSelectionContext(doc, from, to, files.currentFilePath) : undefined
  startTicker()
  let task: number | null = null
  const mine = () => id === runId
  method(outputPanel.text, {
    selectionContext,
    registerCancelHandler: (cancel) => {
      if (mine()) cancelRun = cancel
    },
    onModelChange: (model) => {
      if (!mine()) return
      // A fallback to another model starts the display over.
      if (outputPanel.model) Object.assign(outputPanel, { output: '', shown: '' })
      outputPanel.model = model
    },
    onToolInvocation: (invocation) => {
      if (!mine()) return
      const call = { id: invocation.id, name: invocation.name, state: invocation.state, input: invocation.input }
      const at = outputPanel.tools.findIndex((t) => t.id === call.id)
      if (at < 0) outputPanel.tools.push(call)
      else outputPanel.tools[at] = { ...outputPanel.tools[at]!, ...call }
    },
    onReasoning: (_delta, full) => {
      if (!mine()) return
      reasoningOpen = true
      outputPanel.reasoning = full
    },
    onProgress: (_delta, full) => {
      if (task !== null) return backgroundTasks.update(task, full)
      if (!mine()) return
      if (reasoningOpen) {
        reasoningOpen = false
        holdUntil = Date.now() + REASONING_HOLD_MS
      }
      outputPanel.output = full
    },
  })
    .then((result) => {
      if (task !== null) return backgroundTasks.complete(task, result)
      if (!mine()) return
      Object.assign(outputPanel, { output: result, shown: result, processing: false })
      reasoningOpen = false
      stopTicker()
    })
    .catch((error) => {
      const message = errorMessage(error) || 'AI 处理失败'
      if (task !== null) return backgroundTasks.fail(task, message)
      if (!mine()) return
      Object.assign(outputPanel, { processing: false, error: message })
      stopTicker()
    })
  moveToBackground = () => {
    if (!mine() || !outputPanel.processing) return false
    task = backgroundTasks.create({
      actionType: action,
      originalText: outputPanel.text,
      title: backgroundTitle(action),
      description: `${backgroundTitle(action)} · ${outputPanel.model || '默认模型'}`,
    }).id
    backgroundTasks.update(task, outputPanel.output)
    // The panel lets go of the run without cancelling it.
    runId++
    cancelRun = null
    return true
  }
}

let moveToBackground: () => boolean = () => false

export function retryOutput(): void {
  if (!outputPanel.action || !outputPanel.text) return
  run()
}

export function closeOutputPanel(): void {
  runId++
  cancelRun?.()
  cancelRun = null
  stopTicker()
  target = null
  Object.assign(outputPanel, { open: false, processing: false, output: '', shown: '', reasoning: '' })
}

export function runInBackground(): void {
  if (moveToBackground()) {
    toast.info('已转入后台运行')
    stopTicker()
    target = null
    Object.assign(outputPanel, { open: false, processing: false, output: '', shown: '', reasoning: '' })
  } else closeOutputPanel()
}

const fileBase = (path: string) => (path.split(/[\\/]/).pop() ?? '').replace(/\.(md|markdown|txt)$/i, '')

/** "接受": layouts become a file of the layout history, other answers replace the remembered selection. */
export async function acceptOutput(view: EditorView | null): Promise<boolean> {
  const action = outputPanel.action
  const output = outputPanel.output
  if (!action || outputPanel.processing || !output.trim()) return false
  if (isLayoutAction(action)) {
    const files = useFileBrowserStore()
    const source = files.currentFilePath
    const base = source ? fileBase(source) : documentTitleOf(output, [], null)
    try {
      const saved = await files.saveMarkdownToLayoutHistoryDirectory(layoutFileName(base, action as LayoutKind, new Date()), output, source ? { sourceFilePath: source } : {})
      if (!saved) throw new Error('')
      closeOutputPanel()
      toast.success('已保存到“排版记录”（原文未修改）')
      await files.openFileByPath(saved)
      return true
    } catch (error) {
      console.warn('[AI] 保存排版结果失败', errorMessage(error))
      toast.error('保存到“排版记录”失败')
      return false
    }
  }
  if (!view || !target) return false
  if (target.generation !== generation) {
    toast.warning('已切换到其他文档，AI 结果未写入')
    return false
  }
  const from = Math.max(0, Math.min(target.from, view.state.doc.length))
  const to = Math.max(from, Math.min(target.to, view.state.doc.length))
  if (view.state.sliceDoc(from, to) !== target.text) {
    toast.warning('原选中内容已被修改，AI 结果未写入')
    return false
  }
  const insert = acceptedText(action, output, target.text)
  view.dispatch({
    changes: { from, to, insert },
    selection: EditorSelection.range(from, from + insert.length),
    // One undo step brings the original selection back, never merged with typing around it.
    annotations: [Transaction.userEvent.of('input.ai'), Transaction.addToHistory.of(true), isolateHistory.of('full')],
    scrollIntoView: true,
  })
  closeOutputPanel()
  view.focus()
  return true
}
