// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest'
import { setCoreDoor } from '../core'
import { RecordingCore, type CommandRow } from '../testing/recordingCore'
import type { ToolExecutionContext } from '../toolTypes'
import { TERMINAL_MAX_OUTPUT_CHARS, terminalCloseTool, terminalExecuteTool, terminalSendInputTool } from './terminalTools'

afterEach(() => setCoreDoor(null))

const ctx = (signal?: AbortSignal): ToolExecutionContext => ({ source: 'ai-creation-agent', model: 'm', signal })

/** A core whose terminal answers each written line with the given output, split in two events. */
function terminalCore(reply: (line: string) => string, rows: Record<string, CommandRow> = {}, alive = () => true) {
  const core: RecordingCore = new RecordingCore({
    terminal_create: () => null,
    terminal_write: ({ sessionId, data }) => {
      if (!alive()) throw new Error('终端会话不存在')
      const out = reply(data)
      if (out) {
        queueMicrotask(() => core.emit('terminal-output', { sessionId: 'someone-else', data: 'noise' }))
        queueMicrotask(() => core.emit('terminal-output', { sessionId, data: out.slice(0, 3) }))
        queueMicrotask(() => core.emit('terminal-output', { sessionId, data: out.slice(3) }))
      }
      return null
    },
    terminal_kill: () => null,
    ...rows,
  })
  setCoreDoor(core)
  return core
}

describe('terminal_execute', () => {
  it('creates a session, writes the command, collects only its own output and stops listening', async () => {
    const core = terminalCore((line) => `$ ${line}hello\n`)
    const r = await terminalExecuteTool.execute({ command: ' echo hello ', cwd: ' /tmp ' }, ctx())
    const id = (r.data as { sessionId: string }).sessionId
    expect(id).toMatch(/^agent_\d+_[0-9a-z]{6}$/)
    expect(core.calls).toEqual([
      { cmd: 'terminal_create', args: { sessionId: id, cwd: '/tmp', cols: 120, rows: 40 } },
      { cmd: 'terminal_write', args: { sessionId: id, data: 'echo hello\n' } },
    ])
    expect(r).toEqual({ ok: true, data: { sessionId: id, output: '$ echo hello\nhello\n', truncated: false }, displayText: `终端 [${id}]:\n$ echo hello\nhello\n` })
    expect(core.listenerCount('terminal-output')).toBe(0)
  })

  it('reuses a given session, and recreates it under the same id when it is gone', async () => {
    let alive = false
    const core = terminalCore((line) => `ran ${line}`, { terminal_create: () => void (alive = true) }, () => alive)
    const r = await terminalExecuteTool.execute({ command: 'ls', sessionId: ' dev ' }, ctx())
    expect(core.commands()).toEqual(['terminal_write', 'terminal_create', 'terminal_write'])
    expect(core.calls[1]!.args).toEqual({ sessionId: 'dev', cwd: null, cols: 120, rows: 40 })
    expect(r.data).toEqual({ sessionId: 'dev', output: 'ran ls\n', truncated: false })
  })

  it('keeps the last 8000 characters of a long output', async () => {
    const long = 'a'.repeat(100) + 'b'.repeat(TERMINAL_MAX_OUTPUT_CHARS)
    terminalCore(() => long)
    const r = await terminalExecuteTool.execute({ command: 'cat big' }, ctx())
    expect(r.data).toMatchObject({ output: 'b'.repeat(TERMINAL_MAX_OUTPUT_CHARS), truncated: true })
  })

  it('a silent command waits the whole time-out and answers an empty output', async () => {
    terminalCore(() => '')
    const started = Date.now()
    const r = await terminalExecuteTool.execute({ command: 'true', timeoutSeconds: 1 }, ctx())
    expect(Date.now() - started).toBeGreaterThanOrEqual(1000)
    expect(r.data).toMatchObject({ output: '', truncated: false })
  })

  it('the run being cancelled ends the wait; the listener goes', async () => {
    const core = terminalCore(() => '')
    const ac = new AbortController()
    const pending = terminalExecuteTool.execute({ command: 'sleep 100' }, ctx(ac.signal))
    await expect.poll(() => core.commands()).toContain('terminal_write')
    ac.abort()
    expect(await pending).toEqual({ ok: false, error: '终端等待被取消' })
    expect(core.listenerCount('terminal-output')).toBe(0)
  })

  it('failures: a blank command, a new session that cannot start, outside the desktop shell', async () => {
    const core = terminalCore(() => '', { terminal_create: () => { throw new Error('创建终端失败') } })
    expect(await terminalExecuteTool.execute({ command: '  ' }, ctx())).toEqual({ ok: false, error: '终端命令不能为空' })
    expect(await terminalExecuteTool.execute({ command: 'ls' }, ctx())).toEqual({ ok: false, error: '创建终端失败' })
    expect(core.commands()).toEqual(['terminal_create'])
    expect(core.listenerCount('terminal-output')).toBe(0)
    const outside = new RecordingCore({}, false)
    setCoreDoor(outside)
    expect(await terminalExecuteTool.execute({ command: 'ls' }, ctx())).toEqual({ ok: false, error: '当前环境不是桌面运行时，无法使用终端工具。' })
    expect(outside.calls).toEqual([])
  })
})

describe('terminal input and closing', () => {
  it.each<[string, typeof terminalSendInputTool, object, object | null, object]>([
    ['input', terminalSendInputTool, { sessionId: ' s1 ', data: '\u0003' }, { cmd: 'terminal_write', args: { sessionId: 's1', data: '\u0003' } }, { ok: true, data: { sessionId: 's1' }, displayText: '已向终端 [s1] 发送输入' }],
    ['close', terminalCloseTool, { sessionId: 's1' }, { cmd: 'terminal_kill', args: { sessionId: 's1' } }, { ok: true, data: { sessionId: 's1' }, displayText: '已关闭终端 [s1]' }],
    ['input to a blank id', terminalSendInputTool, { sessionId: ' ', data: 'y' }, null, { ok: false, error: '终端会话 ID 不能为空' }],
    ['close of a blank id', terminalCloseTool, { sessionId: '' }, null, { ok: false, error: '终端会话 ID 不能为空' }],
  ])('%s', async (_, tool, args, call, result) => {
    const core = terminalCore(() => '')
    expect(await tool.execute(args, ctx())).toEqual(result)
    expect(core.calls).toEqual(call ? [call] : [])
  })

  it('a command failure is answered as the result', async () => {
    terminalCore(() => '', { terminal_kill: () => { throw new Error('终端会话不存在') } })
    expect(await terminalCloseTool.execute({ sessionId: 'x' }, ctx())).toEqual({ ok: false, error: '终端会话不存在' })
  })
})
