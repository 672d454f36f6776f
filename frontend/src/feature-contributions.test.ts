// The palette, the page's shortcuts and the slash words as the page has them once the features
// have registered their commands: the same commands, in the same order, as one table had them.
import { beforeAll, describe, expect, it } from 'vitest'
import { contributeFeatures } from './feature-contributions'
import {
  DEFAULT_SLASH_COMMANDS,
  PALETTE_COMMANDS,
  commonCommands,
  defaultSlashCommands,
  filterPalette,
  paletteCommands,
  resolveSlashWord,
  slashWordAt,
  type SlashMaps,
} from './editor/actions/palette'
import { SHORTCUTS, allShortcuts, matchShortcut, type KeyInput } from './editor/actions/shortcuts'

beforeAll(() => contributeFeatures())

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
    const seen = new Set(allShortcuts().map((s) => `${s.shift}:${s.key}`))
    expect(seen.size).toBe(allShortcuts().length)
  })
})


describe('the features\' commands', () => {
  it('make up the palette the page always had', () => {
    expect(paletteCommands().map(({ id, label, keywords }) => ({ id, label, keywords }))).toEqual([
      { id: 'ai:layout:smart', label: '智能排版', keywords: ['排版', '智能', '格式'] },
      { id: 'ai:layout:simple', label: '基础排版', keywords: ['排版', '基础'] },
      { id: 'ai:layout:minimal', label: '极简排版', keywords: ['排版', '极简'] },
      { id: 'ai:title', label: '标题推荐', keywords: ['标题', '推荐'] },
      { id: 'ai:image', label: 'AI 生图', keywords: ['图片', '生图'] },
      { id: 'ai:creation', label: 'AI 创作', keywords: ['创作', '写作'] },
      { id: 'linguang:open', label: '打开灵光', keywords: ['灵光', '日记', '反思'] },
      { id: 'style:theme', label: '主题面板', keywords: ['主题', '样式'] },
      { id: 'style:css', label: 'CSS 编辑器', keywords: ['CSS', '样式'] },
      { id: 'template', label: '模板管理', keywords: ['模板'] },
      { id: 'file:open', label: '打开文件', keywords: ['文件', '打开'] },
    ])
    expect(commonCommands().map(({ id, label }) => `${id} ${label}`)).toEqual([
      'ai:layout:smart 智能排版',
      'ai:creation AI 创作',
      'style:theme 主题面板',
      'ai:title 标题推荐',
      'template 模板管理',
      'ai:image AI 生图',
      'ai:config AI 配置',
      'file:open 打开文件',
    ])
    expect(defaultSlashCommands()).toEqual({ znpb: 'ai:layout:smart', zp: 'ai:layout:smart', mb: 'style:theme', lg: 'linguang:open' })
  })

  it('make up the shortcuts the page always had', () => {
    const bindings = allShortcuts().map(({ id, key, shift, action }) => `${id} ${shift ? 'Shift+' : ''}${key} ${action}`)
    expect(bindings.sort()).toEqual(
      [
        'content Shift+1 toggleContent',
        'file-new n file:new',
        'file-open o file:open',
        'file-save s file:save',
        'file-save-as Shift+s file:saveAs',
        'import-export Shift+i panel:import-export',
        'image-config Shift+u image-config',
        'ai-image Shift+g ai:image',
        'ai-creation Shift+a ai:creation',
        'ai-layout-smart Shift+f ai:layout:smart',
        'ai-layout-simple Shift+2 ai:layout:simple',
        'ai-layout-minimal Shift+3 ai:layout:minimal',
        'ai-title Shift+y ai:title',
        'ai-config Shift+o ai:config',
        'css-editor Shift+e style:css',
        'dark-mode Shift+d style:dark',
        'copy-md Shift+k copy:md',
        'copy-html Shift+x copy:html',
        'copy-html-no-style Shift+n copy:html-no-style',
        'copy-html-with-style Shift+w copy:html-with-style',
        'update Shift+r update',
        'theme-panel Shift+t style:theme',
        'preview-mode Shift+v style:preview',
        'copy-wechat Shift+c copy:wechat',
        'template Shift+q template',
        'git Shift+j git',
        'linguang-open Shift+m linguang:open',
        'help Shift+h help',
      ].sort(),
    )
  })

  // What a feature carries out is its own to register: the editor's tables do not name it.
  it.each<[string, string]>([
    ['the day book', 'linguang:open'],
    ['the inserts', 'template'],
    ['the assists', 'ai:config'],
  ])('the palette\'s own table leaves %s its %s', (_room, id) => {
    expect(PALETTE_COMMANDS.map((c) => c.id)).not.toContain(id)
    expect(Object.values(DEFAULT_SLASH_COMMANDS)).not.toContain(id)
  })

  it.each<[string, string]>([
    ['the day book', 'linguang:open'],
    ['the inserts', 'template'],
    ['the assists', 'ai:title'],
    ['the assists', 'ai:config'],
    ['image generation', 'ai:image'],
    ['the git room', 'git'],
  ])('the shortcuts\' own table leaves %s its %s', (_room, action) => {
    expect(SHORTCUTS.map((s) => s.action)).not.toContain(action)
  })
})
