// The tools that work on the article open in this window's editor: reading it, its selection
// and outline, inserting and replacing text, saving, copying and exporting it, recommended
// reading, themes and the product's own state. Every change goes through the editor store and
// ends by telling the unsaved store, so the document shows as modified.

import { coreInvoke, inDesktopShell } from '../core'
import { builtinConfirmation } from '../catalog'
import { builtinTool, objectSchema } from './toolKit'
import type { ToolDefinition, ToolExecutionContext, ToolResult } from '../toolTypes'
import { sanitizeTitle } from '../../services/names'
import type { ReadingItem, ReadingTemplate } from '../../features/insert/recommendedReading'

// The editor, typesetting and storage modules belong to the page: they load when a tool first
// runs, so the catalogue can be built where no page exists (headless runs, tests under Node).
async function importPage() {
  const [editor, fileBrowser, ui, unsaved, workspace, exporting, storage, services, exportFiles, typesetting, reading] = await Promise.all([
    import('../../editor/stores/editor'),
    import('../../editor/stores/fileBrowser'),
    import('../../editor/stores/ui'),
    import('../../editor/stores/unsaved'),
    import('../../editor/stores/workspace'),
    import('../../editor/stores/export'),
    import('../../shell/storage'),
    import('../../shell/services'),
    import('../../services/exportFiles'),
    import('../../typesetting'),
    import('../../features/insert/recommendedReading'),
  ])
  return { ...editor, ...fileBrowser, ...ui, ...unsaved, ...workspace, ...exporting, ...storage, ...services, ...exportFiles, ...typesetting, ...reading }
}
type PageModules = Awaited<ReturnType<typeof importPage>>
let P: PageModules | null = null
let loading: Promise<PageModules> | null = null

/** The page's modules, loaded once. */
export async function loadPage(): Promise<PageModules> {
  loading ??= importPage().then((m) => (P = m))
  return loading
}
if (typeof window !== 'undefined' && typeof document !== 'undefined') void loadPage().catch(() => {})
const page = (): PageModules => {
  if (!P) throw new Error('编辑器尚未加载')
  return P
}

// ---------------------------------------------------------------------------------------------
// Text rules shared by the editor, WeChat and export tools.

const ok = (data: unknown, displayText: string): ToolResult => ({ ok: true, data, displayText })
const refuse = (error: string): ToolResult => ({ ok: false, error })
const clamp = (n: number, low: number, high: number) => Math.min(Math.max(n, low), high)
const isText = (v: unknown): v is string => typeof v === 'string'

/** The article's title from its first "# " line, made safe as a file name; `fallback` when none. */
export function markdownTitle(text: string, fallback = '当前文档'): string {
  for (const line of text.split(/\r\n|\n|\r/)) {
    const trimmed = line.trim()
    if (trimmed.startsWith('# ') && trimmed.length > 2) {
      const title = trimmed.slice(2).trim()
      return title ? sanitizeTitle(title) : fallback
    }
  }
  return fallback
}

/** A title the model passed, made safe as a file name; empty when it passed none. */
function givenTitle(title: unknown): string {
  return isText(title) && title.trim() ? sanitizeTitle(title.trim()) : ''
}

/** At most `n` characters, with a note when the text was cut. */
export function cutForReading(text: string, n: number): { content: string; truncated: boolean } {
  if (text.length <= n) return { content: text, truncated: false }
  return { content: `${text.slice(0, n)}\n\n[内容过长已截断，仅保留前 ${n} 字符]`, truncated: true }
}

const TWO_BREAKS = /(?:\r\n|\n|\r){2}$/
const ONE_BREAK = /(?:\r\n|\n|\r)$/

/** Text to insert at `at` with blank lines around it, so it stands as its own block. */
export function padWithBlankLines(doc: string, at: number, text: string): string {
  const before = doc.slice(0, at)
  const after = doc.slice(at)
  let out = text
  if (before && !TWO_BREAKS.test(before)) out = (ONE_BREAK.test(before) ? '\n' : '\n\n') + out
  if (after && !TWO_BREAKS.test(out)) out += ONE_BREAK.test(out) ? '\n' : '\n\n'
  return out
}

export interface OutlineHeading {
  level: number
  title: string
  line: number
  start: number
  textEnd: number
  lineEnd: number
  sectionEnd: number
  chars: number
}

