// Runs the formatting commands on a CodeMirror view.

import { EditorSelection } from '@codemirror/state'
import type { EditorView } from '@codemirror/view'
import { formatText, type FormatCommand, type TextState } from './formatting'
import { docText } from '../codemirror/docText'

export function viewTextState(view: EditorView): TextState {
  const { ranges, mainIndex } = view.state.selection
  return {
    doc: docText(view.state.doc),
    selection: { ranges: ranges.map((r) => ({ anchor: r.anchor, head: r.head })), main: mainIndex },
  }
}

/** Applies a formatting command as one undoable change; false when there is no view. */
export function formatInView(view: EditorView | null, command: FormatCommand): boolean {
  if (!view) return false
  const edit = formatText(viewTextState(view), command)
  const ranges = edit.selection.ranges.map((r) => EditorSelection.range(r.anchor, r.head))
  view.dispatch({
    changes: edit.changes,
    selection: EditorSelection.create(ranges, edit.selection.main),
    scrollIntoView: true,
    userEvent: 'input.format',
  })
  view.focus()
  return true
}
