import { history, undo } from '@codemirror/commands'
import { EditorSelection, EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { toasts } from '../../shell/toast'
import { installFakeShell } from '../../shell/testShell'
import { provideEditorTextProcessor, type EditorTextProcessor, type LayoutCallOptions } from '../../editor/actions/aiTypesetting'
import { documentLoad } from '../../editor/codemirror/editorSetup'
import { useUIStore } from '../../editor/stores/ui'
import { AGENT_REQUEST_EVENT, type AgentRequestDetail } from '../../editor/actions/agentBridge'
import { BackgroundTaskManager, backgroundTasks, TASK_KEEP_MS } from './backgroundTasks'
import { acceptOutput, closeOutputPanel, openOutputPanel, outputPanel, retryOutput, runInBackground } from './outputPanel'
import { toolArguments, toolStateLabel } from './outputRules'
import { runSelectionCommand, selectionAssistsExtension } from './selectionAssists'
import { applyTitle, mergeTitles, parseTitles } from './titleParsing'

type Reply = { resolve: (text: string) => void; reject: (e: Error) => void; options: LayoutCallOptions; text: string }

describe('AI actions on a selection in an editor', () => {
  let view: EditorView
  const replies: Reply[] = []
  const pending = (text: string, options: LayoutCallOptions = {}) =>
    new Promise<string>((resolve, reject) => replies.push({ resolve, reject, options, text }))
  const processor = { convertSmart: pending, convertSimple: pending, convertMinimal: pending, makeTable: pending, polish: pending } as unknown as EditorTextProcessor

  beforeAll(() => {
    Range.prototype.getClientRects = () => [] as unknown as DOMRectList
    Range.prototype.getBoundingClientRect = () => new DOMRect()
    setActivePinia(createPinia())
    installFakeShell()
  })
  beforeEach(() => {
    replies.length = 0
    toasts.splice(0)
    provideEditorTextProcessor(processor)
    view?.destroy()
    view = new EditorView({ parent: document.body, state: EditorState.create({ doc: '', extensions: [history(), selectionAssistsExtension] }) })
  })
  afterEach(() => {
    closeOutputPanel()
    provideEditorTextProcessor(null)
  })

  const select = (doc: string, part: string) => {
    const from = doc.indexOf(part)
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: doc }, annotations: documentLoad.of(true) })
    view.dispatch({ selection: EditorSelection.range(from, from + part.length) })
  }
  const text = () => view.state.doc.toString()

  it('sends a non-layout action to the agent panel with the selection and its place', async () => {
    const heard: AgentRequestDetail[] = []
    const listener = (e: Event) => heard.push((e as CustomEvent<AgentRequestDetail>).detail)
    window.addEventListener(AGENT_REQUEST_EVENT, listener)
    select('# 游记\n\n## 第一天\n  我们出发了。  \n', '  我们出发了。  ')
    expect(runSelectionCommand('ai-polish', view)).toBe(true)
    await vi.waitFor(() => expect(heard).toHaveLength(1))
    window.removeEventListener(AGENT_REQUEST_EVENT, listener)
    expect(heard[0]!.requestText).toBe('我们出发了。')
    expect(heard[0]!.systemDirective).toContain('请对用户选中的文本执行：润色并优化表达。')
    expect(heard[0]!.systemDirective).toContain('当前位置：游记 > 第一天')
    const ui = useUIStore()
    expect([ui.isOpenRightSlider, ui.rightSliderContent]).toEqual([true, 'agent'])
    expect(replies).toHaveLength(0)
  })

  it('asks for a selection first', () => {
    select('正文', '')
    expect(runSelectionCommand('ai-polish', view)).toBe(false)
    expect(toasts.map((t) => t.text)).toEqual(['请先选择文本'])
  })

  it('accept replaces the selection with the table only; one undo brings the original back', async () => {
    select('前文\n甲 1，乙 2\n后文', '甲 1，乙 2')
    expect(openOutputPanel(view, 'makeTable')).toBe(true)
    expect(replies[0]!.text).toBe('甲 1，乙 2')
    expect(replies[0]!.options.selectionContext).toMatchObject({ beforeText: '前文', afterText: '后文' })
    replies[0]!.options.onProgress?.('好', '好的：\n| 名 | 数 |')
    replies[0]!.resolve('好的：\n| 名 | 数 |\n| --- | --- |\n| 甲 | 1 |\n说明文字')
    await vi.waitFor(() => expect(outputPanel.processing).toBe(false))
    expect(await acceptOutput(view)).toBe(true)
    expect(text()).toBe('前文\n| 名 | 数 |\n| --- | --- |\n| 甲 | 1 |\n后文')
    expect(outputPanel.open).toBe(false)
    undo(view)
    expect(text()).toBe('前文\n甲 1，乙 2\n后文')
    const { from, to } = view.state.selection.main
    expect(view.state.sliceDoc(from, to)).toBe('甲 1，乙 2')
  })

  it.each<[string, () => void, string | null, string]>([
    ['an edit before the selection moves it along', () => view.dispatch({ changes: { from: 0, insert: '新' } }), null, '新前 [答] 后'],
    ['an edit inside the selection keeps the answer out', () => view.dispatch({ changes: { from: 3, insert: '改' } }), '原选中内容已被修改，AI 结果未写入', '前 选改中 后'],
    ['another document keeps the answer out', () => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: '别的文档' }, annotations: documentLoad.of(true) }), '已切换到其他文档，AI 结果未写入', '别的文档'],
  ])('%s', async (_name, change, warning, after) => {
    select('前 选中 后', '选中')
    openOutputPanel(view, 'polish')
    change()
    replies[0]!.resolve('[答]')
    await vi.waitFor(() => expect(outputPanel.processing).toBe(false))
    expect(await acceptOutput(view)).toBe(warning === null)
    expect(text()).toBe(after)
    expect(toasts.map((t) => t.text)).toEqual(warning ? [warning] : [])
  })

  it('an answer of a closed or retried run is dropped; a failure shows in the panel', async () => {
    select('前 选中 后', '选中')
    openOutputPanel(view, 'polish')
    retryOutput()
    replies[0]!.resolve('旧答案')
    replies[1]!.reject(new Error(''))
    await vi.waitFor(() => expect(outputPanel.processing).toBe(false))
    expect([outputPanel.output, outputPanel.error]).toEqual(['', 'AI 处理失败'])
    expect(await acceptOutput(view)).toBe(false)
    closeOutputPanel()
    expect(text()).toBe('前 选中 后')
  })

  it('lists the tools the action calls with their state and arguments', async () => {
    select('前 选中 后', '选中')
    openOutputPanel(view, 'polish')
    const call = (state: string) => replies[0]!.options.onToolInvocation?.({ id: 's1', name: 'search_web', state, input: { query: '选中' } }, 'explain')
    const shown = () => outputPanel.tools.map((t) => [t.name, toolStateLabel(t.state), toolArguments(t.input)])
    call('input-streaming')
    expect(shown()).toEqual([['search_web', '准备中', '{\n  "query": "选中"\n}']])
    call('input-available')
    call('output-available')
    expect(shown()).toEqual([['search_web', '已完成', '{\n  "query": "选中"\n}']])
    replies[0]!.options.onToolInvocation?.({ id: 's2', name: 'search_web', state: 'output-error', input: '' }, 'explain')
    expect(shown().map((r) => r[1])).toEqual(['已完成', '失败'])
    retryOutput()
    expect(outputPanel.tools).toEqual([])
    // The first run's calls no longer reach the panel.
    call('input-available')
    expect(outputPanel.tools).toEqual([])
  })

  it('runs on in the background after the panel closes', async () => {
    select('前 选中 后', '选中')
    openOutputPanel(view, 'convertSmart')
    replies[0]!.options.onModelChange?.('deepseek-v4-flash')
    replies[0]!.options.onProgress?.('半', '半')
    runInBackground()
    expect(outputPanel.open).toBe(false)
    const task = backgroundTasks.tasks[backgroundTasks.tasks.length - 1]!
    expect(task).toMatchObject({ title: '智能排版当前内容', description: '智能排版当前内容 · deepseek-v4-flash', status: 'running', partialResult: '半' })
    replies[0]!.options.onProgress?.('成', '半成')
    replies[0]!.resolve('半成品')
    await vi.waitFor(() => expect(task.status).toBe('completed'))
    expect(task.result).toBe('半成品')
    expect(outputPanel.output).toBe('')
    expect(text()).toBe('前 选中 后')
  })
})

