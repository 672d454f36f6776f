// The formatting commands of the keymap, run on the editor view.

import type { EditorView } from '@codemirror/view'
import type { FormatCommand } from '../actions/formatting'
import { formatInView } from '../actions/viewCommands'

type Command = (view: EditorView) => boolean

/** The same formatting the menu bar and the palette run. */
export function format(command: FormatCommand): Command {
  return (view) => formatInView(view, command)
}

/** Tab: two blanks in place of every selection. */
export const insertTwoSpaces: Command = (view) => {
  view.dispatch(view.state.replaceSelection('  '))
  return true
}
