// The selection toolbar's state and the commands behind its buttons: formatting, alert blocks and
// the AI actions (layouts in the output panel, everything else in the agent panel).

import { reactive } from 'vue'
import { EditorSelection } from '@codemirror/state'
import { EditorView, type ViewUpdate } from '@codemirror/view'
import { toast } from '../../shell/toast'
import { formatInView } from '../../editor/actions/viewCommands'
import type { FormatCommand } from '../../editor/actions/formatting'
import { useFileBrowserStore } from '../../editor/stores/fileBrowser'
import { alertBlock, isLayoutAction, parseAssistCommand, selectionDirective } from './assistRequests'
import { announceSelection, requestAgent } from '../../editor/actions/agentBridge'
import { openOutputPanel, trackEditorUpdate } from './outputPanel'
import { buildSelectionContext } from './selectionContext'
import { docText } from '../../editor/codemirror/docText'
import { isPlainClick, placeToolbar, type Box } from './toolbarPlacement'

export const TOOLBAR_WIDTH = 520

export const selectionToolbar = reactive({ visible: false, left: 0, top: 0, radial: false })

let toolbarView: EditorView | null = null

export function hideToolbar(): void {
  selectionToolbar.visible = false
  selectionToolbar.radial = false
}

const box = (r: { left: number; top: number; right: number; bottom: number }): Box => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom })

/** Shows the toolbar over the view's selection, or hides it when there is nothing to show it for. */
export function showToolbarFor(view: EditorView): void {
  const { from, to } = view.state.selection.main
  if (from === to || view.composing || !view.hasFocus) return hideToolbar()
  const editor = box(view.scrollDOM.getBoundingClientRect())
  const wholeDocument = from === 0 && to === view.state.doc.length
  let first: Box | null = null
  let last: Box | null = null
  if (!wholeDocument) {
    const topPos = view.posAtCoords({ x: editor.left + 4, y: editor.top + 2 }, false)
    const bottomPos = view.posAtCoords({ x: editor.right - 4, y: editor.bottom - 2 }, false)
    const a = Math.max(from, topPos)
    const b = Math.min(to, bottomPos)
    const ca = a <= b ? view.coordsAtPos(a, 1) : null
    const cb = a <= b ? view.coordsAtPos(b, -1) : null
    first = ca ? box(ca) : null
    last = cb ? box(cb) : null
  }
  const place = placeToolbar({ editor, first, last, wholeDocument, toolbarWidth: Math.min(TOOLBAR_WIDTH, editor.right - editor.left - 16) })
  if (!place) return hideToolbar()
  toolbarView = view
  Object.assign(selectionToolbar, { visible: true, left: editor.left + place.left, top: editor.top + place.top, radial: false })
}

let down: { x: number; y: number; inSelection: boolean } | null = null

/** Editor wiring: pointer and composition events, and every update of the view. */
export const selectionAssistsExtension = [
  EditorView.domEventHandlers({
    mousedown(event, view) {
      const pos = view.posAtCoords({ x: event.clientX, y: event.clientY })
      const { from, to } = view.state.selection.main
      down = { x: event.clientX, y: event.clientY, inSelection: pos !== null && from !== to && pos >= from && pos <= to }
      return false
    },
    mouseup(event, view) {
      const start = down
      down = null
      const modifiers = event.shiftKey || event.ctrlKey || event.metaKey || event.altKey
      if (start?.inSelection && isPlainClick(start, { x: event.clientX, y: event.clientY, button: event.button, modifiers })) {
        const pos = view.posAtCoords({ x: event.clientX, y: event.clientY })
        if (pos !== null) view.dispatch({ selection: EditorSelection.cursor(pos) })
        hideToolbar()
        return false
      }
      // The selection is final once the editor has handled the same event.
      requestAnimationFrame(() => showToolbarFor(view))
      return false
    },
    touchend(_event, view) {
      requestAnimationFrame(() => showToolbarFor(view))
      return false
    },
    mouseleave(event) {
      // Moving onto the toolbar itself is not leaving it.
      const to = event.relatedTarget as Element | null
      if (!to?.closest?.('.cq-selection-toolbar')) hideToolbar()
      return false
    },
    compositionstart() {
      hideToolbar()
      return false
    },
  }),
  EditorView.updateListener.of((update: ViewUpdate) => {
    trackEditorUpdate(update)
    if (update.docChanged) hideToolbar()
    else if (update.selectionSet && update.state.selection.main.empty) hideToolbar()
    if (update.docChanged || update.selectionSet) {
      const { from, to } = update.state.selection.main
      announceSelection(update.state.sliceDoc(from, to))
    }
  }),
]

function currentView(): EditorView | null {
  return toolbarView
}

export function runFormat(command: FormatCommand, view = currentView()): void {
  hideToolbar()
  formatInView(view, command)
}

export function insertAlert(kind: string, view = currentView()): void {
  hideToolbar()
  if (!view) return
  const { from, to } = view.state.selection.main
  const insert = alertBlock(kind, view.state.sliceDoc(from, to))
  view.dispatch({ changes: { from, to, insert }, selection: EditorSelection.cursor(from + insert.length), userEvent: 'input.format', scrollIntoView: true })
  view.focus()
}

/** Runs one AI command on the view's selection; false when it is not one or nothing is selected. */
export function runSelectionCommand(commandId: string, view = currentView()): boolean {
  hideToolbar()
  const command = parseAssistCommand(commandId)
  if (!command || !view) return false
  const { from, to } = view.state.selection.main
  const selected = view.state.sliceDoc(from, to).trim()
  if (!selected) {
    toast.warning('请先选择文本')
    return false
  }
  if (isLayoutAction(command.action)) return openOutputPanel(view, command.action)
  const context = buildSelectionContext(docText(view.state.doc), from, to, useFileBrowserStore().currentFilePath)
  void requestAgent({ requestText: selected, systemDirective: selectionDirective(command, context) })
  return true
}

/** " 全文翻译 ": the whole text selected, then translated. */
export function translateWholeDocument(view: EditorView | null, language: string): boolean {
  if (!view || !view.state.doc.length) return false
  view.dispatch({ selection: EditorSelection.range(0, view.state.doc.length) })
  return runSelectionCommand(`ai-translate:${language}`, view)
}
