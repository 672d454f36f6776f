import { describe, expect, it } from 'vitest'
import { buildSelectionContext, headContext, tailContext } from './selectionContext'
import { alertBlock, articleRequest, parseAssistCommand, selectionDirective, typedRequest, embeddedDirective } from './assistRequests'
import { acceptedText, extractTable, normalizeChart, panelDescription, panelTitle } from './outputRules'
import { isPlainClick, placeToolbar } from './toolbarPlacement'
import { checkFunctionCode, checkThemeCode, CODE_TAKEN_BY_FUNCTION } from './quickCommands'
import type { BackgroundTask } from './backgroundTasks'
import { creationBadge, creationFileName, creationPreview, creationTaskList } from './creationTasks'

describe('selection context', () => {
  it.each([
    ['heading path and title', '# 文章\n\n## 第一节\n### 小节\n## 第二节\n正文', '正文', null, '文章', ['文章', '第二节']],
    ['deeper headings dropped by a higher one', '## A\n#### B\n### C\n选中', '选中', null, 'A', ['A', 'C']],
    ['file name when no heading', '只有正文\n选中', '选中', '/x/笔记.markdown', '笔记', []],
    ['fallback title', '选中', '选中', null, '未命名文档', []],
    ['"#" without a blank is no heading', '#tag\n选中', '选中', 'a.txt', 'a', []],
  ])('%s', (_name, doc, selected, file, title, path) => {
    const from = doc.lastIndexOf(selected)
    const ctx = buildSelectionContext(doc, from, from + selected.length, file)
    expect(ctx.documentTitle).toBe(title)
    expect(ctx.headingPath).toEqual(path)
  })

  it('bounds both sides at full lines and squeezes blank runs', () => {
    const line = 'x'.repeat(99)
    const long = Array.from({ length: 30 }, () => line).join('\n')
    const tail = tailContext(long)
    const head = headContext(long)
    expect(tail.length).toBeLessThanOrEqual(1400)
    expect(head.length).toBeLessThanOrEqual(1400)
    expect(tail.split('\n').every((l) => l === line)).toBe(true)
    expect(head.split('\n').every((l) => l === line)).toBe(true)
    expect(tailContext('a\n\n\n\n\nb  ')).toBe('a\n\nb')
  })
})

describe('AI commands on a selection', () => {
  it.each([
    ['ai-translate', 'translate', '翻译为中文'],
    ['ai-translate-en', 'translate', '翻译为 en'],
    ['ai-translate:ja', 'translate', '翻译为 ja'],
    ['ai-optimize', 'polish', '润色并优化表达'],
    ['ai-spellcheck', 'grammar', '检查错别字、语法和标点'],
    ['ai-make-chart', 'makeChart', '整理成适合 Mermaid 的图表'],
    ['ai-image', 'image', '根据内容生成配图方案或直接调用可用工具生成图片'],
  ])('%s → %s', (id, action, task) => {
    const command = parseAssistCommand(id)!
    expect(command.action).toBe(action)
    const directive = selectionDirective(command, { documentTitle: '文章', headingPath: ['文章', '二'], beforeText: '', afterText: '' })
    expect(directive.split('\n')).toEqual([
      '当前请求来自编辑器滑词菜单。',
      `请对用户选中的文本执行：${task}。`,
      '聊天界面中只展示用户选中的文本；不要要求用户再粘贴上下文。',
      '如果需要上下文，请使用可用的编辑器工具读取当前文档内容。',
      '不要默认引用、修改或续写历史交付物，除非用户明确要求。',
      '请在侧边栏中给出可直接用于编辑器的结果；如果需要替换原文，请明确标出建议替换文本。',
      '',
      '选区位置元信息：',
      '文档：文章',
      '当前位置：文章 > 二',
    ])
  })

  it.each(['ai-unknown', 'ai-translate:', 'ai-translate:zh;rm -rf', 'bold'])('%s is no AI command', (id) => {
    expect(parseAssistCommand(id)).toBeNull()
  })

  it('wraps alerts and builds the panel and article requests', () => {
    expect(alertBlock('tip', '内容')).toBe(':::tip\n内容\n:::\n')
    expect(alertBlock('note', '')).toBe(':::note\n在此输入提示内容\n:::\n')
    expect(typedRequest(' 改短 ', '')).toEqual({ requestText: '改短' })
    const withSelection = typedRequest('改短', '原文')
    expect(withSelection.requestText).toBe('请对以下选中文本执行：改短\n\n【选中文本】\n原文')
    expect(withSelection.systemDirective?.split('\n')).toHaveLength(3)
    expect(embeddedDirective('').split('\n')[1]).toBe('请处理本次选区或当前文章上下文。')
    expect(articleRequest('title', 'T')).toBe('请为当前文章推荐 10 个适合公众号/内容发布的标题，并给出简短理由。\n\n【当前文章】\nT')
    expect(articleRequest('image', '  ')).toBe('请帮我生成一张适合当前文章的配图。')
  })
})

