// The task hub for the agent: reminders and scheduled tasks, and the queue of deliveries.

import { coreInvoke } from '../core'
import { builtinConfirmation } from '../catalog'
import type { JsonSchemaObject, ToolDefinition, ToolResult } from '../toolTypes'
import { desktopOnly } from './toolKit'

export const MIN_HUB_TASK_INTERVAL_MINUTES = 1
const DEFAULT_INTERVAL_MINUTES = 60
export const REMINDER_MARKERS = ['提醒', '通知', '喝水', '休息', '闹钟', '到点', '叫我', '喊我', '别忘', 'remind', 'notify', 'notification']
const OUTSIDE = '当前环境不是桌面运行时，无法操作 Caldora Hub。'

export interface HubTaskArgs {
  id?: string
  title: string
  prompt: string
  delayMinutes?: number
  scheduledAt?: string
  cron?: string
  intervalMinutes?: number
  enabled?: boolean
  oneShot?: boolean
  deliveryMode?: 'notify' | 'agent'
}

const minutes = (v: unknown, fallback: number) =>
  typeof v === 'number' && Number.isFinite(v) ? Math.max(MIN_HUB_TASK_INTERVAL_MINUTES, Math.round(v)) : fallback

/** The task the hub stores for the tool's input, or the message of a bad time. */
export function hubTaskFromArgs(args: HubTaskArgs, now = Date.now()): { task: Record<string, unknown> } | { error: string } {
  let delay: number | null = null
  if (args.delayMinutes !== undefined && args.delayMinutes !== null) {
    delay = minutes(args.delayMinutes, 1)
  } else if (typeof args.scheduledAt === 'string' && args.scheduledAt.trim()) {
    const at = Date.parse(args.scheduledAt.trim())
    if (Number.isNaN(at)) return { error: 'scheduledAt 必须是有效的 ISO 8601 时间字符串，例如 2026-05-21T09:00:00+08:00。' }
    delay = Math.max(1, Math.ceil((at - now) / 60000))
  }
  const words = `${args.title} ${args.prompt}`.toLowerCase()
  const deliveryMode =
    args.deliveryMode === 'notify' || args.deliveryMode === 'agent'
      ? args.deliveryMode
      : REMINDER_MARKERS.some((m) => words.includes(m))
        ? 'notify'
        : 'agent'
  const task: Record<string, unknown> = {
    ...(args.id !== undefined ? { id: args.id } : {}),
    title: args.title,
    prompt: args.prompt,
    // A delay makes the task run from its interval; a cron would override it.
    ...(delay === null && args.cron !== undefined ? { cron: args.cron } : {}),
    intervalMinutes: delay ?? minutes(args.intervalMinutes, DEFAULT_INTERVAL_MINUTES),
    enabled: args.enabled ?? true,
    oneShot: args.oneShot ?? delay !== null,
    deliveryMode,
  }
  return { task }
}

const NO_INPUT: JsonSchemaObject = { type: 'object', properties: {}, additionalProperties: false }
const ID_ONLY = (description: string): JsonSchemaObject => ({
  type: 'object', properties: { id: { type: 'string', description } }, required: ['id'], additionalProperties: false,
})

function hubTool(name: string, description: string, inputSchema: JsonSchemaObject, body: (args: any) => Promise<ToolResult>): ToolDefinition {
  return { name, description, scopes: ['agent'], inputSchema, ...builtinConfirmation(name), execute: (args: any) => desktopOnly(OUTSIDE, () => body(args)) }
}

export const scheduleHubTaskTool = hubTool(
  'schedule_hub_task',
  [
    '创建提醒或定时任务。',
    '用户说“1 分钟后提醒我喝水”“5 分钟后提醒我喝水”“明天上午 9 点提醒我”“每周一生成周报”“工作日 9 点提醒”等任务时调用。',
    '一次性提醒：相对时间用 delayMinutes，绝对时间用 scheduledAt（ISO 8601，例如 2026-05-21T09:00:00+08:00），并让 oneShot 保持 true。',
    '重复任务：传 cron 或 intervalMinutes。',
    '纯提醒/通知类任务用 deliveryMode=notify，到点后由 Hub 后端直接发送系统通知，不会要求用户再点执行，也不依赖模型工具调用；需要 Agent 生成内容、跑任务或产出 Artifact 时用 deliveryMode=agent。',
    'cron 支持 5 字段或 6 字段表达式，例如工作日 9 点为 `0 9 * * 1-5`，每月 1 日为 `0 0 1 * *`。',
  ].join(' '),
  {
    type: 'object',
    properties: {
      id: { type: 'string', description: '已有任务 ID；传入时更新该任务' },
      title: { type: 'string', description: '任务标题' },
      prompt: { type: 'string', description: 'notify 模式下为通知正文，agent 模式下为交给 Agent 的任务说明' },
      delayMinutes: { type: 'number', minimum: 1, description: '多少分钟后执行（一次性任务）' },
      scheduledAt: { type: 'string', description: '执行时间，ISO 8601 带时区，例如 2026-05-21T09:00:00+08:00' },
      cron: { type: 'string', description: '重复任务的 cron 表达式（5 或 6 字段）' },
      intervalMinutes: { type: 'number', minimum: 1, description: '重复任务的间隔分钟数' },
      enabled: { type: 'boolean', description: '是否启用，默认 true' },
      oneShot: { type: 'boolean', description: '是否只执行一次' },
      deliveryMode: { type: 'string', enum: ['notify', 'agent'], description: 'notify 直接发送系统通知；agent 交给 Agent 执行' },
    },
    required: ['title', 'prompt'],
    additionalProperties: false,
  },
  async (args: HubTaskArgs) => {
    const made = hubTaskFromArgs(args)
    if ('error' in made) return { ok: false, error: made.error }
    const stored = (await coreInvoke('hub_register_cron', { task: made.task })) as Record<string, unknown>
    const title = String(stored?.title ?? args.title)
    const text = made.task.oneShot
      ? made.task.deliveryMode === 'notify'
        ? `已创建一次性 Hub 提醒：${title}。`
        : `已创建一次性 Hub 交付任务：${title}。`
      : `已创建 Hub 定时任务：${title}。`
    return { ok: true, data: stored, displayText: text }
  },
)
// A task the agent runs on its own later is planted now: it asks first; a reminder does not.
scheduleHubTaskTool.confirmWhen = (args: HubTaskArgs) => deliversToAgent(args)
scheduleHubTaskTool.confirmationText = (args: HubTaskArgs) => hubTaskConfirmationText(args)

