// Interactive terminals for the agent: a command runs in a session of the native core that
// stays open for later input, and the tool waits until the output settles.

import { coreInvoke, coreListen } from '../core'
import { builtinConfirmation } from '../catalog'
import type { ToolDefinition, ToolExecutionContext } from '../toolTypes'
import { clampInt, desktopOnly, trimmed } from './toolKit'

export const TERMINAL_MAX_OUTPUT_CHARS = 8000
const OUTSIDE = '当前环境不是桌面运行时，无法使用终端工具。'

/** How often the output is checked, and how long it must stay unchanged to end a wait. */
export const terminalWait = { pollMs: 100, quietMs: 500 }

const randomTail = () => Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join('')

/** Resolves when the output has stayed non-empty and unchanged for the quiet time, or at the deadline. */
function waitForOutput(length: () => number, timeoutMs: number, signal: AbortSignal | undefined): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const deadline = Date.now() + timeoutMs
    let last = length()
    let stillSince = Date.now()
    let timer: ReturnType<typeof setTimeout> | undefined
    const finish = (error?: Error) => {
      clearTimeout(timer)
      signal?.removeEventListener('abort', onAbort)
      if (error) reject(error)
      else resolve()
    }
    const onAbort = () => finish(new Error('终端等待被取消'))
    if (signal?.aborted) return onAbort()
    signal?.addEventListener('abort', onAbort, { once: true })
    const tick = () => {
      const now = Date.now()
      const n = length()
      if (n !== last) {
        last = n
        stillSince = now
      } else if (n > 0 && now - stillSince >= terminalWait.quietMs) {
        return finish()
      }
      if (now >= deadline) return finish()
      timer = setTimeout(tick, terminalWait.pollMs)
    }
    timer = setTimeout(tick, terminalWait.pollMs)
  })
}

async function createSession(sessionId: string, cwd: string | null): Promise<void> {
  await coreInvoke('terminal_create', { sessionId, cwd, cols: 120, rows: 40 })
}

export const terminalExecuteTool: ToolDefinition = {
  name: 'terminal_execute',
  description: [
    '在独立终端会话中执行命令并返回输出。',
    '与 run_shell_command 不同，terminal 支持持续会话、交互式输入、开发服务器和实时日志。',
    '单次短命令优先使用 run_shell_command；需要持续会话或交互式操作时使用本工具。',
  ].join(' '),
  scopes: ['agent'],
  inputSchema: {
    type: 'object',
    properties: {
      command: { type: 'string', description: '要执行的命令' },
      cwd: { type: 'string', description: '新会话的工作目录' },
      sessionId: { type: 'string', description: '复用已有终端会话的 ID' },
      timeoutSeconds: { type: 'number', minimum: 1, maximum: 60, description: '最长等待输出的秒数，默认 30' },
    },
    required: ['command'],
    additionalProperties: false,
  },
  ...builtinConfirmation('terminal_execute'),
  execute: (args: { command: string; cwd?: string; sessionId?: string; timeoutSeconds?: number }, context?: ToolExecutionContext) =>
    desktopOnly(OUTSIDE, async () => {
      const command = trimmed(args.command)
      if (!command) return { ok: false, error: '终端命令不能为空' }
      const given = trimmed(args.sessionId)
      const sessionId = given || `agent_${Date.now()}_${randomTail()}`
      const cwd = trimmed(args.cwd) || null
      let buffer = ''
      // Subscribed before the command starts, so no early output is lost.
      const unlisten = await coreListen<{ sessionId?: unknown; data?: unknown }>('terminal-output', (e) => {
        if (e.payload?.sessionId === sessionId && typeof e.payload.data === 'string') buffer += e.payload.data
      })
      try {
        if (!given) await createSession(sessionId, cwd)
        const line = { sessionId, data: `${command}\n` }
        try {
          await coreInvoke('terminal_write', line)
        } catch (error) {
          if (!given) throw error
          // The session of that id is gone: start it again under the same id.
          await createSession(sessionId, cwd)
          await coreInvoke('terminal_write', line)
        }
        await waitForOutput(() => buffer.length, clampInt(args.timeoutSeconds, 1, 60, 30) * 1000, context?.signal)
      } finally {
        unlisten()
      }
      const truncated = buffer.length > TERMINAL_MAX_OUTPUT_CHARS
      const output = truncated ? buffer.slice(-TERMINAL_MAX_OUTPUT_CHARS) : buffer
      return { ok: true, data: { sessionId, output, truncated }, displayText: `终端 [${sessionId}]:\n${output}` }
    }),
}

export const terminalSendInputTool: ToolDefinition = {
  name: 'terminal_send_input',
  description: '向已有终端会话发送输入。用于回答交互式提示、继续命令或发送控制字符，例如 Ctrl+C 使用 \\u0003。',
  scopes: ['agent'],
  inputSchema: {
    type: 'object',
    properties: {
      sessionId: { type: 'string', description: '终端会话 ID' },
      data: { type: 'string', description: '要发送的输入；Ctrl+C 为字符 \\u0003' },
    },
    required: ['sessionId', 'data'],
    additionalProperties: false,
  },
  ...builtinConfirmation('terminal_send_input'),
  execute: (args: { sessionId: string; data: string }) =>
    desktopOnly(OUTSIDE, async () => {
      const sessionId = trimmed(args.sessionId)
      if (!sessionId) return { ok: false, error: '终端会话 ID 不能为空' }
      await coreInvoke('terminal_write', { sessionId, data: args.data ?? '' })
      return { ok: true, data: { sessionId }, displayText: `已向终端 [${sessionId}] 发送输入` }
    }),
}

export const terminalCloseTool: ToolDefinition = {
  name: 'terminal_close',
  description: '关闭终端会话并释放资源。长任务或开发服务器结束后应调用本工具清理会话。',
  scopes: ['agent'],
  inputSchema: {
    type: 'object',
    properties: { sessionId: { type: 'string', description: '终端会话 ID' } },
    required: ['sessionId'],
    additionalProperties: false,
  },
  ...builtinConfirmation('terminal_close'),
  execute: (args: { sessionId: string }) =>
    desktopOnly(OUTSIDE, async () => {
      const sessionId = trimmed(args.sessionId)
      if (!sessionId) return { ok: false, error: '终端会话 ID 不能为空' }
      await coreInvoke('terminal_kill', { sessionId })
      return { ok: true, data: { sessionId }, displayText: `已关闭终端 [${sessionId}]` }
    }),
}

export const terminalTools: ToolDefinition[] = [terminalExecuteTool, terminalSendInputTool, terminalCloseTool]