describe('accepted answers', () => {
  it('keeps only the table of a table answer', () => {
    const answer = '下面是表格：\n\n| a | b |\n| --- | --- |\n\n| 1 | 2 |\n以上。\n| x |'
    expect(extractTable(answer)).toBe('| a | b |\n| --- | --- |\n| 1 | 2 |')
    expect(extractTable('没有表格')).toBe('没有表格')
  })

  it.each([
    ['a mermaid fence among prose', '说明\n```mermaid\ngraph LR\n  A[开始] --> B[结束]\n```\n尾巴', '```mermaid\ngraph LR\n  A["开始"] --> B["结束"]\n```'],
    ['a bare diagram after prose', '图如下\npie\n  "a" : 1', '```mermaid\npie\n  "a" : 1\n```'],
    ['curly quotes', '```\nflowchart TD\n  A[“x”]\n```', '```mermaid\nflowchart TD\n  A["x"]\n```'],
    ['a mindmap', '```mermaid\nmindmap\n  root((主题))\n    分支一\n      细节\n    分支"二"\n```', '```mermaid\nflowchart TD\n  N1["主题"]\n  N2["分支一"]\n  N1 --> N2\n  N3["细节"]\n  N2 --> N3\n  N4["分支\'二\'"]\n  N1 --> N4\n```'],
    ['no diagram at all', '抱歉', '```mermaid\nflowchart TD\n  A["选中的话"]\n```'],
  ])('chart: %s', (_name, answer, expected) => {
    expect(normalizeChart(answer, '选中的话')).toBe(expected)
  })

  it('titles the panel by action', () => {
    expect(panelTitle('convertSimple')).toBe('基础排版')
    expect(panelTitle('whatever')).toBe('AI 处理')
    expect(panelDescription('polish', '')).toBe('润色优化表达 · 默认模型')
    expect(acceptedText('polish', ' 原样 ', '')).toBe(' 原样 ')
  })
})

describe('selection toolbar placement', () => {
  const editor = { left: 100, top: 50, right: 700, bottom: 650 }
  const at = (left: number, top: number, right = left + 10) => ({ left, top, right, bottom: top + 20 })
  it.each([
    ['above the selection, centred', at(300, 300), at(400, 300), false, { left: 205, top: 210 }],
    ['below when too close to the top', at(300, 60), at(400, 60), false, { left: 205, top: 38 }],
    ['shifted inside the left edge', at(100, 300), at(100, 300), false, { left: 8, top: 210 }],
    ['shifted inside the right edge', at(690, 300), at(695, 300), false, { left: 600 - 8 - 100, top: 210 }],
    ['whole document: centred, 100 px down', at(0, -500), at(0, 2000), true, { left: 250, top: 100 }],
  ])('%s', (_name, first, last, whole, expected) => {
    expect(placeToolbar({ editor, first, last, wholeDocument: whole, toolbarWidth: 100 })).toEqual(expected)
  })

  it('hides when the selection is out of view, and tells plain clicks from drags', () => {
    expect(placeToolbar({ editor, first: null, last: null, wholeDocument: false, toolbarWidth: 100 })).toBeNull()
    const down = { x: 10, y: 10 }
    expect(isPlainClick(down, { x: 12, y: 12, button: 0, modifiers: false })).toBe(true)
    expect(isPlainClick(down, { x: 14, y: 10, button: 0, modifiers: false })).toBe(false)
    expect(isPlainClick(down, { x: 10, y: 10, button: 0, modifiers: true })).toBe(false)
    expect(isPlainClick(down, { x: 10, y: 10, button: 2, modifiers: false })).toBe(false)
  })
})

describe('quick command codes', () => {
  const themes = ['w020', 'default']
  it.each([
    [' ZP ', 'ai:layout:smart', { ok: true, code: 'zp' }],
    ['z-p', 'ai:layout:smart', { ok: false }],
    ['', 'ai:layout:smart', { ok: false }],
    ['ab', 'rm -rf', { ok: false }],
  ])('function code %j', (code, fn, expected) => {
    expect(checkFunctionCode(code, fn)).toEqual(expected)
  })
  it.each([
    ['w20', 'w020', { ok: true, code: 'w20' }],
    ['ZP', 'w020', { ok: false, message: CODE_TAKEN_BY_FUNCTION }],
    ['w-20', 'w020', { ok: false }],
    ['w21', 'nope', { ok: false }],
  ])('theme code %j', (code, theme, expected) => {
    expect(checkThemeCode(code, theme, themes, { zp: 'ai:layout:smart' })).toEqual(expected)
  })
})

describe('background creation tasks', () => {
  const task = (id: number, fields: Partial<BackgroundTask>): BackgroundTask => ({
    id, actionType: 'aiCreation', originalText: '', status: 'running', title: '', description: '', createdAt: id, startedAt: id,
    completedAt: null, result: '', error: '', partialResult: '', lastUpdated: id, ...fields,
  })
  it('lists creations newest first with their badge and previews', () => {
    const list = creationTaskList([task(1, { status: 'completed', result: '长'.repeat(90) }), task(2, { actionType: 'polish' }), task(3, { status: 'failed', error: '' })])
    expect(list.map((t) => t.id)).toEqual([3, 1])
    expect(creationBadge(list)).toBe('已完成')
    expect(creationBadge([task(4, {})])).toBe('进行中')
    expect(list.map(creationPreview)).toEqual(['创作失败', `${'长'.repeat(80)}…`])
    expect([task(5, {}), task(6, { status: 'completed' })].map(creationPreview)).toEqual(['正在创作中…', '创作已完成'])
    expect(creationFileName(new Date(2026, 0, 2, 3, 4))).toBe('AI创作-20260102-0304.md')
  })
})
