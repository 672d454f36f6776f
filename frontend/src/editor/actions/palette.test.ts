import { describe, expect, it } from 'vitest'
import { DEFAULT_SLASH_COMMANDS, filterPalette, resolveSlashWord, slashToRemove, slashWordAt, type SlashMaps } from './palette'

const maps: SlashMaps = {
  commands: { ...DEFAULT_SLASH_COMMANDS, tpl: 'template', bad: 'no:such' },
  themes: { lan: 'w007', old: 'w999' },
  builtinThemes: ['w001', 'w007', 'w010', 'w023'],
}

describe('slash words', () => {
  // The caret is at the end of the text.
  it.each<[string, string, object | null]>([
    ['/zp/', 'whole text', { from: 0, to: 4, target: { kind: 'command', id: 'ai:layout:smart' } }],
    ['Hello /ZNPB/', 'upper case', { from: 6, to: 12, target: { kind: 'command', id: 'ai:layout:smart' } }],
    ['/mb/', 'theme panel', { from: 0, to: 4, target: { kind: 'command', id: 'style:theme' } }],
    ['x/tpl/', 'user mapping', { from: 1, to: 6, target: { kind: 'command', id: 'template' } }],
    ['/w7/', 'numbered theme', { from: 0, to: 4, target: { kind: 'theme', id: 'w007' } }],
    ['/w10/', 'two digits', { from: 0, to: 5, target: { kind: 'theme', id: 'w010' } }],
    ['/w023/', 'three digits', { from: 0, to: 6, target: { kind: 'theme', id: 'w023' } }],
    ['/lan/', 'theme mapping', { from: 0, to: 5, target: { kind: 'theme', id: 'w007' } }],
    ['/w8/', 'no such theme', null],
    ['/w1234/', 'four digits', null],
    ['/old/', 'mapping to a missing theme', null],
    ['/bad/', 'mapping to a missing command', null],
    ['/xyz/', 'no mapping', null],
    ['//', 'empty word', null],
    ['/主题/', 'not a-z or digits', null],
    ['zp/', 'no opening slash', null],
    ['/z p/', 'blank inside', null],
    ['/zp', 'no closing slash', null],
  ])('%j (%s)', (text, _name, expected) => {
    const found = slashWordAt(text, text.length)
    const target = found && resolveSlashWord(found.word, maps)
    expect(target ? { from: found!.from, to: found!.to, target } : null).toEqual(expected)
  })

  it('looks only at the text before the caret', () => {
    expect(slashWordAt('/zp/ tail', 4)).toEqual({ from: 0, to: 4, word: 'zp' })
    expect(slashWordAt('/zp/ tail', 9)).toBeNull()
  })
})

describe('filterPalette', () => {
  it.each<[string, string[], boolean]>([
    ['', ['ai:layout:smart', 'ai:layout:simple', 'ai:layout:minimal', 'ai:title', 'ai:image', 'ai:creation', 'linguang:open', 'style:theme'], true],
    ['  ', ['ai:layout:smart', 'ai:layout:simple', 'ai:layout:minimal', 'ai:title', 'ai:image', 'ai:creation', 'linguang:open', 'style:theme'], true],
    ['排版', ['ai:layout:smart', 'ai:layout:simple', 'ai:layout:minimal'], false],
    ['css', ['style:css'], false],
    [' 样式 ', ['style:theme', 'style:css'], false],
    ['ai', ['ai:image', 'ai:creation'], false],
    ['nothing', [], false],
  ])('%j', (query, ids, showCommon) => {
    const listing = filterPalette(query)
    expect(listing.commands.map((c) => c.id)).toEqual(ids)
    expect(listing.showCommon).toBe(showCommon)
  })

  it('lists at most ten matches', () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ id: 'template' as const, label: `x${i}`, keywords: [] }))
    expect(filterPalette('x', many).commands).toHaveLength(10)
  })
})

it.each<[string, number | null, number | null]>([
  ['a/b', 1, 1],
  ['a/b', 2, 1],
  ['ab', 1, null],
  ['/', 0, 0],
  ['x', null, null],
  ['', 0, null],
])('slashToRemove(%j, %s)', (doc, position, expected) => {
  expect(slashToRemove(doc, position)).toBe(expected)
})
