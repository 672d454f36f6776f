// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest'
import { setCoreDoor } from '../core'
import { RecordingCore } from '../testing/recordingCore'
import { localWorkspaceTools } from './workspaceTools'

const ctx = { source: 'ai-creation-agent' as const, model: 'm' }
const tool = (name: string) => localWorkspaceTools.find((t) => t.name === name)!

afterEach(() => setCoreDoor(null))

describe('shell and Python runs', () => {
  const answer = { exitCode: 0, stdout: '3\n', stderr: '', timedOut: false }
  it.each<[string, object, string, object]>([
    ['run_shell_command', { command: 'ls -la' }, 'workspace_run_shell', { command: 'ls -la' }],
    ['run_shell_command', { command: 'make', timeoutSeconds: 30, maxChars: 1000 }, 'workspace_run_shell', { command: 'make', timeoutSeconds: 30, maxChars: 1000 }],
    ['run_python_code', { code: 'print(1+2)' }, 'workspace_run_python', { code: 'print(1+2)' }],
    ['run_python_code', { code: 'print(1)', maxChars: 60000 }, 'workspace_run_python', { code: 'print(1)', maxChars: 60000 }],
  ])('%s %j', async (name, args, cmd, sent) => {
    const core = new RecordingCore({ [cmd]: () => answer })
    setCoreDoor(core)
    expect(await tool(name).execute(args, ctx)).toEqual({ ok: true, data: answer, displayText: JSON.stringify(answer, null, 2) })
    expect(core.calls).toEqual([{ cmd, args: sent }])
  })

  it('a command failure reaches the engine unchanged', async () => {
    setCoreDoor(new RecordingCore({ workspace_run_python: () => { throw new Error('未打开项目，请先选择工作目录') } }))
    await expect(tool('run_python_code').execute({ code: 'x' }, ctx)).rejects.toThrow('未打开项目，请先选择工作目录')
  })
})
