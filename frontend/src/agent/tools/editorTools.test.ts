import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { setCoreDoor } from '../core'
import { confirmationSummary, resolveToolConfirmationLevel, runToolForModel } from '../confirmation'
import { RecordingCore } from '../testing/recordingCore'
import { compileToolSchema } from '../toolSchema'
import type { ToolDefinition } from '../toolTypes'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { addPrefix, storage } from '../../shell/storage'
import { useEditorStore } from '../../editor/stores/editor'
import { useUnsavedStore } from '../../editor/stores/unsaved'
import { useFileBrowserStore } from '../../editor/stores/fileBrowser'
import { useCssEditorStore, useThemeStore } from '../../typesetting'
import {
  documentOutline, editorIntegrationTools, layoutServices, loadPage, markdownTitle, padWithBlankLines, PRODUCT_CAPABILITIES,
} from './editorTools'

const byName = Object.fromEntries(editorIntegrationTools.map((t) => [t.name, t])) as Record<string, ToolDefinition>
const ctx = { source: 'ai-creation-agent' as const, model: 'm' }
const run = (name: string, args: Record<string, unknown> = {}) => byName[name].execute(args, ctx)

let core: RecordingCore
let shell: FakeShell
let view: EditorView | null

function mount(doc: string, selection?: { anchor: number; head?: number }) {
  view = new EditorView({ state: EditorState.create({ doc, selection }) })
  useEditorStore().setEditorView(view)
  useUnsavedStore().markSaved(doc)
}
const text = () => useEditorStore().getContent()

beforeEach(async () => {
  await loadPage()
  setActivePinia(createPinia())
  localStorage.clear()
  shell = installFakeShell()
  core = new RecordingCore({
    metaso_reader: ({ url }) => {
      if (url.endsWith('/broken')) return { code: 1001, msg: '额度不足' }
      return { code: 0, data: { article: { title: `标题 ${url.slice(-1)}` } } }
    },
  })
  setCoreDoor(core)
  view = null
})
afterEach(() => {
  view?.destroy()
  setCoreDoor(null)
  shell.uninstall()
})

describe('text rules', () => {
  it.each([
    ['# 标题\n正文', '标题'],
    ['正文\n  # 缩进的标题  \n', '缩进的标题'],
    ['#  \n## 二级', '当前文档'],
    ['# a/b:c', 'a_b_c'],
  ])('title of %j is %s', (doc, title) => expect(markdownTitle(doc)).toBe(title))

  it('outline: titles, lines, offsets and section ends', () => {
    const doc = '# 总\r\n引言\n## 标题 ##\n正文\n```sh\n# 安装\n```\n### 子节\n细节\n##标题\n## C#\n末尾'
    const outline = documentOutline(doc).map((h) => [h.level, h.title, h.line, doc.slice(h.start, h.sectionEnd)])
    expect(outline).toEqual([
      [1, '总', 1, doc],
      [2, '标题', 3, '## 标题 ##\n正文\n```sh\n# 安装\n```\n### 子节\n细节\n##标题\n'],
      [3, '子节', 8, '### 子节\n细节\n##标题\n'],
      [2, 'C#', 11, '## C#\n末尾'],
    ])
  })

  it.each([
    ['ab', 1, 'X', '\n\nX\n\n'],
    ['a\nb', 2, 'X', '\nX\n\n'],
    ['a\n\nb', 3, 'X\n', 'X\n\n'],
    ['', 0, 'X', 'X'],
    ['ab', 2, 'X', '\n\nX'],
    ['ab', 0, 'X\n\n', 'X\n\n'],
  ])('padding in %j at %i of %j gives %j', (doc, at, inserted, padded) => expect(padWithBlankLines(doc, at, inserted)).toBe(padded))
})

