// The formatting commands of the keymap, run on the editor view.

import { EditorSelection } from '@codemirror/state'
import type { EditorView } from '@codemirror/view'
import { formatText, type FormatCommand } from './actions/formatting'

type Command = (view: EditorView) => boolean

export function format(command: FormatCommand): Command {
  return (view) => {
    const selection = view.state.selection
    const edit = formatText(
      {
        doc: view.state.doc.toString(),
        selection: { ranges: selection.ranges.map((r) => ({ anchor: r.anchor, head: r.head })), main: selection.mainIndex },
      },
      command,
    )
    view.dispatch({
      changes: edit.changes,
      selection: EditorSelection.create(
        edit.selection.ranges.map((r) => EditorSelection.range(r.anchor, r.head)),
        edit.selection.main,
      ),
      scrollIntoView: true,
      userEvent: 'input.format',
    })
    view.focus()
    return true
  }
}

/** Tab: two blanks in place of every selection. */
export const insertTwoSpaces: Command = (view) => {
  view.dispatch(view.state.replaceSelection('  '))
  return true
}
