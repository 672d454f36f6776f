// The Markdown code editor: keymap, input helpers and look.

import { Annotation, Compartment, EditorState, Prec, type Extension } from '@codemirror/state'
import { EditorView, keymap, placeholder, highlightActiveLine, type ViewUpdate } from '@codemirror/view'
import { defaultKeymap, history, historyKeymap, redo, undo } from '@codemirror/commands'
import { HighlightStyle, defaultHighlightStyle, syntaxHighlighting } from '@codemirror/language'
import { format, insertTwoSpaces } from './markdownCommands'
import { searchMarksExtension } from './searchHighlight'
import { codeFont } from './codeFont'
import { timedCursor } from './cursorBlink'
import { plainMarkdown } from './plainMarkdown'

export interface EditorHooks {
  onDocChanged(update: ViewUpdate): void
  onSelectionChanged?(update: ViewUpdate): void
  onBlur?(): void
  openFind(): void
  formatDocument(): void
}

const lightTheme = EditorView.theme({
  '&': { height: '100%', backgroundColor: 'transparent', color: '#1f2328' },
  '.cm-content': { caretColor: 'var(--cq-editor-caret-color, #1f2328)' },
})
const darkTheme = EditorView.theme(
  {
    '&': { height: '100%', backgroundColor: 'transparent', color: '#d6d6d6' },
    '.cm-content': { caretColor: 'var(--cq-editor-caret-color, #e6e6e6)' },
    '.cm-activeLine': { backgroundColor: 'rgba(255,255,255,0.04)' },
    '.cm-selectionBackground, &.cm-focused .cm-selectionBackground': { backgroundColor: '#3a4a63 !important' },
  },
  { dark: true },
)

export const themeCompartment = new Compartment()
// Each document gets a fresh undo history: the history lives in its own compartment, emptied when
// another document is loaded, so undo never reaches into the previous one.
export const historyCompartment = new Compartment()
export const undoHistory = (): Extension => history()
/** Marks the transaction that loads a document: it replaces the text but is no edit of it. */
export const documentLoad = Annotation.define<boolean>()
/** Whether an update comes (only) from loading a document. */
export const isDocumentLoad = (update: ViewUpdate): boolean =>
  update.transactions.length > 0 && update.transactions.every((tr) => tr.annotation(documentLoad) === true)
export const editorTheme = (dark: boolean): Extension => (dark ? darkTheme : lightTheme)

// An editor starts with the plain Markdown syntax and gets the full support once it has loaded;
// editors created after that start with it.
export const markdownCompartment = new Compartment()
let loadedSupport: Extension | null = null
let loadingSupport: Promise<Extension> | null = null

/** The full Markdown support, loaded once; a failed load is tried again on the next call. */
export function loadMarkdownSupport(): Promise<Extension> {
  loadingSupport ??= import('./markdownSupport')
    .then(({ markdownSupport }) => (loadedSupport = markdownSupport()))
    .catch((error: unknown) => {
      loadingSupport = null
      throw error
    })
  return loadingSupport
}

function editorKeymap(hooks: EditorHooks) {
  const bindings = [
    { key: 'Tab', run: insertTwoSpaces },
    { key: 'Mod-z', run: undo },
    { key: 'Mod-y', run: redo },
    { key: 'Mod-b', run: format('bold') },
    { key: 'Mod-i', run: format('italic') },
    { key: 'Mod-d', run: format('strikethrough') },
    { key: 'Mod-k', run: format('link') },
    { key: 'Mod-e', run: format('code') },
    { key: 'Mod-u', run: format('underline') },
    { key: 'Ctrl-m', run: format('math') },
    { key: 'Ctrl-Alt-u', run: format('unorderedList') },
    { key: 'Ctrl-Alt-o', run: format('orderedList') },
    { key: 'Ctrl-Alt-e', run: format('codeBlock') },
    { key: 'Ctrl-Alt-m', run: format('mathBlock') },
    { key: 'Ctrl-Alt-h', run: format('rule') },
    { key: 'Ctrl-Alt-t', run: format('table') },
    { key: 'Ctrl-Alt-i', run: format('image') },
    { key: 'Ctrl-Alt-x', run: format('strikethrough') },
    { key: 'Mod-f', run: () => (hooks.openFind(), true) },
    { key: 'Shift-Alt-f', run: () => (hooks.formatDocument(), true) },
    { key: 'Mod-g', run: () => true },
  ]
  for (const level of [1, 2, 3, 4, 5, 6] as const) bindings.push({ key: `Mod-${level}`, run: format(`heading${level}`) })
  return Prec.highest(keymap.of(bindings))
}

// The library's colours, but headings (and a table's header row, which Markdown tags as one) bold
// without the underline, which read as links. (Links keep theirs; they are not bold.)
export const editorHighlightStyle = HighlightStyle.define(
  defaultHighlightStyle.specs.map((spec) =>
    spec.fontWeight === 'bold' && spec.textDecoration === 'underline' ? { ...spec, textDecoration: 'none' } : spec,
  ),
)

export function createEditorState(doc: string, dark: boolean, hooks: EditorHooks, extra: Extension[] = []): EditorState {
  return EditorState.create({
    doc,
    extensions: [
      editorKeymap(hooks),
      historyCompartment.of(undoHistory()),
      timedCursor(),
      highlightActiveLine(),
      EditorState.allowMultipleSelections.of(true),
      EditorView.lineWrapping,
      markdownCompartment.of(loadedSupport ?? plainMarkdown),
      syntaxHighlighting(editorHighlightStyle, { fallback: true }),
      codeFont(),
      placeholder('开始写作...'),
      keymap.of([...defaultKeymap, ...historyKeymap]),
      themeCompartment.of(editorTheme(dark)),
      searchMarksExtension,
      EditorView.updateListener.of((update) => {
        if (update.docChanged) hooks.onDocChanged(update)
        else if (update.selectionSet) hooks.onSelectionChanged?.(update)
        if (update.focusChanged && !update.view.hasFocus) hooks.onBlur?.()
      }),
      EditorView.theme({
        '.cm-scroller': { fontFamily: 'var(--cq-editor-font-family, inherit)', fontSize: 'var(--cq-editor-font-size, 14px)', lineHeight: '1.7' },
        '.cm-content': { padding: '16px 0' },
        '.cm-line': { padding: '0 20px' },
      }),
      ...extra,
    ],
  })
}