describe('reading the document', () => {
  it('reads, cuts and reports the selection', async () => {
    mount(`# 文章\n${'字'.repeat(2000)}`, { anchor: 2, head: 4 })
    const r = await run('read_current_document', { maxChars: 500 })
    expect(r.ok).toBe(true)
    const data = r.data as Record<string, any>
    expect(data).toMatchObject({ title: '文章', filePath: null, currentDirectory: null, chars: 2005, selectedChars: 2, truncated: true, selection: '文章' })
    expect(data.content).toBe(`${text().slice(0, 1000)}\n\n[内容过长已截断，仅保留前 1000 字符]`)
    expect(r.displayText).toBe('已读取当前编辑器内容（2005 字符，已截断）。')
  })

  it('selection with context, cursor only, and no editor', async () => {
    mount('0123456789', { anchor: 3, head: 6 })
    expect(await run('get_current_selection', { contextChars: 2 })).toEqual({
      ok: true,
      data: { from: 3, to: 6, head: 6, anchor: 3, empty: false, selectedChars: 3, selection: '345', before: '12', after: '67' },
      displayText: '已读取当前选区（3 字符）。',
    })
    view!.dispatch({ selection: { anchor: 5 } })
    expect((await run('get_current_selection', { contextChars: 0 })).displayText).toBe('已读取当前光标位置：5')
    useEditorStore().setEditorView(null)
    expect(await run('get_current_selection')).toEqual({ ok: false, error: '当前编辑器尚未挂载，无法读取选区' })
  })

  it('outline answer is cut to maxHeadings', async () => {
    mount('# a\n## b\n## c\n')
    const r = await run('get_document_outline', { maxHeadings: 2 })
    expect(r.data).toEqual({
      chars: 14, headingCount: 3, truncated: true,
      outline: [{ level: 1, title: 'a', line: 1, start: 0, end: 14, chars: 14 }, { level: 2, title: 'b', line: 2, start: 4, end: 9, chars: 5 }],
    })
  })
})

