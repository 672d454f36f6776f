// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest'
import { setCoreDoor } from '../core'
import { RecordingCore, type CommandRow } from '../testing/recordingCore'
import type { ToolDefinition } from '../toolTypes'
import { base64Size, browserTools, pageLine, screenshotFileName } from './browserTools'

afterEach(() => setCoreDoor(null))

const tool = (name: string): ToolDefinition => browserTools.find((t) => t.name === name)!
const ctx = { source: 'ai-creation-agent' as const, model: 'm' }
const state = { sessionId: 'b1', url: 'https://a.example/', title: '首页', viewport: { width: 1280, height: 900 }, consoleLogs: [] }

function coreWith(rows: Record<string, CommandRow>) {
  const core = new RecordingCore(rows)
  setCoreDoor(core)
  return core
}

describe('page tools', () => {
  it.each<[string, object, object, string]>([
    ['browser_navigate', { sessionId: 'b1', url: 'https://a.example/' }, { sessionId: 'b1', url: 'https://a.example/', guarded: true }, '浏览器 [b1] 已打开：首页 - https://a.example/'],
    ['browser_navigate', { sessionId: 'b1', url: 'u', waitUntil: 'load' }, { sessionId: 'b1', url: 'u', waitUntil: 'load', guarded: true }, '浏览器 [b1] 已打开：首页 - https://a.example/'],
    ['browser_navigate', { sessionId: 'b1', url: 'u', guarded: false }, { sessionId: 'b1', url: 'u', guarded: true }, '浏览器 [b1] 已打开：首页 - https://a.example/'],
    ['browser_click', { sessionId: 'b1', refId: 'e3', exact: true }, { sessionId: 'b1', refId: 'e3', exact: true }, '浏览器 [b1] 已点击：首页 - https://a.example/'],
    ['browser_type', { sessionId: 'b1', selector: '#q', text: '你好', clear: false }, { sessionId: 'b1', selector: '#q', text: '你好', clear: false }, '浏览器 [b1] 已输入文本：首页 - https://a.example/'],
    ['browser_press', { sessionId: 'b1', key: 'Enter' }, { sessionId: 'b1', key: 'Enter' }, '浏览器 [b1] 已按下 Enter：首页 - https://a.example/'],
    ['browser_scroll', { sessionId: 'b1', deltaY: -300 }, { sessionId: 'b1', deltaY: -300 }, '浏览器 [b1] 已滚动：首页 - https://a.example/'],
  ])('%s sends %j', async (name, args, sent, text) => {
    const core = coreWith({ [name]: () => state })
    expect(await tool(name).execute(args, ctx)).toEqual({ ok: true, data: state, displayText: text })
    expect(core.calls).toEqual([{ cmd: name, args: sent }])
  })

  it('creating a session: defaults, a generated id, trimmed texts', async () => {
    const core = coreWith({ browser_create_session: (a) => ({ ...state, sessionId: a.sessionId, title: '', url: '' }) })
    const r = await tool('browser_create_session').execute({ url: '  ', userAgent: ' UA ' }, ctx)
    const sent = core.calls[0]!.args
    expect(sent).toEqual({ sessionId: expect.stringMatching(/^browser_\d+_[0-9a-z]{6}$/), url: null, headless: false, width: 1280, height: 900, userAgent: 'UA', waitUntil: 'domcontentloaded', guarded: true })
    expect(r.displayText).toBe(`浏览器会话 [${sent.sessionId}] 已创建：${sent.sessionId}`)
    await tool('browser_create_session').execute({ sessionId: ' mine ', url: ' https://x ', headless: true, width: 800, height: 600, waitUntil: 'load' }, ctx)
    expect(core.calls[1]!.args).toEqual({ sessionId: 'mine', url: 'https://x', headless: true, width: 800, height: 600, userAgent: null, waitUntil: 'load', guarded: true })
    await tool('browser_create_session').execute({ url: 'file:///etc/passwd', guarded: false }, ctx)
    expect(core.calls[2]!.args).toMatchObject({ url: 'file:///etc/passwd', guarded: true })
  })

  it("the core's refusal of a local address reaches the model as the tool's error", async () => {
    const refusals: Record<string, string> = { 'file:///home/w/.ssh/id_ed25519': '仅支持 http/https URL', 'http://127.0.0.1:8080/': '出于安全考虑，browser_navigate 不允许读取本机或内网地址' }
    const core = coreWith({ browser_navigate: (a) => { throw new Error(a.guarded === true ? refusals[a.url] : 'not guarded') } })
    for (const [url, error] of Object.entries(refusals)) expect(await tool('browser_navigate').execute({ sessionId: 'b1', url }, ctx)).toEqual({ ok: false, error })
    expect(core.commands()).toEqual(['browser_navigate', 'browser_navigate'])
  })

  it('a snapshot of 150 elements lists 40 in the text and keeps all in the data', async () => {
    const elements = Array.from({ length: 150 }, (_, i) => ({ ref: `e${i}`, tag: i % 2 ? 'a' : 'button', text: i % 3 ? `项${i}` : '', href: i % 2 ? `/p${i}` : '', role: 'button' }))
    const core = coreWith({ browser_snapshot: () => ({ ...state, bodyText: '正文', elements }) })
    const r = await tool('browser_snapshot').execute({ sessionId: 'b1', maxChars: 5000 }, ctx)
    expect(core.calls[0]).toEqual({ cmd: 'browser_snapshot', args: { sessionId: 'b1', maxChars: 5000 } })
    const lines = r.displayText!.split('\n')
    expect(lines.slice(0, 5)).toEqual(['浏览器 [b1] 页面快照：首页 - https://a.example/', '可交互元素 150 个', 'e0: <button> button', 'e1: <a> 项1', 'e2: <button> 项2'])
    expect(lines.at(-1)).toBe('e39: <a> /p39')
    expect(lines).toHaveLength(42)
    expect((r.data as { elements: unknown[] }).elements).toHaveLength(150)
  })

  it('closing, a command failure, and the desktop guard', async () => {
    const core = coreWith({ browser_close_session: () => null, browser_click: () => { throw new Error('未找到元素') } })
    expect(await tool('browser_close_session').execute({ sessionId: 'b1' }, ctx)).toEqual({ ok: true, data: { sessionId: 'b1' }, displayText: '浏览器会话 [b1] 已关闭' })
    expect(await tool('browser_click').execute({ sessionId: 'b1', text: '登录' }, ctx)).toEqual({ ok: false, error: '未找到元素' })
    expect(core.commands()).toEqual(['browser_close_session', 'browser_click'])
    const outside = new RecordingCore({}, false)
    setCoreDoor(outside)
    for (const t of browserTools) expect(await t.execute({ sessionId: 'b1', url: 'u', text: 't', key: 'k' }, ctx)).toEqual({ ok: false, error: '当前环境不是桌面运行时，无法使用浏览器自动化工具。' })
    expect(outside.calls).toEqual([])
  })
})