const HEADING = /^(#{1,6})[ \t]+(.*)$/
const FENCE = /^(`{3,}|~{3,})/

/**
 * The headings of a Markdown text with their section ranges. Lines inside fenced code blocks
 * are code, not headings: a shell comment must never become a section boundary.
 */
export function documentOutline(text: string): OutlineHeading[] {
  const headings: OutlineHeading[] = []
  const breaks = /\r\n|\n|\r/g
  let start = 0
  let line = 0
  let fence: string | null = null
  while (start <= text.length) {
    line++
    breaks.lastIndex = start
    const m = breaks.exec(text)
    const textEnd = m ? m.index : text.length
    const lineEnd = m ? m.index + m[0].length : text.length
    const trimmed = text.slice(start, textEnd).trim()
    const fenceMark = FENCE.exec(trimmed)?.[1]
    if (fence) {
      if (fenceMark && fenceMark[0] === fence[0] && fenceMark.length >= fence.length && trimmed === fenceMark) fence = null
    } else if (fenceMark) {
      fence = fenceMark
    } else {
      const h = HEADING.exec(trimmed)
      if (h) {
        // A closing run of "#" counts only after a blank (or as the whole text), so "C#" keeps its "#".
        const title = h[2].trim().replace(/(^|[ \t]+)#+$/, '').trim()
        if (title) headings.push({ level: h[1].length, title, line, start, textEnd, lineEnd, sectionEnd: text.length, chars: 0 })
      }
    }
    if (!m) break
    start = lineEnd
  }
  for (let i = 0; i < headings.length; i++) {
    const next = headings.slice(i + 1).find((h) => h.level <= headings[i].level)
    headings[i].sectionEnd = next ? next.start : text.length
    headings[i].chars = headings[i].sectionEnd - headings[i].start
  }
  return headings
}

/** The occurrence-th heading whose title equals or contains the text (case-insensitive). */
export function findHeading(outline: OutlineHeading[], text: string, match: 'exact' | 'contains' = 'contains', occurrence = 1) {
  const wanted = text.trim().toLowerCase()
  if (!wanted) return undefined
  const hits = outline.filter((h) => {
    const title = h.title.trim().toLowerCase()
    return match === 'exact' ? title === wanted : title.includes(wanted)
  })
  return hits[Math.max(1, Math.floor(occurrence)) - 1]
}

// ---------------------------------------------------------------------------------------------
// The editor, through its stores.

const editor = () => page().useEditorStore()

function changed(): number {
  const text = editor().getContent()
  page().useUnsavedStore().updateCurrentContent(text)
  return text.length
}

function currentFilePath(): string | null {
  return page().useFileBrowserStore().currentFilePath ?? null
}

/** Article HTML with the current theme settings, rendered without touching the preview. */
async function renderArticle(markdown: string): Promise<string> {
  const [{ createRenderer }, { renderMarkdown, postProcessHtml }] = await Promise.all([
    import('../../typesetting/renderer'),
    import('../../typesetting/pipeline'),
  ])
  const theme = page().useThemeStore()
  const options = theme.renderOptions()
  const renderer = createRenderer({ isMacCodeBlock: options.isMacCodeBlock, isShowLineNumber: options.isShowLineNumber })
  renderer.reset(options)
  const { html, readingTime } = renderMarkdown(markdown, renderer)
  return postProcessHtml(html, readingTime, renderer)
}

async function wechatHtml(markdown: string, watermark: boolean): Promise<string> {
  const { generateWeChatInlineHtml } = await import('../../typesetting/wechat/inline')
  const html = await generateWeChatInlineHtml(await renderArticle(markdown), page().useThemeStore().primaryColor)
  return watermark ? page().appendCaldoraPublishWatermark(html) : html
}

function textOfHtml(html: string): string {
  const holder = document.createElement('div')
  holder.innerHTML = html
  return holder.textContent ?? ''
}

const schema = objectSchema

// The editor's modules load with the first call, so the catalogue builds where no page exists.
function tool(name: string, description: string, inputSchema: ReturnType<typeof schema>, execute: (args: any) => Promise<ToolResult>): ToolDefinition {
  return builtinTool(name, description, inputSchema, async (args) => {
    await loadPage()
    return execute(args)
  })
}

// ---------------------------------------------------------------------------------------------

export const readCurrentDocumentTool = tool(
  'read_current_document',
  '读取 Caldora 编辑器当前打开文章的 Markdown 内容、选区、文件路径和基础统计。用于改写、缩短、扩写、排版前分析当前文章。',
  schema({
    includeSelection: { type: 'boolean', description: '是否同时返回当前选区，默认 true' },
    maxChars: { type: 'integer', minimum: 1000, maximum: 80000, description: '最多返回字符数，默认 40000' },
  }),
  async (args: { includeSelection?: boolean; maxChars?: number }) => {
    const text = editor().getContent()
    const n = clamp(args.maxChars || 40000, 1000, 80000)
    const { content, truncated } = cutForReading(text, n)
    const selection = args.includeSelection === false ? '' : editor().getSelection()
    const files = page().useFileBrowserStore()
    const data = {
      title: markdownTitle(text),
      filePath: currentFilePath(),
      currentDirectory: files.currentDirectory ?? null,
      chars: text.length,
      selectedChars: selection.length,
      truncated,
      content,
      selection: selection || null,
    }
    return ok(data, truncated ? `已读取当前编辑器内容（${text.length} 字符，已截断）。` : `已读取当前编辑器内容（${text.length} 字符）。`)
  },
)

export const getCurrentSelectionTool = tool(
  'get_current_selection',
  '读取 Caldora 编辑器当前选区、光标位置和选区前后上下文。用于局部改写、插入、替换前确认编辑范围。',
  schema({ contextChars: { type: 'integer', minimum: 0, maximum: 4000, description: '选区前后各返回多少字符上下文，默认 600' } }),
  async (args: { contextChars?: number }) => {
    const range = editor().getSelectionRange()
    if (!range) return refuse('当前编辑器尚未挂载，无法读取选区')
    const text = editor().getContent()
    const c = clamp(args.contextChars ?? 600, 0, 4000)
    const selection = text.slice(range.from, range.to)
    const data = {
      ...range,
      selectedChars: range.to - range.from,
      selection: range.empty ? null : selection,
      before: c ? text.slice(Math.max(0, range.from - c), range.from) : '',
      after: c ? text.slice(range.to, range.to + c) : '',
    }
    return ok(data, range.empty ? `已读取当前光标位置：${range.head}` : `已读取当前选区（${range.to - range.from} 字符）。`)
  },
)

export const getDocumentOutlineTool = tool(
  'get_document_outline',
  '提取当前 Markdown 文档标题大纲、标题层级、行号、字符范围和章节长度。用于按章节改写、补充或替换。',
  schema({ maxHeadings: { type: 'integer', minimum: 1, maximum: 200, description: '最多返回标题数，默认 80' } }),
  async (args: { maxHeadings?: number }) => {
    const text = editor().getContent()
    const m = clamp(args.maxHeadings || 80, 1, 200)
    const all = documentOutline(text)
    const outline = all.slice(0, m).map((h) => ({ level: h.level, title: h.title, line: h.line, start: h.start, end: h.sectionEnd, chars: h.chars }))
    return ok({ chars: text.length, headingCount: all.length, outline, truncated: all.length > m }, `已提取当前文档大纲（${all.length} 个标题）。`)
  },
)

export const insertTextTool = tool(
  'insert_text',
  '在 Caldora 当前文章的光标、文首、文末、指定标题下方或指定章节末尾插入 Markdown 内容。',
  schema(
    {
      text: { type: 'string', description: '要插入的 Markdown 内容' },
      position: { type: 'string', enum: ['cursor', 'start', 'end', 'after_heading', 'section_end'], description: '插入位置，默认 cursor' },
      heading: { type: 'string', description: 'after_heading / section_end 时用于定位的标题文字（包含匹配）' },
      occurrence: { type: 'integer', minimum: 1, description: '同名标题时取第几个，默认 1' },
      ensureBlankLine: { type: 'boolean', description: '是否在插入内容前后补空行，默认 true' },
    },
    ['text'],
  ),
  async (args: { text: string; position?: string; heading?: string; occurrence?: number; ensureBlankLine?: boolean }) => {
    if (!args.text.trim()) return refuse('插入内容不能为空')
    const range = editor().getSelectionRange()
    if (!range) return refuse('当前编辑器尚未挂载，无法插入内容')
    const doc = editor().getContent()
    const position = args.position ?? 'cursor'
    let at: number
    if (position === 'start') at = 0
    else if (position === 'end') at = doc.length
    else if (position === 'after_heading' || position === 'section_end') {
      const h = findHeading(documentOutline(doc), args.heading ?? '', 'contains', args.occurrence ?? 1)
      if (!h) return refuse(`未找到标题：${args.heading ?? ''}`)
      at = position === 'after_heading' ? h.lineEnd : h.sectionEnd
    } else at = range.head
    const text = args.ensureBlankLine === false ? args.text : padWithBlankLines(doc, at, args.text)
    if (!editor().insertTextAt(at, text)) return refuse('插入失败，编辑器不可用')
    const currentChars = changed()
    return ok({ position, insertAt: at, insertedChars: text.length, currentChars }, `已插入内容（${text.length} 字符）。`)
  },
)

export const replaceSelectionTool = tool(
  'replace_selection',
  '用指定 Markdown 内容替换 Caldora 编辑器当前选区。适合用户要求只改选中文本时使用。',
  schema({ content: { type: 'string', description: '替换后的 Markdown 内容' } }, ['content']),
  async (args: { content: string }) => {
    const range = editor().getSelectionRange()
    if (!range) return refuse('当前编辑器尚未挂载，无法替换选区')
    if (range.empty) return refuse('当前没有选中文本，无法替换选区')
    if (!editor().replaceRange(range.from, range.to, args.content)) return refuse('当前编辑器尚未挂载，无法替换选区')
    const currentChars = changed()
    const replaced = range.to - range.from
    return ok(
      { from: range.from, to: range.to, replacedChars: replaced, insertedChars: args.content.length, currentChars },
      `已替换当前选区（${replaced} -> ${args.content.length} 字符）。`,
    )
  },
)

export const replaceSectionTool = tool(
  'replace_section',
  '按 Markdown 标题定位并替换整个章节内容。用于“修改某一节”“重写第三部分”这类局部编辑任务。',
  schema(
    {
      heading: { type: 'string', description: '要替换的章节标题文字' },
      content: { type: 'string', description: '新的章节 Markdown 内容；keepHeading 为 false 时应包含标题行' },
      match: { type: 'string', enum: ['exact', 'contains'], description: '标题匹配方式，默认 contains' },
      occurrence: { type: 'integer', minimum: 1, description: '同名标题时取第几个，默认 1' },
      keepHeading: { type: 'boolean', description: '是否保留原标题行，只替换正文，默认 false' },
    },
    ['heading', 'content'],
  ),
  async (args: { heading: string; content: string; match?: 'exact' | 'contains'; occurrence?: number; keepHeading?: boolean }) => {
    const doc = editor().getContent()
    const h = findHeading(documentOutline(doc), args.heading, args.match ?? 'contains', args.occurrence ?? 1)
    if (!h) return refuse(`未找到章节标题：${args.heading}`)
    const from = args.keepHeading ? h.lineEnd : h.start
    const to = h.sectionEnd
    // Padded in both modes, so the next heading always starts a line of its own.
    const rest = doc.slice(0, from) + doc.slice(to)
    const content = padWithBlankLines(rest, from, args.content)
    if (!editor().replaceRange(from, to, content)) return refuse('替换失败，编辑器不可用')
    const currentChars = changed()
    return ok(
      { heading: h.title, level: h.level, from, to, replacedChars: to - from, insertedChars: content.length, currentChars },
      `已替换章节：${h.title}`,
    )
  },
)

export const saveMarkdownFileTool = tool(
  'save_markdown_file',
  '将指定内容或当前编辑器内容保存为工作空间 Artifact 版本文件，默认落盘到 .caldor/artifacts。',
  schema({
    content: { type: 'string', description: '要保存的 Markdown 内容，留空则保存当前编辑器内容' },
    title: { type: 'string', description: '文件标题（不含扩展名）' },
  }),
  async (args: { content?: string; title?: string }) => {
    const content = isText(args.content) ? args.content : editor().getContent()
    if (!content.trim()) return refuse('保存内容不能为空')
    const title = givenTitle(args.title) || markdownTitle(content, 'Agent 保存内容') || 'Agent 保存内容'
    const saved = (await page().useWorkspaceStore().saveArtifact(title, content, 0)) as { absolutePath?: string } | null
    const savedPath = saved?.absolutePath ?? null
    return ok(
      { title, chars: content.length, savedPath },
      savedPath ? `已保存 Markdown 文件：${savedPath}` : '当前环境未返回保存路径，可能未选择工作目录或不支持桌面文件写入。',
    )
  },
)

export const copyWechatArticleTool = tool(
  'copy_wechat_article',
  '将当前编辑器内容或指定 Markdown 内容渲染为微信公众号兼容的富文本 HTML，并写入系统剪贴板，用户可直接粘贴到公众号后台。',
  schema({
    content: { type: 'string', description: '要复制的 Markdown 内容，留空则使用当前编辑器内容' },
    includeWatermark: { type: 'boolean', description: '是否追加发布水印，默认跟随用户设置' },
  }),
  async (args: { content?: string; includeWatermark?: boolean }) => {
    const markdown = isText(args.content) ? args.content : editor().getContent()
    if (!markdown.trim()) return refuse('当前没有可复制到公众号的内容')
    const includeWatermark = args.includeWatermark ?? page().useUIStore().publishWatermarkEnabled
    const html = await wechatHtml(markdown, includeWatermark)
    const plain = textOfHtml(html) || markdown
    await page().writeRich(html, plain)
    return ok(
      { sourceChars: markdown.length, htmlChars: html.length, plainChars: plain.length, includeWatermark },
      '已复制公众号富文本内容到剪贴板。',
    )
  },
)

// ---------------------------------------------------------------------------------------------
// Recommended reading.

// The rules, the title reader and the stored lists are the editor dialog's own.
async function readTemplates(): Promise<ReadingTemplate[]> {
  return page().readingTemplatesFrom(await page().storage.getJSON<unknown>(page().addPrefix(page().READING_TEMPLATES_KEY), []))
}
const writeTemplates = (list: ReadingTemplate[]) => page().storage.setJSON(page().addPrefix(page().READING_TEMPLATES_KEY), list)

const urlRuleError = (url: string) => page().articleLinkError(url)
const lookUpTitle = (url: string) => page().lookUpArticleTitle(url, { invoke: (cmd, args) => coreInvoke(cmd, args), inShell: inDesktopShell })
const normaliseReadingItems = (items: unknown) => page().normaliseReadingItems(items)

async function fillTitles(items: ReadingItem[]): Promise<ReadingItem[]> {
  const out: ReadingItem[] = []
  // One after another: the reader is a paid, rate-limited service.
  for (const item of items) {
    if (!item.title && item.url && !urlRuleError(item.url)) out.push({ ...item, title: await lookUpTitle(item.url) })
    else out.push(item)
  }
  return out
}

const findTemplate = (list: ReadingTemplate[], id?: string, name?: string) =>
  list.find((t) => (id && t.id === id) || (name && t.name === name))

const NO_TEMPLATE = '未找到推荐阅读模板，请提供 templateId 或 templateName'

interface RecommendArgs {
  action?: string
  items?: Array<{ title?: string; url: string }>
  url?: string
  templateId?: string
  templateName?: string
  autoFillTitles?: boolean
}

async function recommendReading(args: RecommendArgs): Promise<ToolResult> {
  const action = args.action ?? 'insert'
  const templates = await readTemplates()
  const autoFill = args.autoFillTitles !== false
  if (action === 'list_templates') {
    const list = templates.map((t) => ({ id: t.id, name: t.name, itemCount: t.items?.length ?? 0, updatedAt: t.updatedAt }))
    return ok({ templates: list }, `当前有 ${list.length} 个推荐阅读模板。`)
  }
  if (action === 'fetch_title') {
    const url = (args.url || args.items?.[0]?.url || '').trim()
    if (!url) return refuse('请提供微信文章链接 url')
    const bad = urlRuleError(url)
    if (bad) return refuse(bad)
    const title = await lookUpTitle(url)
    return ok({ title, url }, `已读取文章标题：${title}`)
  }
  if (action === 'delete_template') {
    const found = findTemplate(templates, args.templateId, args.templateName)
    if (!found) return refuse(NO_TEMPLATE)
    const rest = templates.filter((t) => t !== found)
    await writeTemplates(rest)
    return ok({ deleted: found, templates: rest }, `已删除推荐阅读模板：${found.name}`)
  }
  if (action === 'save_template') {
    const name = (args.templateName ?? '').trim()
    if (!name) return refuse('保存模板时必须提供 templateName')
    let items = normaliseReadingItems(args.items)
    if (autoFill) items = await fillTitles(items)
    if (items.length === 0) return refuse('当前没有可保存的推荐阅读内容')
    const now = Date.now()
    const existing = findTemplate(templates, args.templateId, args.templateName) ?? templates.find((t) => t.name === name)
    let template: ReadingTemplate
    if (existing) {
      template = Object.assign(existing, { name, items, updatedAt: now })
    } else {
      template = { id: page().newId(), name, items, createdAt: now, updatedAt: now }
      templates.push(template)
    }
    await writeTemplates(templates)
    return ok({ template, templates }, existing ? `推荐阅读模板已更新：${name}` : `推荐阅读模板已保存：${name}`)
  }
  // insert, preview, insert_template
  let template: ReadingTemplate | undefined
  let items: ReadingItem[]
  if (action === 'insert_template') {
    template = findTemplate(templates, args.templateId, args.templateName)
    if (!template) return refuse(NO_TEMPLATE)
    items = normaliseReadingItems(template.items)
  } else items = normaliseReadingItems(args.items)
  if (autoFill) items = await fillTitles(items)
  for (const item of items) {
    if (!item.url) return refuse('推荐阅读链接不能为空')
    const bad = urlRuleError(item.url)
    if (bad) return refuse(bad)
    if (!item.title) return refuse('推荐阅读标题不能为空；可设置 autoFillTitles=true 自动读取微信文章标题')
  }
  const lines = items.map(page().readingLine)
  if (lines.length === 0) return refuse('没有可插入的有效推荐阅读链接')
  const markdown = `#### 推荐阅读\n${lines.join('\n')}\n`
  if (action === 'preview') return ok({ items, markdown }, `已生成推荐阅读 Markdown（${items.length} 条）。`)
  const text = `\n${markdown}\n`
  const ref = template ? { id: template.id, name: template.name } : null
  if (!editor().getSelectionRange()) {
    editor().enqueueInsertion(text)
    return ok({ queued: true, items, markdown, template: ref }, '当前编辑器尚未挂载，推荐阅读已加入待写入队列，编辑器打开后会自动插入文末。')
  }
  editor().insertTextAt(editor().getContent().length, text)
  changed()
  return ok(
    { queued: false, insertedChars: text.length, items, markdown, template: ref },
    template ? `已插入推荐阅读模板「${template.name}」（${items.length} 条）。` : `推荐阅读插入成功（${items.length} 条）。`,
  )
}

export const insertRecommendReadingTool = tool(
  'insert_recommend_reading',
  '使用 Caldora 编辑器同款“插入推荐阅读”能力：校验微信公众号文章链接、自动读取标题、生成推荐阅读 Markdown、插入文末，并管理推荐阅读模板。',
  schema({
    action: {
      type: 'string',
      enum: ['insert', 'preview', 'fetch_title', 'list_templates', 'save_template', 'delete_template', 'insert_template'],
      description: '操作，默认 insert',
    },
    items: {
      type: 'array',
      description: '推荐阅读条目',
      items: schema({ title: { type: 'string', description: '文章标题，可留空自动读取' }, url: { type: 'string', description: '微信公众号文章链接' } }, ['url']),
    },
    url: { type: 'string', description: 'fetch_title 时要读取标题的链接' },
    templateId: { type: 'string', description: '模板 ID' },
    templateName: { type: 'string', description: '模板名称' },
    autoFillTitles: { type: 'boolean', description: '标题为空时是否自动读取，默认 true' },
  }),
  recommendReading,
)

// ---------------------------------------------------------------------------------------------

type OpenMode = 'replace_current' | 'replace_selection' | 'append' | 'new_file'

export const openInEditorTool: ToolDefinition = {
  ...tool(
    'open_in_editor',
    '把 Agent 生成或改写后的 Markdown 写入 Caldora 编辑器。可替换当前文章、替换选区、追加到文末，或在当前工作目录中新建文件后打开。',
    schema(
      {
        content: { type: 'string', description: '要写入的 Markdown 内容' },
        mode: { type: 'string', enum: ['replace_current', 'replace_selection', 'append', 'new_file'], description: '写入方式，默认 replace_current' },
        title: { type: 'string', description: '标题，new_file 时用作文件名' },
      },
      ['content'],
    ),
    async (args: { content: string; mode?: OpenMode; title?: string }) => {
      if (!args.content.trim()) return refuse('写入内容不能为空')
      const mode = args.mode ?? 'replace_current'
      const title = givenTitle(args.title) || markdownTitle(args.content, 'Agent 产出') || 'Agent 产出'
      const chars = args.content.length
      if (mode === 'new_file') {
        await page().useFileBrowserStore().createFileInCurrentDirectory(title, args.content)
        return ok({ mode, title, chars, filePath: currentFilePath() }, `已新建并打开 Markdown 文件：${title}`)
      }
      if (!editor().getSelectionRange()) {
        editor().enqueueInsertion(args.content)
        return ok({ mode: 'pending_append', title, chars }, '当前编辑器尚未挂载，内容已加入待写入队列，编辑器打开后会自动插入。')
      }
      const old = editor().getContent()
      if (mode === 'replace_selection') editor().replaceSelection(args.content)
      else if (mode === 'append') editor().replaceRange(old.length, old.length, (old.trim() ? '\n\n' : '') + args.content)
      else editor().replaceRange(0, old.length, args.content)
      const currentChars = changed()
      return ok({ mode, title, chars, currentChars, filePath: currentFilePath() }, `已写入 Caldora 编辑器（${mode}，${chars} 字符）。`)
    },
  ),
  // The tool's own level asks for every call; this states where the content goes and shows it.
  confirmationText: (args: { content?: string; mode?: OpenMode; title?: string }) => openInEditorConfirmation(args),
}

const OPEN_MODE_TEXT: Record<OpenMode, string> = {
  replace_current: '替换当前文章的全部内容',
  replace_selection: '替换当前选区',
  append: '追加到当前文章末尾',
  new_file: '新建 Markdown 文件并打开',
}

/** Where open_in_editor will write, and the whole content it will write. */
export function openInEditorConfirmation(args: { content?: string; mode?: OpenMode; title?: string }): string {
  const content = String(args?.content ?? '')
  const mode: OpenMode = args?.mode && args.mode in OPEN_MODE_TEXT ? args.mode : 'replace_current'
  let where: string
  if (mode === 'new_file') {
    const title = givenTitle(args?.title) || markdownTitle(content, 'Agent 产出') || 'Agent 产出'
    const root = P?.useWorkspaceStore().projectRoot ?? null
    where = `文件：${root ? `${root.replace(/\/+$/, '')}/` : '（当前工作目录）/'}${title}${/\.(md|markdown)$/i.test(title) ? '' : '.md'}`
  } else {
    const path = P ? currentFilePath() : null
    where = `文件：${path ?? '（当前编辑器中的文章）'}`
  }
  return [`将${OPEN_MODE_TEXT[mode]}。`, where, `内容（${content.length} 字符）：`, content].join('\n')
}

// ---------------------------------------------------------------------------------------------
// Themes.

const THEME_TEXT_FIELDS = ['fontFamily', 'fontSize', 'primaryColor', 'paragraphLineHeight', 'paragraphLetterSpacing', 'unorderedListStyle', 'headingAlign'] as const

function themeLabel(id: string): string {
  return page().BUILTIN_THEMES.find((t) => t.id === id)?.name ?? id
}

export const applyThemeTool = tool(
  'apply_theme',
  '应用 Caldora 公众号排版主题与基础排版设置，例如主题、字体、字号、主色、段落行高、标题对齐、首行缩进、两端对齐和代码块主题。',
  schema({
    themeId: { type: 'string', description: '内置主题 ID（如 w001）、builtin:<id> 或 custom:<自定义方案名>' },
    fontFamily: { type: 'string', description: '正文字体' },
    fontSize: { type: 'string', description: '正文字号，如 16px' },
    primaryColor: { type: 'string', description: '主色，如 #0F4C81' },
    paragraphLineHeight: { type: 'string', description: '段落行高，如 1.75' },
    paragraphLetterSpacing: { type: 'string', description: '段落字间距，如 0.5px' },
    unorderedListStyle: { type: 'string', description: '无序列表样式，如 disc' },
    headingAlign: { type: 'string', enum: ['theme', 'left', 'center', 'right'], description: '标题对齐' },
    useIndent: { type: 'boolean', description: '首行缩进' },
    useJustify: { type: 'boolean', description: '两端对齐' },
    codeBlockTheme: { type: 'string', description: '代码高亮主题样式表 URL' },
  }),
  async (args: Record<string, unknown>) => {
    const theme = page().useThemeStore()
    const id = isText(args.themeId) ? args.themeId.trim() : ''
    if (id.startsWith('custom:')) {
      const name = id.slice('custom:'.length).trim()
      if (!name || !page().useCssEditorStore().getTabByName(name)) return refuse(`未找到自定义主题：${name || id}`)
      theme.setCustomTheme(name)
    } else if (id) {
      const builtin = id.replace(/^builtin:/, '')
      if (!page().builtinThemeCss(builtin)) return refuse(`未找到内置主题：${builtin}`)
      theme.setBuiltinTheme(builtin)
    }
    for (const field of THEME_TEXT_FIELDS) {
      const v = args[field]
      if (isText(v) && v) (theme as unknown as Record<string, string>)[field] = v
    }
    if (typeof args.useIndent === 'boolean') theme.isUseIndent = args.useIndent
    if (typeof args.useJustify === 'boolean') theme.isUseJustify = args.useJustify
    if (isText(args.codeBlockTheme)) {
      theme.codeBlockTheme = args.codeBlockTheme
      theme.updateCodeTheme()
    }
    theme.applyCurrentTheme()
    const data = {
      selectedThemeId: theme.selectedThemeId,
      builtinTheme: theme.theme,
      themeLabel: themeLabel(theme.theme),
      fontFamily: theme.fontFamily,
      fontSize: theme.fontSize,
      primaryColor: theme.primaryColor,
      paragraphLineHeight: theme.paragraphLineHeight,
      paragraphLetterSpacing: theme.paragraphLetterSpacing,
      unorderedListStyle: theme.unorderedListStyle,
      headingAlign: theme.headingAlign,
      useIndent: theme.isUseIndent,
      useJustify: theme.isUseJustify,
      codeBlockTheme: theme.codeBlockTheme,
    }
    return ok(data, `已应用主题：${theme.selectedThemeId}`)
  },
)

function customThemeSummary() {
  const css = page().useCssEditorStore()
  const selected = page().useThemeStore().selectedThemeId
  const selectedName = selected.startsWith('custom:') ? selected.slice('custom:'.length) : null
  const config = css.cssContentConfig
  return {
    active: config.active,
    selectedThemeId: selected,
    customThemes: config.tabs.map((t) => ({ name: t.name, title: t.title, chars: t.content.length, active: t.name === config.active, selected: t.name === selectedName })),
  }
}

interface CustomThemeArgs {
  action?: string
  name?: string
  newName?: string
  content?: string
  baseThemeId?: string
  applyAfterSave?: boolean
}

async function manageCustomTheme(args: CustomThemeArgs): Promise<ToolResult> {
  const css = page().useCssEditorStore()
  const theme = page().useThemeStore()
  const action = args.action ?? 'list'
  const config = css.cssContentConfig
  if (action === 'list') return ok(customThemeSummary(), `当前有 ${config.tabs.length} 个自定义主题方案。`)
  const name = (args.name ?? '').trim()
  if (!name) return refuse('请提供自定义主题方案名 name')
  const isSelected = (n: string) => theme.selectedThemeId === `custom:${n}`
  const select = (n: string) => {
    theme.setCustomTheme(n)
    theme.applyCurrentTheme()
  }
  if (action === 'create') {
    if (css.getTabByName(name)) return refuse(`自定义主题已存在：${name}`)
    let base = ''
    if (isText(args.baseThemeId) && args.baseThemeId.trim()) {
      const id = args.baseThemeId.trim().replace(/^builtin:/, '')
      const found = page().builtinThemeCss(id)
      if (found === undefined) return refuse(`未找到内置主题：${args.baseThemeId}`)
      base = found
    }
    config.tabs.push({ name, title: name, content: isText(args.content) ? args.content : base })
    if (args.applyAfterSave) select(name)
    return ok(customThemeSummary(), args.applyAfterSave ? `已新建并应用自定义主题：${name}` : `已新建自定义主题：${name}`)
  }
  const tab = css.getTabByName(name)
  if (!tab) return refuse(`未找到自定义主题：${name}`)
  if (action === 'update') {
    if (!isText(args.content)) return refuse('更新自定义主题时必须提供 content')
    tab.content = args.content
    if (config.active === tab.name) css.setCssEditorValue(args.content)
    if (args.applyAfterSave || isSelected(tab.name)) select(tab.name)
    return ok(customThemeSummary(), `已更新自定义主题：${name}`)
  }
  if (action === 'rename') {
    const newName = (args.newName ?? '').trim()
    if (!newName) return refuse('重命名自定义主题时必须提供 newName')
    if (newName !== tab.name && css.getTabByName(newName)) return refuse(`自定义主题已存在：${newName}`)
    const wasSelected = isSelected(tab.name)
    const wasActive = config.active === tab.name
    tab.name = newName
    tab.title = newName
    if (wasActive) config.active = newName
    if (args.applyAfterSave || wasSelected) select(newName)
    return ok(customThemeSummary(), `已重命名自定义主题：${name} -> ${newName}`)
  }
  if (action === 'delete') {
    if (config.tabs.length <= 1) return refuse('至少需要保留一个自定义主题方案')
    const index = config.tabs.indexOf(tab)
    const wasSelected = isSelected(tab.name)
    if (config.active === tab.name) {
      const neighbour = config.tabs[index + 1] ?? config.tabs[index - 1]
      css.setActiveTab(neighbour.name, true)
    }
    config.tabs.splice(index, 1)
    if (wasSelected) {
      theme.setBuiltinTheme(theme.theme)
      theme.applyCurrentTheme()
    }
    return ok(customThemeSummary(), `已删除自定义主题：${name}`)
  }
  // export
  return ok({ name: tab.name, title: tab.title, content: tab.content, chars: tab.content.length }, `已导出自定义主题：${tab.name}（${tab.content.length} 字符）。`)
}

export const manageCustomThemeTool = tool(
  'manage_custom_theme',
  '管理 Caldora 编辑器自定义公众号排版主题。支持列出、新建、更新、重命名、删除和导出自定义 CSS 方案。',
  schema({
    action: { type: 'string', enum: ['list', 'create', 'update', 'rename', 'delete', 'export'], description: '操作，默认 list' },
    name: { type: 'string', description: '自定义方案名' },
    newName: { type: 'string', description: '重命名后的方案名' },
    content: { type: 'string', description: 'CSS 内容' },
    baseThemeId: { type: 'string', description: '新建时基于的内置主题 ID' },
    applyAfterSave: { type: 'boolean', description: '保存后是否立即应用，默认 false' },
  }),
  manageCustomTheme,
)

// ---------------------------------------------------------------------------------------------
// Export.

type ExportFormat = 'markdown' | 'pure_html' | 'rendered_html' | 'wechat_html'

async function exportContent(text: string, format: ExportFormat, watermark: boolean): Promise<string> {
  if (format === 'markdown') return text
  if (format === 'pure_html') return (await import('../../typesetting/pipeline')).generatePureHTML(text)
  if (format === 'rendered_html') return renderArticle(text)
  return wechatHtml(text, watermark)
}

export const exportCurrentDocumentTool = tool(
  'export_current_document',
  '导出当前编辑器文章或指定 Markdown 内容，支持 Markdown、纯 HTML、渲染 HTML 和公众号内联 HTML；可返回内容、复制到剪贴板、保存为工作区 Artifact 或下载到本地。',
  schema({
    format: { type: 'string', enum: ['markdown', 'pure_html', 'rendered_html', 'wechat_html'], description: '导出格式，默认 markdown' },
    destination: { type: 'string', enum: ['return', 'clipboard', 'workspace', 'download'], description: '导出去向，默认 return' },
    content: { type: 'string', description: '要导出的 Markdown 内容，留空则使用当前编辑器内容' },
    title: { type: 'string', description: '导出标题' },
    includeWatermark: { type: 'boolean', description: '公众号 HTML 是否追加发布水印，默认 true' },
  }),
  async (args: { format?: ExportFormat; destination?: string; content?: string; title?: string; includeWatermark?: boolean }) => {
    const text = isText(args.content) ? args.content : editor().getContent()
    const title = givenTitle(args.title) || markdownTitle(text, 'Caldora 导出内容') || 'Caldora 导出内容'
    const format = args.format ?? 'markdown'
    const destination = args.destination ?? 'return'
    if (!text.trim()) throw new Error('当前没有可导出的内容')
    const content = await exportContent(text, format, args.includeWatermark !== false)
    const filename = `${sanitizeTitle(title) || 'caldora-export'}${format === 'markdown' ? '.md' : '.html'}`
    const type = format === 'markdown' ? 'text/markdown;charset=utf-8' : 'text/html;charset=utf-8'
    const chars = content.length
    if (destination === 'clipboard') {
      if (format === 'wechat_html') await page().writeRich(content, textOfHtml(content))
      else await page().writePlainText(content)
      return ok({ format, destination, title, chars }, `已复制导出内容到剪贴板：${filename}`)
    }
    if (destination === 'download') {
      const data = { format, destination, title, filename, chars }
      if (!(await page().saveFileDesktop(content, filename, type))) return { ok: false, data, error: '用户取消或文件保存失败', displayText: '导出已取消或保存失败。' }
      return ok(data, `已导出到本地文件：${filename}`)
    }
    if (destination === 'workspace') {
      const saved = (await page().useWorkspaceStore().saveArtifact(title, content, 0)) as { absolutePath?: string } | null
      const savedPath = saved?.absolutePath ?? null
      const data = { format, destination, title, filename, chars, savedPath }
      if (!saved) {
        return {
          ok: false,
          data,
          error: '当前未打开工作区、未启用 Artifact 自动保存，或内容未达到保存阈值',
          displayText: '当前环境未返回工作区保存路径，可能未打开工作区或未启用 Artifact 自动保存。',
        }
      }
      return ok(data, `已导出到工作区 Artifact：${savedPath}`)
    }
    return ok({ format, destination, title, filename, chars, content }, `已生成导出内容：${filename}（${chars} 字符）。`)
  },
)

// ---------------------------------------------------------------------------------------------
// What the product is and what it can do now.

export const PRODUCT_CAPABILITIES: readonly string[] = [
  '读取当前编辑器文章 read_current_document', '读取当前选区 get_current_selection', '读取文档大纲 get_document_outline',
  '局部插入/替换 insert_text/replace_selection/replace_section', '将 Agent 结果写入编辑器 open_in_editor',
  '保存 Markdown 文件 save_markdown_file', '格式化当前文章 format_article', '导出当前文章 export_current_document',
  '插入推荐阅读 insert_recommend_reading', '生成公众号标题候选 generate_title_candidates',
  '生成公众号封面方案 generate_cover_recommendation', '按提示词 AI 生图 generate_ai_image', '生成公众号封面图 generate_cover_image',
  '上传公众号封面图 upload_cover_image', '创建提醒/定时 Agent 任务 schedule_hub_task',
  '查看、启停、删除 Hub 定时任务 list_hub_tasks/toggle_hub_task/delete_hub_task',
  '连接飞书 Bridge 并查看状态 connect_feishu_bridge/get_bridge_status/disconnect_bridge',
  '列出信息图模板/主题/配色 list_infographic_presets', '渲染校验并导出信息图 render_infographic',
  '上传信息图并返回 Markdown 图片链接 upload_infographic_image', '上传公众号正文图片 upload_image',
  '复制公众号富文本 copy_wechat_article', '创建公众号草稿 create_wechat_draft', '正式发布公众号文章 publish_wechat_article',
  '查询公众号发布日志 get_wechat_publish_log', '应用公众号排版主题 apply_theme', '管理自定义主题 manage_custom_theme',
  '读取设置状态 get_caldora_settings_status', '配置/测试公众号账号 configure_wechat_account/test_wechat_account_config',
  '配置/测试联网搜索 configure_network_search/test_network_search_config',
  '配置/校验 AI 生图 configure_ai_image_service/test_ai_image_config',
  '配置/测试模型 Provider configure_ai_provider/test_ai_provider_config', '配置编辑器偏好 configure_editor_preferences',
  '读取/写入工作目录文件 list_workspace_files/read_workspace_file/write_workspace_file', '联网搜索和网页核对 search_web/fetch_webpage',
  'Shell/Python 检查与计算 run_shell_command/run_python_code', '生成 Markdown 交付物并在右侧面板预览',
]

// The source-repository address is set when the page is built; absent, the answer says null.
const REPOSITORY = String(import.meta.env.VITE_CALDORA_REPOSITORY_URL ?? '') || null

export const getCaldoraProductInfoTool = tool(
  'get_caldora_product_info',
  '读取 Caldora 当前运行时产品信息和真实动态数据，包括版本、主题数量、当前主题、自定义主题数量、当前文章状态、工作目录和可自动化能力。',
  schema({
    includeThemes: { type: 'boolean', description: '是否返回主题信息，默认 true' },
    includeEditorState: { type: 'boolean', description: '是否返回编辑器状态，默认 true' },
    includeCapabilities: { type: 'boolean', description: '是否返回能力清单，默认 true' },
  }),
  async (args: { includeThemes?: boolean; includeEditorState?: boolean; includeCapabilities?: boolean }) => {
    const version = inDesktopShell() ? await page().appVersion().catch(() => null) : null
    const data: Record<string, unknown> = {
      product: {
        name: 'Caldora',
        description: '运行在用户电脑上的 AI 工作台，支持普通问答、资料分析、本地文件与编辑器自动化，也擅长 Markdown 写作、公众号排版、素材整理和发布辅助。',
        version,
        repository: REPOSITORY,
        homepage: REPOSITORY,
        developer: { repositoryOwner: REPOSITORY ? (/^https?:\/\/[^/]+\/([^/]+)/.exec(REPOSITORY)?.[1] ?? null) : null, source: 'package repository metadata' },
      },
    }
    if (args.includeThemes !== false) {
      const theme = page().useThemeStore()
      const tabs = page().useCssEditorStore().cssContentConfig.tabs
      data.themes = {
        builtinCount: page().BUILTIN_THEMES.length,
        visibleCount: theme.visibleThemes.length,
        customCount: tabs.length,
        currentSelectedThemeId: theme.selectedThemeId,
        currentBuiltinTheme: theme.theme,
        currentThemeLabel: themeLabel(theme.theme),
        visibleThemes: theme.visibleThemes.map((id) => ({ id, label: themeLabel(id) })),
        customThemes: tabs.map((t) => ({ name: t.name, title: t.title, chars: t.content.length })),
      }
    }
    if (args.includeEditorState !== false) {
      const text = editor().getContent()
      data.editorState = {
        editorMounted: Boolean(editor().getSelectionRange()),
        currentFilePath: currentFilePath(),
        currentDirectory: page().useFileBrowserStore().currentDirectory ?? null,
        currentPostTitle: markdownTitle(text),
        currentDocumentChars: text.length,
        selectedChars: editor().getSelection().length,
      }
    }
    if (args.includeCapabilities !== false) data.capabilities = [...PRODUCT_CAPABILITIES]
    return ok(data, '已读取 Caldora 当前产品与运行时状态。')
  },
)

// ---------------------------------------------------------------------------------------------
// AI layouts

type LayoutMode = 'smart' | 'simple' | 'minimal'
const LAYOUT_LABELS: Record<LayoutMode, string> = { smart: '智能排版', simple: '基础排版', minimal: '极简排版' }
const LAYOUT_METHODS = { smart: 'convertSmart', simple: 'convertSimple', minimal: 'convertMinimal' } as const

/** The layout call of the editor's AI processor; tests hand in their own. */
export const layoutServices = {
  convert: async (mode: LayoutMode, text: string, context: ToolExecutionContext): Promise<string> => {
    const { aiProcessor } = await import('../editorAi')
    return aiProcessor[LAYOUT_METHODS[mode]](text, { model: context.model, registerCancelHandler: cancelWith(context.signal) })
  },
}

/** Ties a call's cancel hook to the run's abort signal. */
export function cancelWith(signal?: AbortSignal) {
  return (cancel: () => void) => {
    if (!signal) return
    if (signal.aborted) cancel()
    else signal.addEventListener('abort', cancel, { once: true })
  }
}

const stamp = (d: Date) => {
  const p = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}-${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}`
}

export const formatArticleTool: ToolDefinition = {
  name: 'format_article',
  description: '使用 Caldora 编辑器同款 AI 排版能力，对当前文章进行智能、基础或极简排版。默认智能排版，结果保存到“排版记录”，原文不直接覆盖。',
  scopes: ['agent'],
  inputSchema: schema({
    mode: { type: 'string', enum: ['smart', 'simple', 'minimal'], description: '排版方式，默认 smart' },
    openResult: { type: 'boolean', description: '完成后是否打开排版结果，默认 true' },
  }),
  ...builtinConfirmation('format_article'),
  async execute(args: { mode?: string; openResult?: boolean }, context) {
    await loadPage()
    const text = editor().getContent().trim()
    if (!text) return refuse('当前编辑器内容为空，无法进行 AI 排版')
    const mode: LayoutMode = args?.mode === 'simple' || args?.mode === 'minimal' ? args.mode : 'smart'
    const label = LAYOUT_LABELS[mode]
    const result = (await layoutServices.convert(mode, text, context)).trim()
    if (!result) return refuse('AI 排版没有返回有效内容')
    const files = page().useFileBrowserStore()
    const current = currentFilePath()
    const fileName = current ? current.slice(Math.max(current.lastIndexOf('/'), current.lastIndexOf('\\')) + 1).replace(/\.(md|markdown|txt)$/i, '') : ''
    const base = (current ? fileName : markdownTitle(text, '未命名文档')).trim() || '未命名文档'
    const name = `${base}-${label}-${stamp(new Date())}`
    // The article itself is never overwritten: the result goes into the layout history.
    const savedPath = await files.saveMarkdownToLayoutHistoryDirectory(name, result, { sourceFilePath: current ?? undefined })
    let opened = false
    if (args?.openResult !== false && savedPath) {
      await files.openFileByPath(savedPath)
      opened = true
    }
    const data = { mode, beforeChars: text.length, afterChars: result.length, savedPath, opened }
    return ok(
      data,
      savedPath
        ? `已完成${label}，结果已保存到“排版记录”：${savedPath}`
        : `已完成${label}（${text.length} -> ${result.length} 字符）。当前环境未返回保存路径，原文未覆盖。`,
    )
  },
}

/** The editor group, in catalogue order. */
export const editorIntegrationTools: ToolDefinition[] = [
  readCurrentDocumentTool,
  getCurrentSelectionTool,
  getDocumentOutlineTool,
  insertTextTool,
  replaceSelectionTool,
  replaceSectionTool,
  saveMarkdownFileTool,
  formatArticleTool,
  copyWechatArticleTool,
  insertRecommendReadingTool,
  openInEditorTool,
  applyThemeTool,
  manageCustomThemeTool,
  exportCurrentDocumentTool,
  getCaldoraProductInfoTool,
]