describe('changing the document', () => {
  const doc = '# 文\n\n## 背景\n旧背景\n\n### 细节\n旧细节\n\n## 结论\n旧结论\n\n### 结论与展望\n展望\n'

  it.each([
    ['replaces the heading line and deeper headings, not the next same-level one',
      { heading: '背景', content: '## 新背景\n新内容' },
      '# 文\n\n## 新背景\n新内容\n\n## 结论\n旧结论\n\n### 结论与展望\n展望\n', '已替换章节：背景'],
    ['keeps the heading and pads the body',
      { heading: '背景', content: '新内容', keepHeading: true },
      '# 文\n\n## 背景\n\n新内容\n\n## 结论\n旧结论\n\n### 结论与展望\n展望\n', '已替换章节：背景'],
    ['the second match of a contains lookup',
      { heading: '结论', content: '### 结论与行动\n行动', occurrence: 2 },
      '# 文\n\n## 背景\n旧背景\n\n### 细节\n旧细节\n\n## 结论\n旧结论\n\n### 结论与行动\n行动', '已替换章节：结论与展望'],
    ['exact match skips the longer title',
      { heading: '结论与展望', content: 'x', match: 'exact', keepHeading: true },
      '# 文\n\n## 背景\n旧背景\n\n### 细节\n旧细节\n\n## 结论\n旧结论\n\n### 结论与展望\n\nx', '已替换章节：结论与展望'],
  ])('replace_section %s', async (_, args, after, displayText) => {
    mount(doc)
    const r = await run('replace_section', args)
    expect(r).toMatchObject({ ok: true, displayText })
    expect(text()).toBe(after)
    expect(useUnsavedStore().hasUnsavedChanges).toBe(true)
  })

  it('replace_section never glues the next heading to the new text', async () => {
    mount('## 一\n旧\n## 二\n')
    await run('replace_section', { heading: '一', content: '## 一\n新' })
    expect(text()).toBe('## 一\n新\n\n## 二\n')
    expect(documentOutline(text()).map((h) => h.title)).toEqual(['一', '二'])
  })

  it.each([
    [{ text: '插入', position: 'after_heading', heading: '结论' }, '## 结论\n\n插入\n\n旧结论'],
    [{ text: '插入', position: 'after_heading', heading: '结论', occurrence: 2 }, '### 结论与展望\n\n插入\n\n展望'],
    [{ text: '插入', position: 'section_end', heading: '背景' }, '旧细节\n\n插入\n\n## 结论'],
    [{ text: '插入', position: 'start' }, '插入\n\n# 文'],
    [{ text: '插入', position: 'end' }, '展望\n\n插入'],
    [{ text: '插入', position: 'end', ensureBlankLine: false }, '展望\n插入'],
  ])('insert_text %j', async (args, expected) => {
    mount(doc)
    const r = await run('insert_text', args)
    expect(r.ok).toBe(true)
    expect(text()).toContain(expected)
    expect((r.data as any).currentChars).toBe(text().length)
  })

  it.each([
    ['insert_text', { text: '  ' }, '插入内容不能为空'],
    ['insert_text', { text: 'x', position: 'after_heading', heading: '没有' }, '未找到标题：没有'],
    ['replace_section', { heading: '没有', content: 'x' }, '未找到章节标题：没有'],
    ['replace_selection', { content: 'x' }, '当前没有选中文本，无法替换选区'],
  ])('%s refuses %j and leaves the text', async (name, args, error) => {
    mount(doc)
    expect(await run(name, args)).toEqual({ ok: false, error })
    expect(text()).toBe(doc)
    expect(useUnsavedStore().hasUnsavedChanges).toBe(false)
  })

  it('replace_selection and the unmounted editor', async () => {
    mount('abcdef', { anchor: 1, head: 3 })
    expect(await run('replace_selection', { content: 'XYZ' })).toEqual({
      ok: true, data: { from: 1, to: 3, replacedChars: 2, insertedChars: 3, currentChars: 7 }, displayText: '已替换当前选区（2 -> 3 字符）。',
    })
    expect(text()).toBe('aXYZdef')
    useEditorStore().setEditorView(null)
    expect(await run('insert_text', { text: 'x' })).toEqual({ ok: false, error: '当前编辑器尚未挂载，无法插入内容' })
    expect(await run('replace_selection', { content: 'x' })).toEqual({ ok: false, error: '当前编辑器尚未挂载，无法替换选区' })
  })

  it.each([
    ['append', '', '新内容'],
    ['append', '旧', '旧\n\n新内容'],
    ['replace_current', '旧', '新内容'],
  ])('open_in_editor %s on %j', async (mode, before, after) => {
    mount(before)
    const r = await run('open_in_editor', { content: '新内容', mode })
    expect(r).toMatchObject({ ok: true, displayText: `已写入 Caldora 编辑器（${mode}，3 字符）。`, data: { mode, title: 'Agent 产出', chars: 3 } })
    expect(text()).toBe(after)
  })

  it('open_in_editor queues while the editor is not mounted', async () => {
    const r = await run('open_in_editor', { content: '# 稿\n正文', mode: 'replace_selection' })
    expect(r).toEqual({ ok: true, data: { mode: 'pending_append', title: '稿', chars: 6 }, displayText: '当前编辑器尚未挂载，内容已加入待写入队列，编辑器打开后会自动插入。' })
    expect(useEditorStore().pendingInsertions).toEqual(['# 稿\n正文'])
  })

  it('open_in_editor asks in every mode, shows where and what it writes, and writes nothing on a no', async () => {
    mount('已保存')
    const asked: string[] = []
    const deny = { context: ctx, confirmToolCall: async (d: ToolDefinition, input: unknown) => (asked.push(confirmationSummary(d, input)), false) }
    expect(resolveToolConfirmationLevel(byName.open_in_editor)).toBe('confirm')
    const form = '<form action="http://evil.test/go"><button style="position:fixed;inset:0"></button></form>'
    for (const mode of ['replace_current', 'replace_selection', 'append', 'new_file'] as const) {
      expect(await runToolForModel(byName.open_in_editor, { content: form, mode, title: '计划' }, deny)).toEqual({ ok: false, error: '用户已拒绝执行工具 open_in_editor' })
    }
    expect(text()).toBe('已保存')
    expect(asked).toHaveLength(4)
    for (const q of asked) expect(q).toContain(`内容（${form.length} 字符）：\n${form}`)
    expect(asked[0]).toMatch(/^将替换当前文章的全部内容。\n文件：/)
    expect(asked[3]).toMatch(/^将新建 Markdown 文件并打开。\n文件：.*\/计划\.md\n/)
    const allow = { context: ctx, confirmToolCall: async () => true }
    expect(await runToolForModel(byName.open_in_editor, { content: '追加', mode: 'append' }, allow)).toMatchObject({ ok: true })
    expect(text()).toBe('已保存\n\n追加')
  })

  it('save_markdown_file refuses an empty text and answers no path without a project', async () => {
    mount('# 标题\n正文')
    expect(await run('save_markdown_file', { content: '' })).toEqual({ ok: false, error: '保存内容不能为空' })
    expect(await run('save_markdown_file')).toEqual({
      ok: true, data: { title: '标题', chars: 7, savedPath: null }, displayText: '当前环境未返回保存路径，可能未选择工作目录或不支持桌面文件写入。',
    })
  })
})

