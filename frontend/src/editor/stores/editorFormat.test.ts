import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { useEditorStore } from './editor'

// A formatter that upper-cases, and lets a test type while it runs.
const formatter = vi.hoisted(() => ({ during: null as null | (() => void) }))
vi.mock('../codemirror/markdownFormat', () => ({
  formatMarkdown: async (text: string) => {
    await Promise.resolve()
    const during = formatter.during
    formatter.during = null
    during?.()
    return text.toUpperCase()
  },
}))

let view: EditorView
beforeEach(() => {
  setActivePinia(createPinia())
  view = new EditorView({ state: EditorState.create({ doc: 'one' }) })
  useEditorStore().setEditorView(view)
})
afterEach(() => view.destroy())

describe('formatting the whole document', () => {
  it('replaces the text with its formatted form and returns it', async () => {
    expect(await useEditorStore().formatContent()).toBe('ONE')
    expect(view.state.doc.toString()).toBe('ONE')
  })

  it('keeps text typed while the formatter ran', async () => {
    formatter.during = () => view.dispatch({ changes: { from: 3, insert: ' two' } })
    expect(await useEditorStore().formatContent()).toBe('ONE TWO')
    expect(view.state.doc.toString()).toBe('ONE TWO')
  })
})
