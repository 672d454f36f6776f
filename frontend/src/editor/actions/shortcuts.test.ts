import { describe, expect, it } from 'vitest'
import { SHORTCUTS, matchShortcut, shortcutLabel, shortcutsSkipped, type KeyInput, type KeyTarget } from './shortcuts'

function key(spec: string, code = ''): KeyInput {
  const parts = spec.split('+')
  const k = parts.pop()!
  const has = (m: string) => parts.includes(m)
  return { key: k, code, ctrlKey: has('Ctrl'), metaKey: has('Meta'), shiftKey: has('Shift'), altKey: has('Alt') }
}

describe('matchShortcut', () => {
  it.each<[string, KeyInput, boolean, string | null]>([
    ['Ctrl+S', key('Ctrl+s'), false, 'file-save'],
    ['Ctrl+Shift+S', key('Ctrl+Shift+S'), false, 'file-save-as'],
    ['Ctrl+N', key('Ctrl+n'), false, 'file-new'],
    ['Ctrl+Shift+N is not new file', key('Ctrl+Shift+N'), false, 'copy-html-no-style'],
    ['Ctrl+O', key('Ctrl+o'), false, 'file-open'],
    ['Ctrl+Shift+O', key('Ctrl+Shift+O'), false, 'ai-config'],
    ['Shift+digit by key code (US layout)', key('Ctrl+Shift+!', 'Digit1'), false, 'content'],
    ['Shift+digit by key code (French layout)', key('Ctrl+Shift+2', 'Digit2'), false, 'ai-layout-simple'],
    ['Shift+digit by key code (German layout)', key('Ctrl+Shift+§', 'Digit3'), false, 'ai-layout-minimal'],
    ['Ctrl+1 is left to the editor', key('Ctrl+1', 'Digit1'), false, null],
    ['Alt held', key('Ctrl+Alt+Shift+F'), false, null],
    ['no modifier', key('Shift+F'), false, null],
    ['Meta instead of Ctrl off the Mac', key('Meta+s'), false, null],
    ['Cmd on the Mac', key('Meta+Shift+T'), true, 'theme-panel'],
    ['Ctrl on the Mac', key('Ctrl+s'), true, null],
    ['Cmd and Ctrl on the Mac', key('Ctrl+Meta+s'), true, null],
    ['unbound letter', key('Ctrl+Shift+B'), false, null],
    ['Ctrl+Shift+/ has no binding', key('Ctrl+Shift+?', 'Slash'), false, null],
  ])('%s', (_name, event, isMac, id) => {
    expect(matchShortcut(event, isMac)?.id ?? null).toBe(id)
  })

  it('binds every key and shift state at most once', () => {
    const seen = new Set(SHORTCUTS.map((s) => `${s.shift}:${s.key}`))
    expect(seen.size).toBe(SHORTCUTS.length)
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