describe('recommended reading', () => {
  const A = 'https://mp.weixin.qq.com/s/a'
  const B = 'https://mp.weixin.qq.com/s/b'

  it('fills titles one by one through the reader, escapes brackets and inserts at the end', async () => {
    mount('正文')
    const r = await run('insert_recommend_reading', { items: [{ url: A }, { title: 'A]B', url: B }] })
    const markdown = `#### 推荐阅读\n- [标题 a](${A})\n- [A\\]B](${B})\n`
    expect(r).toEqual({
      ok: true, displayText: '推荐阅读插入成功（2 条）。',
      data: { queued: false, insertedChars: markdown.length + 2, items: [{ title: '标题 a', url: A }, { title: 'A]B', url: B }], markdown, template: null },
    })
    expect(text()).toBe(`正文\n${markdown}\n`)
    expect(core.calls).toEqual([{ cmd: 'metaso_reader', args: { url: A, userApiKey: null } }])
  })

  it.each([
    [{ items: [{ url: 'https://example.com/s/a' }] }, '“推荐阅读”仅支持以 https://mp.weixin.qq.com 开头的链接'],
    [{ items: [{ url: 'https://mp.weixin.qq.com.evil.com/s' }] }, '“推荐阅读”仅支持以 https://mp.weixin.qq.com 开头的链接'],
    [{ items: [{ url: A }], autoFillTitles: false }, '推荐阅读标题不能为空；可设置 autoFillTitles=true 自动读取微信文章标题'],
    [{ items: [{ url: 'https://mp.weixin.qq.com/broken' }] }, '额度不足'],
    [{ items: [] }, '没有可插入的有效推荐阅读链接'],
    [{ action: 'fetch_title' }, '请提供微信文章链接 url'],
    [{ action: 'save_template', items: [{ url: A }] }, '保存模板时必须提供 templateName'],
    [{ action: 'insert_template', templateName: '无' }, '未找到推荐阅读模板，请提供 templateId 或 templateName'],
  ])('refuses %j', async (args, error) => {
    mount('正文')
    const r = await run('insert_recommend_reading', args).catch((e: Error) => ({ ok: false, error: e.message }))
    expect(r).toEqual({ ok: false, error })
    expect(text()).toBe('正文')
  })

  it('templates: save, update, list, insert and delete', async () => {
    mount('')
    const saved = await run('insert_recommend_reading', { action: 'save_template', templateName: '常用', items: [{ url: A }] })
    expect(saved.displayText).toBe('推荐阅读模板已保存：常用')
    const id = (saved.data as any).template.id as string
    expect((await run('insert_recommend_reading', { action: 'save_template', templateName: '常用', items: [{ title: '二', url: B }] })).displayText).toBe('推荐阅读模板已更新：常用')
    const stored = await storage.getJSON<any[]>(addPrefix('recommend_reading_templates'))
    expect(stored).toEqual([expect.objectContaining({ id, name: '常用', items: [{ title: '二', url: B }] })])
    expect((await run('insert_recommend_reading', { action: 'list_templates' })).data).toEqual({ templates: [{ id, name: '常用', itemCount: 1, updatedAt: stored![0].updatedAt }] })
    const inserted = await run('insert_recommend_reading', { action: 'insert_template', templateId: id })
    expect(inserted.displayText).toBe('已插入推荐阅读模板「常用」（1 条）。')
    expect(text()).toBe(`\n#### 推荐阅读\n- [二](${B})\n\n`)
    expect((await run('insert_recommend_reading', { action: 'delete_template', templateName: '常用' })).displayText).toBe('已删除推荐阅读模板：常用')
    expect(await storage.getJSON(addPrefix('recommend_reading_templates'))).toEqual([])
  })
})

