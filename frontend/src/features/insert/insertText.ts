// How the insert dialogs change the document: through the editor store, one undoable change each,
// and the unsaved state told afterwards.

import { toast } from '../../shell/toast'
import { useEditorStore } from '../../editor/stores/editor'
import { useUnsavedStore } from '../../editor/stores/unsaved'

/** Once a dialog has gone the writer goes on typing where the text changed. */
export function focusEditor(): void {
  useEditorStore().getEditorView()?.focus()
}

function settle(): void {
  useUnsavedStore().updateCurrentContent(useEditorStore().getContent())
  focusEditor()
}

/** Replaces the main selection with `text`, the caret after it; false (and the message) without an editor. */
export function replaceMainSelection(text: string, what: string): boolean {
  const editor = useEditorStore()
  const range = editor.getSelectionRange()
  if (!range || !editor.replaceRange(range.from, range.to, text)) {
    toast.error(`编辑器未初始化，无法插入${what}`)
    return false
  }
  settle()
  return true
}

/** Appends `text` to the document, the caret after it; false (and the message) without an editor. */
export function appendToDocument(text: string, what: string): boolean {
  const editor = useEditorStore()
  if (!editor.getEditorView() || !editor.insertTextAt(editor.getContent().length, text)) {
    toast.error(`编辑器未初始化，无法插入${what}`)
    return false
  }
  editor.getEditorView()?.dispatch({ scrollIntoView: true })
  settle()
  return true
}

/** Replaces the whole text with `text` as one change that undo takes back. */
export function replaceDocument(text: string): void {
  const editor = useEditorStore()
  editor.importContent(text)
  useUnsavedStore().updateCurrentContent(text)
  focusEditor()
}
