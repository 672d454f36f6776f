import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { EditorView } from '@codemirror/view'
import { createEditorState } from '../codemirror/editorSetup'
import { useEditorStore } from '../stores/editor'
import FindPanel from './FindPanel.vue'

let wrapper: VueWrapper

// jsdom measures no layout; the view asks for it when it scrolls a match into view.
beforeAll(() => {
  const empty = { length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }
  Range.prototype.getClientRects = () => empty as unknown as DOMRectList
  Range.prototype.getBoundingClientRect = () => new DOMRect()
})
let view: EditorView

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  view = new EditorView({
    parent: document.body,
    state: createEditorState('', false, { onDocChanged: () => {}, openFind: () => {}, formatDocument: () => {} }),
  })
  useEditorStore().setEditorView(view)
  wrapper = mount(FindPanel, { attachTo: document.body })
})
afterEach(() => {
  wrapper.unmount()
  view.destroy()
  vi.useRealTimers()
})

async function search(text: string, query: string, replacement: string): Promise<void> {
  useEditorStore().importContent(text)
  await wrapper.get('input[aria-label="查找"]').setValue(query)
  vi.advanceTimersByTime(300)
  await wrapper.get('button[title="切换替换"]').trigger('click')
  await wrapper.get('input[aria-label="替换"]').setValue(replacement)
}

const button = (label: string) => wrapper.findAll('button').find((b) => b.text() === label)!

describe('find and replace', () => {
  it('replaces the current match, then the next one, and counts them', async () => {
    await search('Cat cat\nCAT', 'cat', 'dog')
    expect(wrapper.text()).toContain('1/3')
    await button('替换').trigger('click')
    expect(view.state.doc.toString()).toBe('dog cat\nCAT')
    await button('替换').trigger('click')
    expect(view.state.doc.toString()).toBe('dog dog\nCAT')
  })

  it.each([
    ['text typed before the matches', (v: EditorView) => v.dispatch({ changes: { from: 0, insert: 'xx ' } }), 'xx dog cat'],
    ['the current match deleted', (v: EditorView) => v.dispatch({ changes: { from: 0, to: 4 } }), 'dog'],
  ])('after %s, replaces a real match, never a stale range', async (_label, edit, expected) => {
    await search('cat cat', 'cat', 'dog')
    edit(view)
    await button('替换').trigger('click')
    expect(view.state.doc.toString()).toBe(expected)
  })

  it('Enter right after typing the query goes to the first match, then on to the next, wrapping', async () => {
    useEditorStore().importContent('one two one')
    const input = wrapper.get('input[aria-label="查找"]')
    await input.setValue('one')
    const selected = () => view.state.selection.main.from
    for (const expected of [0, 8, 0]) {
      await input.trigger('keydown', { key: 'Enter' })
      expect(selected()).toBe(expected)
    }
    expect(wrapper.text()).toContain('1/2')
  })

  it('replaces all matches, even after an edit', async () => {
    await search('cat cat', 'cat', 'dog')
    view.dispatch({ changes: { from: 7, insert: ' cat' } })
    await button('全部替换').trigger('click')
    expect(view.state.doc.toString()).toBe('dog dog dog')
  })
})
