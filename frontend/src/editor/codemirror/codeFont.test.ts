import { describe, expect, it, vi } from 'vitest'
import { EditorView } from '@codemirror/view'
import { createEditorState } from './editorSetup'

const hooks = { onDocChanged: () => {}, openFind: () => {}, formatDocument: () => {} }

describe('code in the Markdown editor', () => {
  it('marks fenced and indented block lines and inline code, and nothing of the prose', async () => {
    const doc = 'Prose with `code` in it.\n\n```js\nconst a = 1\n```\n\nMore prose.\n\n    indented\n'
    const parent = document.createElement('div')
    document.body.append(parent)
    const view = new EditorView({ state: createEditorState(doc, false, hooks as never), parent })
    try {
      const lines = () => [...view.contentDOM.querySelectorAll('.cm-line')]
      // The parser finishes in the background.
      await vi.waitFor(() => {
        const marked = lines().filter((l) => l.classList.contains('cq-code-line')).map((l) => l.textContent)
        expect(marked).toEqual(['```js', 'const a = 1', '```', '    indented'])
      })
      expect([...view.contentDOM.querySelectorAll('.cq-code-inline')].map((e) => e.textContent)).toEqual(['`code`'])
      expect(lines()[0].classList.contains('cq-code-line')).toBe(false)
    } finally {
      view.destroy()
      parent.remove()
    }
  })
})
