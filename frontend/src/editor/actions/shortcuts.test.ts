import { describe, expect, it } from 'vitest'
import { registerShortcut } from '../commands'
import { matchShortcut, shortcutFor, shortcutLabel, shortcutsSkipped, type KeyInput, type KeyTarget } from './shortcuts'

function key(spec: string, code = ''): KeyInput {
  const parts = spec.split('+')
  const k = parts.pop()!
  const has = (m: string) => parts.includes(m)
  return { key: k, code, ctrlKey: has('Ctrl'), metaKey: has('Meta'), shiftKey: has('Shift'), altKey: has('Alt') }
}

describe('a binding a feature registers', () => {
  it('is matched and labelled until it unregisters', () => {
    const off = registerShortcut({ id: 'test-key', key: 'b', shift: true, action: 'tools' })
    expect(matchShortcut(key('Ctrl+Shift+B'), false)?.id).toBe('test-key')
    expect(shortcutFor('tools')?.id).toBe('test-key')
    off()
    expect(matchShortcut(key('Ctrl+Shift+B'), false)).toBeNull()
    expect(shortcutFor('tools')).toBeUndefined()
  })
})

describe('shortcutsSkipped', () => {
  const inEditor = (selector: string) => (selector === '.cm-editor' ? {} : null)
  it.each<[string, KeyTarget | null, boolean]>([
    ['text field', { tagName: 'INPUT' }, true],
    ['search field', { tagName: 'INPUT', type: 'search' }, true],
    ['check box', { tagName: 'INPUT', type: 'checkbox' }, false],
    ['text area', { tagName: 'textarea' }, true],
    ['editable outside the editor', { tagName: 'DIV', isContentEditable: true, closest: () => null }, true],
    ['the Markdown editor', { tagName: 'DIV', isContentEditable: true, closest: inEditor }, false],
    ['a button', { tagName: 'BUTTON' }, false],
    ['no target', null, false],
  ])('%s', (_name, target, skipped) => {
    expect(shortcutsSkipped(target)).toBe(skipped)
  })
})

it.each<[boolean, string, boolean, string]>([
  [true, 's', true, '⌘⇧S'],
  [true, 's', false, '⌘S'],
  [false, 's', true, 'Ctrl+Shift+S'],
  [false, 'o', false, 'Ctrl+O'],
])('shortcutLabel mac=%s key=%s shift=%s', (isMac, key, shift, label) => {
  expect(shortcutLabel({ key, shift }, isMac)).toBe(label)
})
