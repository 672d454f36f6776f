import { defineStore } from 'pinia'
import { markRaw, ref, shallowRef } from 'vue'
import type { Extension } from '@codemirror/state'
import type { EditorView } from '@codemirror/view'
import { toast } from '../../shell/toast'
import { formatMarkdown } from '../codemirror/markdownFormat'
import { markHandedDocumentSettled } from '../../shell/rootView'
import { docText, noteDocText } from '../codemirror/docText'

// The store holds no CodeMirror code of its own (the AI page uses it and starts without the
// editor): what replaces a view's document comes with the view's setup (codemirror/viewLoader).
let loadIntoView: ((view: EditorView, text: string) => void) | null = null

/** Given with the editor's view by whoever makes it (not as a module loads: the bundle's chunks
 * may run in another order than the modules' imports). */
export function provideViewLoader(load: (view: EditorView, text: string) => void): void {
  loadIntoView = load
}

// What the page's other parts add to every editor view (the actions' slash palette, say), given
// as they are set up. A view made afterwards has it from the start: added to a view already made,
// it reconfigures the whole view, which costs about as much as making it.
const viewExtensions: Extension[] = []

export function provideViewExtension(extension: Extension): void {
  viewExtensions.push(extension)
}

/** What the next editor view is made with besides its own setup. */
export const providedViewExtensions = (): Extension[] => [...viewExtensions]

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high)

/** The Markdown editor through which the rest of the page reads and changes the text. */
export const useEditorStore = defineStore('editor', () => {
  const editor = shallowRef<EditorView | null>(null)
  const pendingInsertions = ref<string[]>([])
  // Text handed over before the view exists (a document opened at start); the view starts with it.
  let initialContent = ''

  function takeInitialContent(): string {
    const text = initialContent
    initialContent = ''
    return text
  }

  function setEditorView(view: EditorView | null): void {
    editor.value = view ? markRaw(view) : null
  }
  const getEditorView = () => editor.value
  const getContent = () => (editor.value ? docText(editor.value.state.doc) : initialContent)

  function getSelection(): string {
    const view = editor.value
    if (!view) return ''
    const { from, to } = view.state.selection.main
    return view.state.sliceDoc(from, to)
  }

  function getSelectionRange() {
    const view = editor.value
    if (!view) return null
    const { from, to, head, anchor, empty } = view.state.selection.main
    return { from, to, head, anchor, empty }
  }

  function importContent(text: string): void {
    const view = editor.value
    if (!view) {
      initialContent = text
      // The editor shows it as it mounts.
      markHandedDocumentSettled()
      return
    }
    const change = view.state.update({ changes: { from: 0, to: view.state.doc.length, insert: text } })
    noteDocText(change.state.doc, text)
    view.dispatch(change)
  }

  /**
   * Shows another document: replaces the text without it counting as an edit, and starts a new
   * undo history, so undo never brings back the previous document's text.
   */
  function loadDocument(text: string): void {
    const view = editor.value
    if (!view) {
      initialContent = text
      return
    }
    if (!loadIntoView) throw new Error('The editor view is shown without its setup (editor/codemirror/viewLoader).')
    loadIntoView(view, text)
    // The window start-up benchmark reads when a handed document first shows.
    performance.mark('document-shown')
    markHandedDocumentSettled()
  }

  function clearContent(): void {
    importContent('')
    toast.success('内容已清空')
  }

  async function formatContent(): Promise<string> {
    // The formatter runs asynchronously; text typed meanwhile must not be overwritten by the
    // formatted older text, so the latest text is formatted again until it held still.
    let source = getContent()
    for (;;) {
      const formatted = await formatMarkdown(source)
      const now = getContent()
      if (now === source) {
        importContent(formatted)
        return formatted
      }
      source = now
    }
  }

  function replaceSelection(text: string): void {
    editor.value?.dispatch(editor.value.state.replaceSelection(text))
  }

  function replaceRange(from: number, to: number, text: string): boolean {
    const view = editor.value
    if (!view) return false
    const length = view.state.doc.length
    const start = clamp(from, 0, length)
    const end = clamp(to, start, length)
    view.dispatch({ changes: { from: start, to: end, insert: text }, selection: { anchor: start + text.length } })
    return true
  }

  function insertTextAt(position: number, text: string): boolean {
    const view = editor.value
    if (!view) return false
    const at = clamp(position, 0, view.state.doc.length)
    return replaceRange(at, at, text)
  }

  function enqueueInsertion(text: string): void {
    if (text) pendingInsertions.value.push(text)
  }

  function applyPendingInsertions(): boolean {
    const view = editor.value
    if (!view || pendingInsertions.value.length === 0) return false
    const text = pendingInsertions.value.join('')
    pendingInsertions.value = []
    const end = view.state.doc.length
    return replaceRange(end, end, text)
  }

  return {
    editor,
    pendingInsertions,
    setEditorView,
    takeInitialContent,
    getEditorView,
    getContent,
    getSelection,
    getSelectionRange,
    importContent,
    loadDocument,
    clearContent,
    formatContent,
    replaceSelection,
    replaceRange,
    insertTextAt,
    enqueueInsertion,
    applyPendingInsertions,
  }
})
