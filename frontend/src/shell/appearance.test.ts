import { describe, expect, it } from 'vitest'
import { applyEditorAppearance, caretVariables, clearPrimaryColorOverrides, editorFontSize, PRIMARY_COLOR_OVERRIDES } from './appearance'

describe('editor font size', () => {
  it.each([
    ['', '16px'],
    ['  ', '16px'],
    ['15', '15px'],
    ['15.5', '15.5px'],
    ['18px', '18px'],
    ['1.2rem', '1.2rem'],
  ])('%j -> %s', (v, out) => expect(editorFontSize(v)).toBe(out))
})

describe('caret colour', () => {
  it.each([
    ['', null],
    ['auto', null],
    ['#f00', { color: 'rgb(255, 0, 0)', glow: 'rgba(255, 0, 0, 0.35)', tail: 'rgba(255, 0, 0, 0.18)' }],
    ['#0f08', { color: 'rgb(0, 255, 0)', glow: 'rgba(0, 255, 0, 0.35)', tail: 'rgba(0, 255, 0, 0.18)' }],
    ['#112233', { color: 'rgb(17, 34, 51)', glow: 'rgba(17, 34, 51, 0.35)', tail: 'rgba(17, 34, 51, 0.18)' }],
    ['#11223380', { color: 'rgb(17, 34, 51)', glow: 'rgba(17, 34, 51, 0.35)', tail: 'rgba(17, 34, 51, 0.18)' }],
    ['#12345', { color: '#12345' }],
    ['tomato', { color: 'tomato' }],
  ])('%j', (v, out) => expect(caretVariables(v)).toEqual(out))
})

describe('applying the appearance', () => {
  it('sets, replaces and removes the variables', () => {
    const el = document.createElement('html')
    applyEditorAppearance(el, { fontFamily: 'Menlo', fontSize: '17', caretColor: '#abc' })
    expect(el.style.getPropertyValue('--cq-editor-font-family')).toBe('Menlo')
    expect(el.style.getPropertyValue('--cq-editor-font-size')).toBe('17px')
    expect(el.style.getPropertyValue('--cq-editor-caret-glow')).toBe('rgba(170, 187, 204, 0.35)')

    applyEditorAppearance(el, { fontFamily: '', fontSize: '', caretColor: 'red' })
    expect(el.style.getPropertyValue('--cq-editor-font-family')).toBe('')
    expect(el.style.getPropertyValue('--cq-editor-font-size')).toBe('16px')
    expect(el.style.getPropertyValue('--cq-editor-caret-color')).toBe('red')
    expect(el.style.getPropertyValue('--cq-editor-caret-glow')).toBe('')

    applyEditorAppearance(el, { fontFamily: '', fontSize: '', caretColor: 'auto' })
    expect(el.style.getPropertyValue('--cq-editor-caret-color')).toBe('')
  })

  it('clears the primary-colour overrides', () => {
    const el = document.createElement('html')
    for (const name of PRIMARY_COLOR_OVERRIDES) el.style.setProperty(name, '#123456')
    el.style.setProperty('--other', '1')
    clearPrimaryColorOverrides(el)
    expect(el.getAttribute('style')).toBe('--other: 1;')
  })
})
