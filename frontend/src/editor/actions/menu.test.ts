import { describe, expect, it } from 'vitest'
import { BUILTIN_THEME_IDS } from '../../typesetting'
import { helpPageUrl, menuAction, type MenuAction } from './menu'

const THEME_ITEMS = ['w001', 'w002', 'w003', 'w004', 'w005', 'w006', 'w007', 'w009', 'w010', 'w011', 'w012', 'w013', 'w014', 'w016', 'w017', 'w018', 'w019', 'w020', 'w022', 'w023']

const EXPECTED: [string, MenuAction][] = [
  ['preferences', { kind: 'event', name: 'open-settings' }],
  ['file_new', { kind: 'file', op: 'new' }],
  ['file_open', { kind: 'file', op: 'open' }],
  ['file_save', { kind: 'file', op: 'save' }],
  ['file_save_as', { kind: 'file', op: 'save-as' }],
  ['file_share_system', { kind: 'file', op: 'share' }],
  ['file_export_pdf', { kind: 'file', op: 'export-pdf' }],
  ['edit_copy_html', { kind: 'event', name: 'copy-wechat' }],
  ...[1, 2, 3, 4, 5, 6].map((n): [string, MenuAction] => [`format_heading_${n}`, { kind: 'format', command: `heading${n}` as 'heading1' }]),
  ['format_bold', { kind: 'format', command: 'bold' }],
  ['format_italic', { kind: 'format', command: 'italic' }],
  ['format_underline', { kind: 'format', command: 'underline' }],
  ['format_strikethrough', { kind: 'format', command: 'strikethrough' }],
  ['format_code', { kind: 'format', command: 'code' }],
  ['format_inline_math', { kind: 'format', command: 'math' }],
  ['format_quote', { kind: 'format', command: 'quote' }],
  ['format_ordered_list', { kind: 'format', command: 'orderedList' }],
  ['format_unordered_list', { kind: 'format', command: 'unorderedList' }],
  ['format_codeblock', { kind: 'format', command: 'codeBlock' }],
  ['format_math_block', { kind: 'format', command: 'mathBlock' }],
  ['format_hr', { kind: 'format', command: 'rule' }],
  ['format_link', { kind: 'format', command: 'link' }],
  ['format_table', { kind: 'format', command: 'table' }],
  ['format_image', { kind: 'format', command: 'image' }],
  ...THEME_ITEMS.map((id): [string, MenuAction] => [`theme_${id}`, { kind: 'theme', id }]),
  ['window_fill', { kind: 'window', op: 'fill' }],
  ['window_center', { kind: 'window', op: 'center' }],
  ['window_move_resize', { kind: 'window', op: 'move-resize' }],
  ['window_fullscreen_tile', { kind: 'window', op: 'fullscreen-tile' }],
  ['help_docs', { kind: 'link', page: 'docs' }],
  ['help_official_site', { kind: 'link', page: 'site' }],
  ['help_feedback', { kind: 'link', page: 'feedback' }],
  ['help_about', { kind: 'event', name: 'open-about' }],
  ['help_fund', { kind: 'event', name: 'open-fund' }],
]

describe('menuAction', () => {
  it('knows all 58 ids of the menu bar', () => {
    expect(new Set(EXPECTED.map(([id]) => id)).size).toBe(58)
  })

  it.each(EXPECTED)('%s', (id, action) => {
    expect(menuAction(id, BUILTIN_THEME_IDS)).toEqual(action)
  })

  it.each<[string, unknown]>([
    ['unknown id', 'format_sparkles'],
    ['theme that is not built in', 'theme_w999'],
    ['heading 7', 'format_heading_7'],
    ['inherited name', 'toString'],
    ['not a string', 42],
    ['nothing', null],
  ])('%s does nothing', (_name, id) => {
    expect(menuAction(id, BUILTIN_THEME_IDS)).toBeNull()
  })
})

describe('help page addresses', () => {
  const pages = (docs: string) => ({ docs, site: '', feedback: '' })
  it.each<[string, string | null]>([
    ['https://docs.example.org/guide', 'https://docs.example.org/guide'],
    ['  http://example.org  ', 'http://example.org/'],
    ['', null],
    ['file:///etc/passwd', null],
    ['javascript:alert(1)', null],
    ['docs.example.org', null],
  ])('%j opens %j', (value, url) => {
    expect(helpPageUrl('docs', pages(value))).toBe(url)
  })
})
