// How another document goes into the editor's view. It lives with the view's setup, not in the
// editor store, so that the pages that only read or hand over the text (the AI page) start without
// CodeMirror: whoever makes the view hands it to the store (provideViewLoader) with the view.

import { Transaction } from '@codemirror/state'
import type { EditorView } from '@codemirror/view'
import { documentLoad, historyCompartment, undoHistory } from './editorSetup'
import { noteDocText } from './docText'

/**
 * Replaces the view's text without it counting as an edit, and starts a new undo history, so undo
 * never brings back the previous document's text.
 */
export function loadIntoView(view: EditorView, text: string): void {
  // Two transactions (the history is dropped, then a fresh one starts) in one update of the view.
  const replaced = view.state.update({
    changes: { from: 0, to: view.state.doc.length, insert: text },
    selection: { anchor: 0 },
    annotations: [documentLoad.of(true), Transaction.addToHistory.of(false)],
    effects: historyCompartment.reconfigure([]),
  })
  const fresh = replaced.state.update({ effects: historyCompartment.reconfigure(undoHistory()), annotations: documentLoad.of(true) })
  // Before the view's listeners, which read it.
  noteDocText(fresh.state.doc, text)
  view.dispatch([replaced, fresh])
  view.scrollDOM.scrollTop = 0
}