describe('browser_screenshot', () => {
  const shot = { ...state, title: 'A/B: C', mimeType: 'image/jpeg', base64: 'QUJDRA==' }

  it('saves the picture into the project and keeps the data out of the result unless asked', async () => {
    const core = coreWith({
      browser_screenshot: () => shot,
      workspace_save_attachment_data: ({ fileName }) => ({ absolutePath: `/p/attachments/${fileName}`, path: `attachments/${fileName}`, bytesWritten: 4 }),
    })
    const r = await tool('browser_screenshot').execute({ sessionId: 'b1', fullPage: true }, ctx)
    const saved = core.calls[1]!.args
    expect(core.calls[0]).toEqual({ cmd: 'browser_screenshot', args: { sessionId: 'b1', fullPage: true } })
    expect(saved).toEqual({ base64: 'QUJDRA==', fileName: expect.stringMatching(/^A-B-C-\d+\.png$/) })
    const { base64: _, ...page } = shot
    expect(r).toEqual({
      ok: true,
      data: {
        ...page,
        base64Length: 8,
        screenshotFile: {
          name: saved.fileName, size: 4, type: 'image/jpeg', content: `[浏览器截图：${saved.fileName}]`, dataUrl: 'data:image/jpeg;base64,QUJDRA==',
          mediaKind: 'image', filePath: `/p/attachments/${saved.fileName}`, workspacePath: `attachments/${saved.fileName}`,
        },
      },
      displayText: `浏览器 [b1] 已截图并保存：attachments/${saved.fileName}`,
    })
  })

  it('without a project the file stays in the result; includeBase64 keeps the data; no data means no file', async () => {
    const core = coreWith({ browser_screenshot: () => shot, workspace_save_attachment_data: () => { throw new Error('未打开项目，请先选择工作目录') } })
    const r = await tool('browser_screenshot').execute({ sessionId: 'b1', includeBase64: true }, ctx)
    const data = r.data as Record<string, any>
    expect(r.displayText).toBe('浏览器 [b1] 已截图：A/B: C - https://a.example/')
    expect([data.base64, data.screenshotFile.size, data.screenshotFile.filePath]).toEqual(['QUJDRA==', 4, undefined])
    core.setRow('browser_screenshot', () => ({ ...state, base64: '  ' }))
    const none = await tool('browser_screenshot').execute({ sessionId: 'b1', includeBase64: true }, ctx)
    expect(none.data).toEqual({ ...state, base64Length: 0 })
    expect(core.commands()).toEqual(['browser_screenshot', 'workspace_save_attachment_data', 'browser_screenshot'])
  })

  it.each<[Record<string, unknown>, string, string]>([
    [{ title: '  ', url: 'HTTPS://Example.com/a?b=1&c=#x' }, 's', 'Example.com-a-b-1-c-x-'],
    [{ title: 'it\'s   @me ~ {ok}!' }, 's', 'it-s-me-ok-'],
    [{}, 'browser_1', 'browser_1-'],
    [{ title: '////' }, 's', 'browser-screenshot-'],
    [{ title: 'x'.repeat(100) }, 's', `${'x'.repeat(72)}-`],
  ])('file name of %j', (page, id, start) => {
    expect(screenshotFileName(page, id, 42)).toBe(`${start}42.png`)
  })

  it.each([['QUJDRA==', 4], ['QUJDREU=', 5], ['QUJDREVG', 6]])('size of %s is %i', (data, size) => expect(base64Size(data as string)).toBe(size))

  it.each<[Record<string, unknown>, string]>([
    [{ title: ' T ', url: ' U ' }, ' T  -  U '],
    [{ title: 'T', url: ' ' }, 'T'],
    [{ url: 'U' }, 'U'],
    [{}, 'sid'],
  ])('state line of %j', (page, line) => expect(pageLine(page, 'sid')).toBe(line))
})
