// Texts of the hub's views: a scheduled task's line in the sidebar, and which buttons a queue
// card allows.

import type { CronTask, PendingArtifact } from './hubStore'

const two = { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hour12: false } as const

export function cronTaskState(t: Pick<CronTask, 'enabled' | 'oneShot' | 'lastRunAt'>): string {
  if (!t.enabled && t.oneShot && t.lastRunAt) return '已完成'
  return t.enabled ? '启用中' : '已暂停'
}

export function cronTaskSchedule(t: Pick<CronTask, 'oneShot' | 'nextRunAt' | 'cron' | 'intervalMinutes'>): string {
  if (t.oneShot) return `一次性 · ${t.nextRunAt ? new Date(t.nextRunAt).toLocaleString('zh-CN', two) : '无下次时间'}`
  if (t.cron) return `Cron · ${t.cron}`
  return `每 ${t.intervalMinutes} 分钟`
}

export const cronTaskLine = (t: CronTask): string =>
  [cronTaskState(t), cronTaskSchedule(t), t.deliveryMode === 'notify' ? 'Agent 通知' : 'Agent 执行'].join(' · ')

/** The action of a queue card: its label and whether it can be pressed now. */
export function deliveryAction(row: Pick<PendingArtifact, 'status'>, o: { creating: boolean; delivering: boolean }) {
  return { label: row.status === 'failed' ? '重试' : '执行', disabled: o.creating || o.delivering || row.status === 'running' }
}

export const canDismiss = (row: Pick<PendingArtifact, 'status'>, delivering: boolean): boolean => !delivering && row.status !== 'running'
