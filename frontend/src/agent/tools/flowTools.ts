// The agent's own pacing and signals: waiting for a while, and telling the user through a
// system notification.

import { coreInvoke, inDesktopShell } from '../core'
import { builtinConfirmation } from '../catalog'
import type { ToolDefinition, ToolExecutionContext, ToolResult } from '../toolTypes'
import { clampInt, failed, trimmed } from './toolKit'

function pause(seconds: number, signal: AbortSignal | undefined): Promise<void> {
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      clearTimeout(timer)
      reject(new Error('等待被取消'))
    }
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort)
      resolve()
    }, seconds * 1000)
    if (signal?.aborted) return onAbort()
    signal?.addEventListener('abort', onAbort, { once: true })
  })
}

export const waitTool: ToolDefinition = {
  name: 'wait',
  description: 'Agent 主动等待指定秒数。用于等待外部处理完成、轮询间隔或给用户留出操作时间。等待最多 300 秒，并支持用户取消。',
  scopes: ['agent'],
  inputSchema: {
    type: 'object',
    properties: {
      seconds: { type: 'number', minimum: 1, maximum: 300, description: '等待秒数，1 到 300' },
      reason: { type: 'string', description: '等待原因' },
    },
    required: ['seconds'],
    additionalProperties: false,
  },
  ...builtinConfirmation('wait'),
  async execute(args: { seconds: number; reason?: string }, context?: ToolExecutionContext) {
    const seconds = clampInt(args.seconds, 1, 300, 1)
    try {
      await pause(seconds, context?.signal)
    } catch (error) {
      return failed(error)
    }
    const reason = trimmed(args.reason)
    return { ok: true, data: { waited: seconds }, displayText: reason ? `已等待 ${seconds} 秒（${reason}）` : `已等待 ${seconds} 秒` }
  },
}

// Outside the desktop shell the page's own notification interface stands in.
async function webNotification(title: string, body: string): Promise<ToolResult> {
  const Web = (globalThis as { Notification?: typeof Notification }).Notification
  let granted = Web?.permission === 'granted'
  if (Web && !granted) granted = (await Web.requestPermission()) === 'granted'
  if (!Web || !granted) return { ok: false, error: '用户未授予通知权限' }
  new Web(title, { body })
  return { ok: true, data: { title }, displayText: `已请求系统通知：${title}` }
}

export const sendNotificationTool: ToolDefinition = {
  name: 'send_notification',
  description: '发送系统通知。用于长任务完成提醒、定时提醒触发或异步结果就绪通知。',
  scopes: ['agent'],
  inputSchema: {
    type: 'object',
    properties: { title: { type: 'string', description: '通知标题' }, body: { type: 'string', description: '通知正文' } },
    required: ['title'],
    additionalProperties: false,
  },
  ...builtinConfirmation('send_notification'),
  async execute(args: { title: string; body?: string }) {
    const title = trimmed(args.title)
    if (!title) return { ok: false, error: '通知标题不能为空' }
    const body = trimmed(args.body)
    try {
      await coreInvoke('hub_send_notification', { title, body })
      return { ok: true, data: { title }, displayText: `已发送系统通知：${title}` }
    } catch (error) {
      if (inDesktopShell()) return failed(error)
      console.warn('[send_notification] backend notification command unavailable, falling back to web plugin:', error)
      try {
        return await webNotification(title, body)
      } catch (webError) {
        return failed(webError)
      }
    }
  },
}

export const agentFlowTools: ToolDefinition[] = [waitTool, sendNotificationTool]