describe('background tasks', () => {
  it('tells listeners and drops finished tasks after a day', () => {
    let now = 1_000
    const manager = new BackgroundTaskManager(() => now)
    const events: string[] = []
    manager.on((event, task) => events.push(`${event}:${task.id}`))
    const a = manager.create({ actionType: 'polish', originalText: 'x', title: 't', description: 'd' })
    const b = manager.create({ actionType: 'polish', originalText: 'y', title: 't', description: 'd' })
    manager.update(a.id, '部分')
    manager.complete(a.id, '全部')
    manager.fail(a.id, '晚到的失败')
    manager.fail(b.id, '出错')
    now += TASK_KEEP_MS + 1
    const c = manager.create({ actionType: 'polish', originalText: 'z', title: 't', description: 'd' })
    manager.sweep()
    expect(manager.tasks.map((t) => t.id)).toEqual([c.id])
    expect(events).toEqual(['taskCreated:1', 'taskCreated:2', 'taskUpdated:1', 'taskCompleted:1', 'taskFailed:2', 'taskCreated:3', 'taskRemoved:1', 'taskRemoved:2'])
  })
})

describe('title recommendations', () => {
  const answer = [
    '# 为您生成的标题', '', '## 推荐标题', '1. ⭐️ (9.2分)', '### 「春天去哪儿：五条小众路线」', '2. (7分)', '### 3. 周末的十公里',
    '', '## 标题技巧与点击率分析', '1. 标题一：- **悬念**引发好奇', '2. 点出距离', '## 敏感内容提醒', '',
  ].join('\n')

  it('reads level-3 titles with their score, stars and reason', () => {
    expect(parseTitles(answer)).toEqual([
      { title: '春天去哪儿：五条小众路线', score: 9.2, stars: 5, reason: '悬念引发好奇' },
      { title: '周末的十公里', score: 7, stars: 3, reason: '点出距离' },
    ])
  })

  it('holds back a heading still being written', () => {
    expect(parseTitles('1. (8分)\n### 写到一半').map((t) => t.title)).toEqual([])
    expect(parseTitles('1. (8分)\n### 写完了\n').map((t) => t.title)).toEqual(['写完了'])
  })

  it('falls back to the listed lines of a title section', () => {
    const listed = ['前言 1. 不算', '## 候选标题', '1. 春日出游指南（推荐指数 ★★★★）', '2. 9分', '- 夏天(未闭合', '- 春日出游指南', '* Spring walks', '## 其他', '3. 别的小节标题'].join('\n')
    expect(parseTitles(listed).map((t) => t.title)).toEqual(['春日出游指南', 'Spring walks'])
  })

  it('merges without repeats and applies a title', () => {
    const one = { title: 'A 标题', stars: 1, reason: '' }
    const two = { title: 'B 标题', stars: 4, score: 8, reason: '好' }
    expect(mergeTitles([one], [{ ...one, stars: 5 }, two]).map((t) => [t.title, t.stars])).toEqual([['A 标题', 5], ['B 标题', 4]])
    expect(applyTitle('# 旧\n正文', '新')).toBe('# 新\n正文')
    expect(applyTitle('正文', '新')).toBe('# 新\n\n正文')
  })
})
