// Texts of the hub's views: a scheduled task's line in the sidebar, and which buttons a queue
// card allows.

import type { CronTask, PendingArtifact } from './hubStore'

const two = { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hour12: false } as const

/** The task's latest delivery row, if the queue holds one. */
export function latestRunOf(t: Pick<CronTask, 'id'>, rows: readonly Pick<PendingArtifact, 'taskId' | 'status' | 'createdAt'>[]) {
  let latest: (typeof rows)[number] | undefined
  for (const r of rows) if (r.taskId === t.id && (!latest || r.createdAt >= latest.createdAt)) latest = r
  return latest
}

/**
 * A one-shot task that has run is over; whether it is "已完成" is its run's to say: a run that
 * failed (or is still on its way) is not a completed task.
 */
export function cronTaskState(
  t: Pick<CronTask, 'enabled' | 'oneShot' | 'lastRunAt'>,
  lastRun?: Pick<PendingArtifact, 'status'>,
): string {
  if (!t.enabled && t.oneShot && t.lastRunAt) {
    if (lastRun?.status === 'failed') return '执行失败'
    if (lastRun?.status === 'running') return '执行中'
    if (lastRun?.status === 'pending_delivery') return '待执行'
    return '已完成'
  }
  return t.enabled ? '启用中' : '已暂停'
}

export function cronTaskSchedule(t: Pick<CronTask, 'oneShot' | 'nextRunAt' | 'cron' | 'intervalMinutes'>): string {
  if (t.oneShot) return `一次性 · ${t.nextRunAt ? new Date(t.nextRunAt).toLocaleString('zh-CN', two) : '无下次时间'}`
  if (t.cron) return `Cron · ${t.cron}`
  return `每 ${t.intervalMinutes} 分钟`
}

export const cronTaskLine = (t: CronTask, rows: readonly PendingArtifact[] = []): string =>
  [cronTaskState(t, latestRunOf(t, rows)), cronTaskSchedule(t), t.deliveryMode === 'notify' ? 'Agent 通知' : 'Agent 执行'].join(' · ')

/** The action of a queue card: its label and whether it can be pressed now. */
export function deliveryAction(row: Pick<PendingArtifact, 'status'>, o: { creating: boolean; delivering: boolean }) {
  return { label: row.status === 'failed' ? '重试' : '执行', disabled: o.creating || o.delivering || row.status === 'running' }
}

export const canDismiss = (row: Pick<PendingArtifact, 'status'>, delivering: boolean): boolean => !delivering && row.status !== 'running'
