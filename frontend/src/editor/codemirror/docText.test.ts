import { describe, expect, it, vi } from 'vitest'
import { EditorState, Text } from '@codemirror/state'
import { docText, noteDocText } from './docText'

const docOf = (text: string) => EditorState.create({ doc: text }).doc

describe('docText', () => {
  it.each([
    ['plain lines', 'a\nb\n\nc', 'a\nb\n\nc'],
    ['Windows line breaks', 'a\r\nb\r\n', 'a\nb\n'],
    ['lone carriage returns (same length, other text)', 'a\rb', 'a\nb'],
    ['empty', '', ''],
  ])('a noted document reads as the editor joins it: %s', (_name, text, joined) => {
    const doc = docOf(text)
    noteDocText(doc, text)
    expect(docText(doc)).toBe(joined)
    expect(docText(doc)).toBe(doc.toString())
  })

  it('joins a document once, and a noted one never', () => {
    const text = '# 标题\n\n' + '段落。\n'.repeat(1000)
    const doc = docOf(text)
    const joins = vi.spyOn(doc, 'toString')
    noteDocText(doc, text)
    expect(docText(doc)).toBe(text)
    expect(joins).not.toHaveBeenCalled()

    const edited = doc.replace(0, 1, Text.of(['##']))
    const editedJoins = vi.spyOn(edited, 'toString')
    expect(docText(edited)).toBe('##' + text.slice(1))
    expect(docText(edited)).toBe('##' + text.slice(1))
    expect(editedJoins).toHaveBeenCalledTimes(1)
  })

  it('takes no note of a text of another length than the document', () => {
    const doc = docOf('abc')
    noteDocText(doc, 'abcd')
    expect(docText(doc)).toBe('abc')
  })
})