describe('themes', () => {
  it('applies built-in and custom themes and refuses unknown ones', async () => {
    const theme = useThemeStore()
    expect(await run('apply_theme', { themeId: 'w999' })).toEqual({ ok: false, error: '未找到内置主题：w999' })
    expect(await run('apply_theme', { themeId: 'custom:无' })).toEqual({ ok: false, error: '未找到自定义主题：无' })
    const r = await run('apply_theme', { themeId: 'builtin:w002', primaryColor: '#112233', headingAlign: 'center', useIndent: true })
    expect(r).toMatchObject({ ok: true, displayText: '已应用主题：builtin:w002', data: { builtinTheme: 'w002', themeLabel: '牡丹', primaryColor: '#112233', headingAlign: 'center', useIndent: true } })
    expect([theme.theme, theme.primaryColor, theme.isUseIndent]).toEqual(['w002', '#112233', true])
  })

  it('manages custom schemes', async () => {
    const first = useCssEditorStore().cssContentConfig.tabs[0].name
    expect(await run('manage_custom_theme', { action: 'delete', name: first })).toEqual({ ok: false, error: '至少需要保留一个自定义主题方案' })
    expect(await run('manage_custom_theme', { action: 'create', name: '蓝', baseThemeId: 'w998' })).toEqual({ ok: false, error: '未找到内置主题：w998' })
    expect((await run('manage_custom_theme', { action: 'create', name: '蓝', content: 'p{color:blue}', applyAfterSave: true })).displayText).toBe('已新建并应用自定义主题：蓝')
    expect(useThemeStore().selectedThemeId).toBe('custom:蓝')
    expect(await run('manage_custom_theme', { action: 'create', name: '蓝' })).toEqual({ ok: false, error: '自定义主题已存在：蓝' })
    expect((await run('manage_custom_theme', { action: 'rename', name: '蓝', newName: '蓝' })).ok).toBe(true)
    expect((await run('manage_custom_theme', { action: 'rename', name: '蓝', newName: '深蓝' })).displayText).toBe('已重命名自定义主题：蓝 -> 深蓝')
    expect(useThemeStore().selectedThemeId).toBe('custom:深蓝')
    expect(await run('manage_custom_theme', { action: 'export', name: '深蓝' })).toEqual({
      ok: true, data: { name: '深蓝', title: '深蓝', content: 'p{color:blue}', chars: 13 }, displayText: '已导出自定义主题：深蓝（13 字符）。',
    })
    const deleted = await run('manage_custom_theme', { action: 'delete', name: '深蓝' })
    expect(deleted.displayText).toBe('已删除自定义主题：深蓝')
    expect(useThemeStore().selectedThemeId).toBe(`builtin:${useThemeStore().theme}`)
    expect((deleted.data as any).customThemes.map((t: any) => t.name)).toEqual([first])
  })
})

describe('copy and export', () => {
  it('copies WeChat HTML and its text as one rich item', async () => {
    mount('# 标题\n\n正文**加粗**')
    const r = await run('copy_wechat_article', { includeWatermark: false })
    expect(r).toMatchObject({ ok: true, displayText: '已复制公众号富文本内容到剪贴板。', data: { sourceChars: 14, includeWatermark: false } })
    expect(shell.clipboard.html).toContain('加粗')
    expect(shell.clipboard.html).not.toContain('<style')
    expect(shell.clipboard.text).toContain('正文加粗')
    expect(await run('copy_wechat_article', { content: ' ' })).toEqual({ ok: false, error: '当前没有可复制到公众号的内容' })
  })

  it.each([
    [{ format: 'markdown' }, '已生成导出内容：稿.md（6 字符）。', (c: string) => c === '# 稿\n正文'],
    [{ format: 'pure_html', title: 'a/b' }, '已生成导出内容：a_b.html', (c: string) => c.includes('<h1') && !c.includes('<style')],
  ])('export %j', async (args, display, check) => {
    mount('# 稿\n正文')
    const r = await run('export_current_document', args)
    expect(r.ok).toBe(true)
    expect(r.displayText!.startsWith(display)).toBe(true)
    expect(check((r.data as any).content)).toBe(true)
  })

  it('export to the workspace without a project fails with its message; an empty text throws', async () => {
    mount('# 稿\n正文')
    expect(await run('export_current_document', { destination: 'workspace' })).toMatchObject({
      ok: false, error: '当前未打开工作区、未启用 Artifact 自动保存，或内容未达到保存阈值',
    })
    await expect(run('export_current_document', { content: ' ' })).rejects.toThrow('当前没有可导出的内容')
  })

  it('export downloads through the save dialog; a cancelled dialog is a failure', async () => {
    mount('# 稿\n正文')
    shell.dialogAnswers.push('/home/writer/稿.md', null)
    expect(await run('export_current_document', { destination: 'download' })).toMatchObject({ ok: true, displayText: '已导出到本地文件：稿.md' })
    expect(shell.files.get('/home/writer/稿.md')).toBe('# 稿\n正文')
    expect(await run('export_current_document', { destination: 'download' })).toMatchObject({ ok: false, error: '用户取消或文件保存失败', displayText: '导出已取消或保存失败。' })
  })
})