/** Whether the task runs the agent when due (a notify-only reminder only shows its text). */
export function deliversToAgent(args: HubTaskArgs): boolean {
  const made = hubTaskFromArgs(args ?? ({} as HubTaskArgs))
  return 'task' in made && made.task.deliveryMode === 'agent'
}

/** What the writer approves for an agent task: its prompt and when it will run. */
export function hubTaskConfirmationText(args: HubTaskArgs): string {
  const made = hubTaskFromArgs(args ?? ({} as HubTaskArgs))
  if ('error' in made) return made.error
  const t = made.task
  const when =
    typeof t.cron === 'string'
      ? `按 cron「${t.cron}」重复执行`
      : t.oneShot
        ? `${t.intervalMinutes} 分钟后执行一次${args.scheduledAt ? `（${args.scheduledAt}）` : ''}`
        : `每 ${t.intervalMinutes} 分钟执行一次`
  return [
    args.id ? `将把 Hub 任务 ${args.id} 改为到点由 Agent 执行：` : '将创建到点由 Agent 执行的 Hub 任务：',
    `标题：${t.title}`,
    `时间：${when}${t.enabled === false ? '（暂不启用）' : ''}`,
    '交给 Agent 的任务说明：',
    String(t.prompt ?? ''),
  ].join('\n')
}

export const listHubTasksTool = hubTool(
  'list_hub_tasks',
  '列出 Caldora Hub 当前定时任务和待处理交付/提醒。用户询问已有提醒、定时任务、待办 Hub 队列时调用。',
  NO_INPUT,
  async () => {
    const [tasks, artifacts] = await Promise.all([coreInvoke('hub_list_cron_tasks', {}), coreInvoke('hub_get_pending_artifacts', {})])
    return { ok: true, data: { tasks, artifacts }, displayText: '已读取 Caldora Hub 定时任务和交付队列。' }
  },
)

export const cancelHubArtifactTool = hubTool(
  'cancel_hub_artifact',
  '取消 Caldora Hub 中尚未完成的 pending/running/failed 交付或提醒记录。',
  ID_ONLY('待处理交付记录 ID'),
  async ({ id }: { id: string }) => ({ ok: true, data: await coreInvoke('hub_cancel_pending_artifact', { id }), displayText: `已取消 Hub 交付记录：${id}` }),
)

export const toggleHubTaskTool = hubTool(
  'toggle_hub_task',
  '启用或禁用 Caldora Hub 定时任务。',
  {
    type: 'object',
    properties: { id: { type: 'string', description: '任务 ID' }, enabled: { type: 'boolean', description: 'true 启用，false 禁用' } },
    required: ['id', 'enabled'],
    additionalProperties: false,
  },
  async ({ id, enabled }: { id: string; enabled: boolean }) => ({
    ok: true,
    data: await coreInvoke('hub_toggle_cron_task', { id, enabled }),
    displayText: `${enabled ? '已启用' : '已禁用'} Hub 任务：${id}`,
  }),
)

export const deleteHubTaskTool = hubTool('delete_hub_task', '删除 Caldora Hub 定时任务及其关联交付记录。', ID_ONLY('任务 ID'), async ({ id }: { id: string }) => {
  await coreInvoke('hub_delete_cron_task', { id })
  return { ok: true, data: { id }, displayText: `已删除 Hub 任务：${id}` }
})

export const clearHubCompletedArtifactsTool = hubTool('clear_hub_completed_artifacts', '清理 Caldora Hub 已完成或已关闭的交付记录。', NO_INPUT, async () => {
  const deleted = Number(await coreInvoke('hub_clear_completed_artifacts', {})) || 0
  return { ok: true, data: { deleted }, displayText: `已清理 ${deleted} 条 Hub 已完成记录。` }
})

export const hubTools: ToolDefinition[] = [
  scheduleHubTaskTool, listHubTasksTool, cancelHubArtifactTool, toggleHubTaskTool, deleteHubTaskTool, clearHubCompletedArtifactsTool,
]
