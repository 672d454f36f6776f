// The window's mirror of the hub's scheduled tasks and delivery queue, and the texts the queue shows.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { core } from '../../shell/coreCommands'
import type { CoreRecords } from '../../shell/coreTypes'
import { errorMessage, isInShell } from '../../shell/ipc'

export interface PendingArtifact {
  id: string
  taskId: string
  title: string
  prompt: string
  content: string
  summary?: string | null
  status: 'pending_delivery' | 'running' | 'completed' | 'failed' | 'dismissed' | string
  deliveryMode: 'agent' | 'notify' | string
  createdAt: number
  updatedAt: number
  claimedAt?: number | null
  completedAt?: number | null
  error?: string | null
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
      const [tasks, rows] = await Promise.all([core.hubListCronTasks(), core.hubGetPendingArtifacts()])
      cronTasks.value = Array.isArray(tasks) ? tasks : []
      pendingArtifacts.value = Array.isArray(rows) ? rows : []
    } catch (error) {
      lastError.value = errorMessage(error)
    } finally {
      loading.value = false
    }
  }

  async function mutate<T>(change: () => Promise<T>): Promise<T> {
    desktop()
    const result = await change()
    await refresh()
    return result
  }

  return {
    cronTasks,
    pendingArtifacts,
    loading,
    lastError,
    refresh,
    registerCronTask: (task: CoreRecords['CronTaskInput']): Promise<CronTask> => mutate(() => core.hubRegisterCron({ task })),
    async claimPendingArtifact(id: string): Promise<PendingArtifact | null> {
      if (!isInShell()) return null
      const row = await core.hubClaimPendingArtifact({ id })
      await refresh()
      return row ?? null
    },
    completePendingArtifact: (input: { id: string; title: string; content: string; summary?: string }): Promise<PendingArtifact> =>
      mutate(() => core.hubCompletePendingArtifact({ input })),
    failPendingArtifact: (input: { id: string; error: string }): Promise<PendingArtifact> => mutate(() => core.hubFailPendingArtifact({ input })),
    cancelPendingArtifact: (id: string): Promise<PendingArtifact> => mutate(() => core.hubCancelPendingArtifact({ id })),
    async dismissPendingArtifact(id: string): Promise<void> {
      if (!isInShell()) return
      await mutate(() => core.hubDismissPendingArtifact({ id }))
    },
    deleteCronTask: (id: string) => mutate(() => core.hubDeleteCronTask({ id })),
    toggleCronTask: (id: string, enabled: boolean): Promise<CronTask> => mutate(() => core.hubToggleCronTask({ id, enabled })),
    async clearCompletedArtifacts(): Promise<number> {
      if (!isInShell()) return 0
      return mutate(() => core.hubClearCompletedArtifacts())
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
