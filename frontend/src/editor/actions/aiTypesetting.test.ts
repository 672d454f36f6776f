import { EditorView } from '@codemirror/view'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { toasts } from '../../shell/toast'
import { installFakeShell } from '../../shell/testShell'
import { useEditorStore } from '../stores/editor'
import { editorAi, layoutFileName, provideEditorTextProcessor, streamingPercent, typesetting, type EditorTextProcessor, type LayoutKind } from './aiTypesetting'
import { runAction } from './runner'

describe('progress and names', () => {
  it.each<[number, number, number]>([
    // [received, input length, percent]: the expected length is max(800, 1.2 × input + 400)
    [0, 0, 5],
    [400, 0, 47],
    [800, 1000, 47],
    [1600, 1000, 90],
    [100000, 10, 90],
  ])('%i characters received of an input of %i: %i %', (received, input, percent) => {
    expect(streamingPercent(received, input)).toBe(percent)
  })

  it.each<[string, LayoutKind, string]>([
    ['春游', 'convertSmart', '春游-智能排版-20260305-090704'],
    ['  ', 'convertSimple', '未命名文档-基础排版-20260305-090704'],
    ['周报', 'convertMinimal', '周报-极简排版-20260305-090704'],
  ])('%j, %s', (base, kind, name) => {
    expect(layoutFileName(base, kind, new Date(2026, 2, 5, 9, 7, 4))).toBe(name)
  })
})

describe('the palette runs the provided processor', () => {
  let view: EditorView
  const calls: Array<[LayoutKind, string]> = []
  let answer: (kind: LayoutKind) => Promise<string>
  const processor = Object.fromEntries(
    (['convertSmart', 'convertSimple', 'convertMinimal'] as LayoutKind[]).map((kind) => [kind, (text: string) => (calls.push([kind, text]), answer(kind))]),
  ) as EditorTextProcessor

  beforeAll(() => {
    Range.prototype.getClientRects = () => [] as unknown as DOMRectList
    Range.prototype.getBoundingClientRect = () => new DOMRect()
    setActivePinia(createPinia())
    installFakeShell()
    view = new EditorView({ parent: document.body, doc: '' })
    useEditorStore().setEditorView(view)
  })
  beforeEach(() => {
    calls.length = 0
    toasts.splice(0)
    provideEditorTextProcessor(processor)
  })
  afterEach(() => provideEditorTextProcessor(null))

  const setText = (text: string) => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } })
  const ended = () => vi.waitFor(() => expect(typesetting.active).toBe(false))

  it('a blank document is not sent', () => {
    setText('  \n ')
    expect(runAction('ai:layout:simple')).toBe(true)
    expect(calls).toEqual([])
  })

  it.each<[string, () => Promise<string>, string[]]>([
    ['a failure is shown and the overlay closes', () => Promise.reject(new Error('模型 x 未启用或未配置')), ['已开始 AI 排版，请稍候…', '模型 x 未启用或未配置']],
    ['a failure without a message', () => Promise.reject(new Error('')), ['已开始 AI 排版，请稍候…', 'AI 排版失败']],
    ['an empty answer saves nothing', () => Promise.resolve('  \n'), ['已开始 AI 排版，请稍候…']],
  ])('%s', async (_name, reply, messages) => {
    answer = reply
    setText('# 标题\n\n正文')
    expect(runAction('ai:layout:minimal')).toBe(true)
    expect(typesetting.active).toBe(true)
    await ended()
    expect(calls).toEqual([['convertMinimal', '# 标题\n\n正文']])
    expect(toasts.map((t) => t.text)).toEqual(messages)
    expect(view.state.doc.toString()).toBe('# 标题\n\n正文')
  })

  it('one run at a time', async () => {
    let finish!: (text: string) => void
    answer = () => new Promise((r) => (finish = r))
    setText('正文')
    runAction('ai:layout:smart')
    runAction('ai:layout:smart')
    expect(calls).toHaveLength(1)
    finish('')
    await ended()
    expect(editorAi.processor).toBe(processor)
  })
})