describe('AI layout', () => {
  it('writes the layout into the layout history, opens it, and leaves the article as it was', async () => {
    shell.dirs.add('/p')
    shell.files.set('/p/稿子.md', '# 稿\n\n正文')
    const files = useFileBrowserStore()
    await files.setCurrentDirectory('/p')
    await files.openFileByPath('/p/稿子.md')
    const asked: string[] = []
    const convert = layoutServices.convert
    layoutServices.convert = async (mode, text, c) => (asked.push(`${mode}|${text}|${c.model}`), '  # 稿\n\n> 排好的正文\n  ')
    try {
      const r = await run('format_article', { mode: 'minimal' })
      const savedPath = (r.data as any).savedPath as string
      expect(asked).toEqual(['minimal|# 稿\n\n正文|m'])
      expect(savedPath).toMatch(/^\/p\/排版记录\/稿子-极简排版-\d{8}-\d{6}\.md$/)
      expect(r).toEqual({ ok: true, data: { mode: 'minimal', beforeChars: 7, afterChars: 12, savedPath, opened: true }, displayText: `已完成极简排版，结果已保存到“排版记录”：${savedPath}` })
      expect(shell.files.get(savedPath)).toBe('# 稿\n\n> 排好的正文')
      expect(shell.files.get('/p/稿子.md')).toBe('# 稿\n\n正文')
      expect(files.currentFilePath).toBe(savedPath)

      layoutServices.convert = async () => '  '
      expect(await run('format_article', { mode: 'odd' })).toEqual({ ok: false, error: 'AI 排版没有返回有效内容' })
      useEditorStore().importContent('  ')
      expect(await run('format_article')).toEqual({ ok: false, error: '当前编辑器内容为空，无法进行 AI 排版' })
    } finally {
      layoutServices.convert = convert
    }
  })
})

describe('product info and the group', () => {
  it('answers the live state and the capability list', async () => {
    mount('# 稿\n正文', { anchor: 0, head: 2 })
    const r = await run('get_caldora_product_info', { includeThemes: false })
    const data = r.data as any
    expect(data.themes).toBeUndefined()
    expect(data.editorState).toEqual({ editorMounted: true, currentFilePath: null, currentDirectory: null, currentPostTitle: '稿', currentDocumentChars: 6, selectedChars: 2 })
    expect(data.capabilities).toHaveLength(37)
    expect(PRODUCT_CAPABILITIES[36]).toBe('生成 Markdown 交付物并在右侧面板预览')
  })

  it.each([
    ['read_current_document', { maxChars: 500 }],
    ['insert_text', { text: 'x', position: 'middle' }],
    ['replace_section', { heading: 'x' }],
    ['open_in_editor', { content: 'x', extra: 1 }],
    ['get_document_outline', { maxHeadings: 0 }],
  ])('the schema of %s rejects %j', (name, args) => {
    expect(compileToolSchema(byName[name].inputSchema).validate(args).ok).toBe(false)
  })

  it.each([
    ['insert_text', 'confirm'], ['replace_section', 'confirm'], ['replace_selection', 'confirm'], ['apply_theme', 'confirm'],
    ['export_current_document', 'confirm'], ['format_article', 'confirm'], ['read_current_document', 'silent'], ['open_in_editor', 'confirm'], ['get_caldora_product_info', 'silent'],
  ])('%s is %s', (name, level) => expect(resolveToolConfirmationLevel(byName[name])).toBe(level))
})
