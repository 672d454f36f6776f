import { beforeAll, describe, expect, it } from 'vitest'
import { EditorSelection } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { createEditorState } from './editorSetup'
import { format, insertTwoSpaces } from './markdownCommands'

function view(doc: string, from: number, to = from) {
  const v = new EditorView({ state: createEditorState(doc, false, { onDocChanged() {}, openFind() {}, formatDocument() {} }) })
  v.dispatch({ selection: EditorSelection.single(from, to) })
  return v
}

// jsdom measures no layout; the view asks for it when it scrolls the cursor into view.
beforeAll(() => {
  const empty = { length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }
  Range.prototype.getClientRects = () => empty as unknown as DOMRectList
  Range.prototype.getBoundingClientRect = () => new DOMRect()
})

describe('keymap commands on the view', () => {
  it('bold wraps the selection', () => {
    const v = view('say hi', 4, 6)
    format('bold')(v)
    expect(v.state.doc.toString()).toBe('say **hi**')
  })

  it('a heading command marks the line', () => {
    const v = view('title', 2)
    format('heading2')(v)
    expect(v.state.doc.toString()).toBe('## title')
  })

  it('Tab puts two blanks in place of every selection', () => {
    const v = view('ab', 1, 2)
    v.dispatch({ selection: EditorSelection.create([EditorSelection.range(0, 0), EditorSelection.range(1, 2)]) })
    insertTwoSpaces(v)
    expect(v.state.doc.toString()).toBe('  a  ')
  })
})
