import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as renderer from '@antv/infographic'
import { setInfographicLoader, type InfographicLibrary } from '../../typesetting/extensions/infographicRenderer'
import { createInfographicSession, infographicPrompt, type InfographicDeps } from './infographicSession'

vi.spyOn(console, 'error').mockImplementation(() => {})
vi.spyOn(console, 'warn').mockImplementation(() => {})

const DSL = ['infographic list-row-simple-horizontal-arrow', 'data', '  title 三步', '  items', '    - label 计划', '    - label 执行'].join('\n')

// The real renderer draws; its PNG export needs a canvas the test DOM lacks.
class TestInfographic extends renderer.Infographic {
  override async toDataURL(options?: { type: 'png'; dpr?: number } | { type: 'svg' }): Promise<string> {
    if (options?.type !== 'png') return super.toDataURL(options)
    return `data:image/png;base64,${btoa('png')}`
  }
}

class CancelledError extends Error {
  readonly code = 'CREATION_CANCELLED'
  constructor() {
    super('CREATION_CANCELLED')
  }
}

function harness(answer: (options: Parameters<InfographicDeps['processText']>[1]) => Promise<string>) {
  const calls = { prompts: [] as string[], copied: [] as string[], uploaded: [] as File[], saved: [] as string[], toasts: [] as string[] }
  const deps: InfographicDeps = {
    processText: (prompt, options) => {
      calls.prompts.push(prompt)
      return answer(options)
    },
    copyText: async (text) => void calls.copied.push(text),
    copyPng: async () => false,
    save: async (_data, name) => (calls.saved.push(name), true),
    upload: async (file) => (calls.uploaded.push(file), `https://img.test/${file.name}`),
    toastError: (text) => void calls.toasts.push(text),
    now: () => 42,
  }
  const session = createInfographicSession(deps)
  const box = document.createElement('div')
  // The test DOM lays nothing out; the preview has the size the dialog gives it.
  box.getBoundingClientRect = () => ({ width: 800, height: 420, top: 0, left: 0, right: 800, bottom: 420, x: 0, y: 0, toJSON: () => ({}) })
  document.body.appendChild(box)
  session.attach(box)
  return { session, calls, box }
}

const until = async (check: () => boolean) => {
  while (!check()) await new Promise((r) => setTimeout(r, 5))
}

beforeEach(() => setInfographicLoader(async () => ({ ...renderer, Infographic: TestInfographic }) as unknown as InfographicLibrary))
afterEach(() => {
  setInfographicLoader(null)
  document.body.replaceChildren()
})

describe('generation', () => {
  it('streams the answer into the text, unwraps its fence, and renders it', async () => {
    const { session, box } = harness(async (options) => {
      options.onProgress('x', '```\ninfographic')
      return '好的：\n```plain\n' + DSL + '\ntheme dark\n```'
    })
    session.state.description = ' 三步法 '
    await session.generate()
    expect(session.state.text).toBe(DSL + '\ntheme dark')
    expect(session.state).toMatchObject({ template: 'list-row-simple-horizontal-arrow', theme: 'dark', palette: 'default', status: '信息图已生成', statusKind: 'success', generating: false })
    await until(() => box.querySelector('svg') !== null)
    // One label per item of the final answer, not of the partial one.
    await until(() => box.querySelectorAll('[data-element-type="item-label"]').length === 2)
    expect(box.querySelector('[data-element-type="title"]')).not.toBeNull()
  })

  it.each([
    ['an empty description is refused', '  ', async () => DSL, '请输入信息图需求描述', 0],
    ['a cancellation is silent', 'x', async () => Promise.reject(new CancelledError()), '', 1],
    ['a failure shows its message', 'x', async () => Promise.reject(new Error('额度不足')), '额度不足', 1],
    ['a failure without message', 'x', async () => Promise.reject(new Error('')), '信息图生成失败', 1],
  ])('%s', async (_name, description, answer, status, calls) => {
    const h = harness(answer)
    h.session.state.description = description
    h.session.state.text = 'kept'
    await h.session.generate()
    expect(h.session.state.status).toBe(status)
    expect(h.calls.prompts).toHaveLength(calls)
    expect(h.session.state.text).toBe('kept')
  })

  it('asks for the syntax only and ends with the request', () => {
    const prompt = infographicPrompt('咖啡')
    expect(prompt).toMatch(/不要使用代码块/)
    expect(prompt.endsWith('用户需求：咖啡')).toBe(true)
  })

  it('"停止" cancels the running call', async () => {
    const h = harness((options) => new Promise((_resolve, reject) => options.registerCancelHandler(() => reject(new CancelledError()))))
    h.session.state.description = 'x'
    const running = h.session.generate()
    await until(() => h.session.state.generating)
    h.session.stop()
    await running
    expect(h.session.state).toMatchObject({ generating: false, status: '' })
  })
})

describe('export', () => {
  it('uploads the PNG and copies its Markdown', async () => {
    const h = harness(async () => DSL)
    h.session.state.text = DSL
    await h.session.uploadAndCopy()
    expect(h.session.state.status).toBe('已上传并复制 Markdown 链接')
    expect(h.calls.uploaded.map((f) => [f.name, f.type])).toEqual([['infographic_42.png', 'image/png']])
    expect(h.calls.copied).toEqual(['![](https://img.test/infographic_42.png)'])
  })

  it.each([
    ['empty text', '', (s: ReturnType<typeof harness>['session']) => s.downloadPng(), '没有可导出的预览内容'],
    ['no picture support', DSL, (s: ReturnType<typeof harness>['session']) => s.copyImage(), '当前环境不支持将图片写入剪贴板'],
    ['copy of an empty DSL', ' ', (s: ReturnType<typeof harness>['session']) => s.copyDsl(), '没有可复制的 DSL'],
    ['SVG saved', DSL, (s: ReturnType<typeof harness>['session']) => s.downloadSvg(), 'SVG 已保存'],
  ])('%s', async (_name, text, act, status) => {
    const h = harness(async () => DSL)
    h.session.state.text = text
    await act(h.session)
    expect(h.session.state.status).toBe(status)
    expect(h.session.exporting()).toBe(false)
  })

  it('"清空" resets text, selections and zoom', async () => {
    const h = harness(async () => DSL)
    h.session.insertSample()
    h.session.setZoom(3.1)
    expect(h.session.state.zoom).toBe(3)
    h.session.setZoom(9)
    expect(h.session.state.zoom).toBe(4)
    expect(h.session.state.template).toBe('sequence-horizontal-zigzag-horizontal-icon-line')
    h.session.clear()
    expect(h.session.state).toMatchObject({ description: '', text: '', template: '', theme: 'default', palette: 'default', zoom: 1 })
  })
})
