// The window's mirror of the hub's scheduled tasks and delivery queue, and the texts the queue shows.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { callCore } from '../../shell/coreCommands'
import { errorMessage, isInShell } from '../../shell/ipc'

export interface PendingArtifact {
  id: string
  taskId: string
  title: string
  prompt: string
  content: string
  summary?: string
  status: 'pending_delivery' | 'running' | 'completed' | 'failed' | 'dismissed' | string
  deliveryMode: 'agent' | 'notify' | string
  createdAt: number
  updatedAt: number
  claimedAt?: number
  completedAt?: number
  error?: string
}

export interface CronTask {
  id: string
  title: string
  prompt: string
  cron?: string | null
  intervalMinutes: number
  enabled: boolean
  oneShot: boolean
  deliveryMode: 'agent' | 'notify' | string
  nextRunAt: number
  lastRunAt?: number | null
}

export const HUB_DESKTOP_ONLY = 'Hub 定时任务仅在桌面应用中可用'

function desktop(): void {
  if (!isInShell()) throw new Error(HUB_DESKTOP_ONLY)
}

const call = <T>(command: string, args: object = {}) => callCore(command as never, args as never) as Promise<T>

export const useHubStore = defineStore('hub', () => {
  const cronTasks = ref<CronTask[]>([])
  const pendingArtifacts = ref<PendingArtifact[]>([])
  const loading = ref(false)
  const lastError = ref<string | null>(null)

  async function refresh(): Promise<void> {
    if (!isInShell()) return
    loading.value = true
    lastError.value = null
    try {
      const [tasks, rows] = await Promise.all([call<CronTask[]>('hub_list_cron_tasks'), call<PendingArtifact[]>('hub_get_pending_artifacts')])
      cronTasks.value = Array.isArray(tasks) ? tasks : []
      pendingArtifacts.value = Array.isArray(rows) ? rows : []
    } catch (error) {
      lastError.value = errorMessage(error)
    } finally {
      loading.value = false
    }
  }

  async function mutate<T>(command: string, args: object = {}): Promise<T> {
    desktop()
    const result = await call<T>(command, args)
    await refresh()
    return result
  }

  return {
    cronTasks,
    pendingArtifacts,
    loading,
    lastError,
    refresh,
    registerCronTask: (task: object) => mutate<CronTask>('hub_register_cron', { task }),
    async claimPendingArtifact(id: string): Promise<PendingArtifact | null> {
      if (!isInShell()) return null
      const row = await call<PendingArtifact | null>('hub_claim_pending_artifact', { id })
      await refresh()
      return row ?? null
    },
    completePendingArtifact: (input: { id: string; title: string; content: string; summary?: string }) =>
      mutate<PendingArtifact>('hub_complete_pending_artifact', { input }),
    failPendingArtifact: (input: { id: string; error: string }) => mutate<PendingArtifact>('hub_fail_pending_artifact', { input }),
    cancelPendingArtifact: (id: string) => mutate<PendingArtifact>('hub_cancel_pending_artifact', { id }),
    async dismissPendingArtifact(id: string): Promise<void> {
      if (!isInShell()) return
      await mutate('hub_dismiss_pending_artifact', { id })
    },
    deleteCronTask: (id: string) => mutate<void>('hub_delete_cron_task', { id }),
    toggleCronTask: (id: string, enabled: boolean) => mutate<CronTask>('hub_toggle_cron_task', { id, enabled }),
    async clearCompletedArtifacts(): Promise<number> {
      if (!isInShell()) return 0
      return mutate<number>('hub_clear_completed_artifacts')
    },
  }
})

export type HubStore = ReturnType<typeof useHubStore>

/** Rows shown in the deliverables list: not dismissed, and notifications only until they are sent. */
export function visibleDeliveries(rows: PendingArtifact[]): PendingArtifact[] {
  return rows.filter((r) => r.status !== 'dismissed' && !(r.deliveryMode === 'notify' && r.status === 'completed'))
}

/** Rows of the strip above the composer: waiting, running or failed. */
export function queueItems(rows: PendingArtifact[]): PendingArtifact[] {
  return visibleDeliveries(rows).filter((r) => r.status === 'pending_delivery' || r.status === 'failed' || r.status === 'running')
}

export function formatHubDeliveryStatus(row: Pick<PendingArtifact, 'status'>): string {
  return { running: '执行中', failed: '失败', completed: '已完成' }[row.status as string] ?? '待执行'
}

export function formatHubDeliveryTime(row: Pick<PendingArtifact, 'updatedAt' | 'createdAt'>, now: Date = new Date()): string {
  const d = new Date(row.updatedAt || row.createdAt)
  const sameDay = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()
  return sameDay
    ? d.toLocaleTimeString('zh-CN', { hour: '2-digit', minute: '2-digit', hour12: false })
    : d.toLocaleDateString('zh-CN', { month: '2-digit', day: '2-digit' })
}
