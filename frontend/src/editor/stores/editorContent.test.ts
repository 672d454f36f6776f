import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { provideViewLoader, useEditorStore } from './editor'
import { loadIntoView } from '../codemirror/viewLoader'

let view: EditorView
// What the view's listeners read while a document goes in, as the editor page reads it.
let heard: string[]
beforeEach(() => {
  setActivePinia(createPinia())
  heard = []
  view = new EditorView({
    state: EditorState.create({
      doc: 'old',
      extensions: EditorView.updateListener.of((update) => {
        if (update.docChanged) heard.push(useEditorStore().getContent())
      }),
    }),
  })
  // As the editor page hands it over with its view.
  provideViewLoader(loadIntoView)
  useEditorStore().setEditorView(view)
})
afterEach(() => view.destroy())

describe('the text the page reads from the editor', () => {
  it.each([
    ['plain lines', '# 标题\n\n正文\n', '# 标题\n\n正文\n'],
    ['Windows line breaks', '# 标题\r\n\r\n正文\r\n', '# 标题\n\n正文\n'],
    ['lone carriage returns', 'a\rb', 'a\nb'],
  ])('is the document as the editor holds it, once loaded or imported: %s', (_name, text, joined) => {
    const editor = useEditorStore()
    editor.loadDocument(text)
    expect(editor.getContent()).toBe(joined)
    expect(heard).toEqual([joined])
    editor.importContent('x')
    editor.importContent(text)
    expect(editor.getContent()).toBe(joined)
    expect(heard.at(-1)).toBe(joined)
  })

  it('follows an edit after a load', () => {
    const editor = useEditorStore()
    editor.loadDocument('abc')
    view.dispatch({ changes: { from: 3, insert: 'd' } })
    expect(editor.getContent()).toBe('abcd')
    expect(heard).toEqual(['abc', 'abcd'])
  })
})
