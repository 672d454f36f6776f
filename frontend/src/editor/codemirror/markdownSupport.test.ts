import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { undo } from '@codemirror/commands'
import { ensureSyntaxTree } from '@codemirror/language'
import { runScopeHandlers, type EditorView } from '@codemirror/view'

// The full support loads once per page: every case starts from freshly imported modules, and the
// load can be held back or made to fail.
const load = vi.hoisted(() => ({ gate: Promise.resolve(), failures: 0 }))
vi.mock('./markdownSupport', async (original) => {
  await load.gate
  const real = await original<typeof import('./markdownSupport')>()
  return {
    markdownSupport: () => {
      if (load.failures-- > 0) throw new Error('chunk gone')
      return real.markdownSupport()
    },
  }
})

async function freshEditor() {
  vi.resetModules()
  setActivePinia(createPinia())
  const { default: MarkdownEditor } = await import('../components/MarkdownEditor.vue')
  const { useEditorStore } = await import('../stores/editor')
  const { toasts } = await import('../../shell/toast')
  // The full support loads once the page's first view has shown.
  ;(await import('../../shell/rootView')).markFirstViewShown()
  return { MarkdownEditor, editor: useEditorStore(), toasts }
}

const press = (view: EditorView, key: string) => runScopeHandlers(view, new KeyboardEvent('keydown', { key }), 'editor')
const nodeAt = (view: EditorView, text: string) => ensureSyntaxTree(view.state, view.state.doc.length, 5000)!.resolveInner(view.state.doc.toString().indexOf(text), 1).name

// jsdom measures no layout; the view asks for it when it scrolls the cursor into view.
beforeAll(() => {
  const empty = { length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }
  Range.prototype.getClientRects = () => empty as unknown as DOMRectList
  Range.prototype.getBoundingClientRect = () => new DOMRect()
})
// The editor's modules are transformed once here, so each case only evaluates them afresh.
beforeAll(() => import('../components/MarkdownEditor.vue'), 300_000)
const until = (check: () => void) => vi.waitFor(check, { timeout: 20_000, interval: 20 })

const mounted: VueWrapper[] = []
afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
  load.gate = Promise.resolve()
  load.failures = 0
})

describe('the full Markdown support, loaded after the editor shows', () => {
  it('arrives while the writer types without touching the document, its caret or its undo history', async () => {
    let open = () => {}
    load.gate = new Promise<void>((resolve) => (open = resolve))
    const { MarkdownEditor, editor } = await freshEditor()
    const doc = '- one\n\n<b>bold</b>\n\n```html\n<i>code</i>\n```\n'
    editor.loadDocument(doc)
    mounted.push(mount(MarkdownEditor, { attachTo: document.body }))
    const view = editor.getEditorView()!
    // Shown at once, with the Markdown syntax but embedded HTML still plain.
    expect(view.state.doc.toString()).toBe(doc)
    expect(view.state.selection.main.head).toBe(0)
    expect(nodeAt(view, 'b>bold')).toBe('HTMLTag')
    view.dispatch({ changes: { from: 5, insert: '!' }, selection: { anchor: 6 }, userEvent: 'input.type' })

    open()
    await until(() => expect(nodeAt(view, 'b>bold')).toBe('TagName'))
    await until(() => expect(nodeAt(view, 'i>code')).toBe('TagName'))
    expect(view.state.doc.toString()).toBe(doc.replace('one', 'one!'))
    expect(view.state.selection.main.head).toBe(6)
    expect(undo(view)).toBe(true)
    expect(view.state.doc.toString()).toBe(doc)
    expect(undo(view)).toBe(false)
    // Enter continues the list.
    view.dispatch({ selection: { anchor: 5 } })
    expect(press(view, 'Enter')).toBe(true)
    expect(view.state.doc.toString()).toBe(doc.replace('- one\n', '- one\n- \n'))
  })

  it('that fails to load is reported; the editor keeps its text and the next editor loads it', async () => {
    load.failures = 1
    const { MarkdownEditor, editor, toasts } = await freshEditor()
    editor.loadDocument('- one')
    mounted.push(mount(MarkdownEditor, { attachTo: document.body }))
    await until(() => expect(toasts.map((t) => t.text)).toContain('Markdown 编辑功能加载失败: chunk gone'))
    expect(editor.getContent()).toBe('- one')
    mounted.splice(0).forEach((wrapper) => wrapper.unmount())

    editor.loadDocument('- two <b>x</b>')
    mounted.push(mount(MarkdownEditor, { attachTo: document.body }))
    const view = editor.getEditorView()!
    await until(() => expect(nodeAt(view, 'b>x')).toBe('TagName'))
    view.dispatch({ selection: { anchor: view.state.doc.length } })
    expect(press(view, 'Enter')).toBe(true)
    expect(view.state.doc.toString()).toBe('- two <b>x</b>\n- ')
  })
})

describe('the editor\'s look of Markdown', () => {
  it('draws headings and a table\'s header row without an underline, and links with one', async () => {
    const { EditorView } = await import('@codemirror/view')
    const { createEditorState, loadMarkdownSupport, markdownCompartment } = await import('./editorSetup')
    const state = createEditorState('# 标题\n\n| 列一 | 列二 |\n| --- | --- |\n| 1 | 2 |\n\n[链接](https://example.com)\n', false, { onDocChanged() {}, onBlur() {}, openFind() {}, formatDocument() {} })
    const parent = document.createElement('div')
    document.body.appendChild(parent)
    const view = new EditorView({ state, parent })
    view.dispatch({ effects: markdownCompartment.reconfigure(await loadMarkdownSupport()) })
    const decoration = (text: string) => {
      const span = Array.from(view.contentDOM.querySelectorAll('span')).find((s) => s.textContent?.includes(text) && !s.querySelector('span'))
      return span ? getComputedStyle(span).textDecoration : 'not drawn'
    }
    try {
      expect([decoration('标题'), decoration('列一')]).toEqual(['none', 'none'])
      expect(decoration('链接')).toBe('underline')
    } finally {
      view.destroy()
      parent.remove()
    }
  })
})
