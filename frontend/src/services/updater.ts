// Application updates through the shell's updater: check, download with progress, restart.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { errorMessage, isInShell, listen } from '../shell/ipc'
import { appVersion, updates, type UpdateCheckAnswer } from '../shell/services'

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'up-to-date' | 'error'

export interface UpdateInfo {
  version: string
  notes: string
  date: string | null
}

type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data?: { chunkLength?: number } }
  | { event: 'Finished' }

export const CHECK_TIMEOUT_MS = 30000
export const NO_NOTES = '暂无更新说明'

let downloadSeq = 0

export const useUpdaterStore = defineStore('updater', () => {
  const status = ref<UpdateStatus>('idle')
  const progress = ref(0)
  const error = ref<string | null>(null)
  const updateInfo = ref<UpdateInfo | null>(null)
  const currentVersion = ref('')
  const lastCheckedAt = ref<string | null>(null)
  /** The update dialog " 软件更新 " is shown. */
  const dialogOpen = ref(false)
  let found: UpdateCheckAnswer | null = null

  const isChecking = computed(() => status.value === 'checking')
  const isDownloading = computed(() => status.value === 'downloading')
  const hasUpdate = computed(() => status.value === 'available')
  const isReady = computed(() => status.value === 'ready')
  const isUpToDate = computed(() => status.value === 'up-to-date')
  const hasError = computed(() => status.value === 'error')

  /** True when an update was found. A silent check keeps its failure out of the log. */
  async function checkForUpdates(silent = false): Promise<boolean> {
    if (!isInShell() || isChecking.value || isDownloading.value) return false
    status.value = 'checking'
    error.value = null
    progress.value = 0
    try {
      if (!currentVersion.value) currentVersion.value = await appVersion()
      // The shell adds the update service's access key and the endpoint's placeholders.
      const answer = await updates.check(CHECK_TIMEOUT_MS)
      lastCheckedAt.value = new Date().toISOString()
      if (!answer) {
        found = null
        status.value = 'up-to-date'
        return false
      }
      found = answer
      updateInfo.value = { version: answer.version ?? '', notes: answer.body?.trim() ? answer.body : NO_NOTES, date: answer.date ?? null }
      status.value = 'available'
      return true
    } catch (failure) {
      error.value = errorMessage(failure)
      status.value = 'error'
      lastCheckedAt.value = new Date().toISOString()
      if (!silent) {
        console.error('[Updater] 检查更新失败:', error.value)
        console.error('[Updater] 错误详情:', { message: error.value, stack: failure instanceof Error ? failure.stack : undefined })
      }
      return false
    }
  }

  async function downloadAndInstall(): Promise<void> {
    if (!found) {
      error.value = '没有可用的更新'
      status.value = 'error'
      return
    }
    status.value = 'downloading'
    progress.value = 0
    let total = 0
    let received = 0
    const channel = `cq-update-download-${Date.now()}-${++downloadSeq}`
    let stop: (() => void) | null = null
    try {
      stop = await listen<DownloadEvent>(channel, ({ payload }) => {
        if (payload.event === 'Started') total = payload.data?.contentLength ?? 0
        else if (payload.event === 'Progress') {
          received += payload.data?.chunkLength ?? 0
          if (total > 0) progress.value = Math.min(100, Math.round((received / total) * 100))
        } else if (payload.event === 'Finished') progress.value = 100
      })
      await updates.downloadAndInstall(found.rid, channel)
      progress.value = 100
      status.value = 'ready'
    } catch (failure) {
      error.value = errorMessage(failure)
      status.value = 'error'
      console.error('[Updater] 下载更新失败:', error.value)
    } finally {
      stop?.()
    }
  }

  async function restartApp(): Promise<void> {
    try {
      await updates.restartApp()
    } catch (failure) {
      console.error('[Updater] 重启失败:', errorMessage(failure))
      error.value = '重启失败，请手动重启应用'
    }
  }

  function reset(): void {
    status.value = 'idle'
    progress.value = 0
    error.value = null
    updateInfo.value = null
    lastCheckedAt.value = null
    found = null
  }

  function openDialog(): void {
    dialogOpen.value = true
    if (status.value === 'idle') void checkForUpdates(false)
  }

  function closeDialog(): void {
    dialogOpen.value = false
    if (isUpToDate.value || hasError.value) reset()
  }

  return {
    status,
    progress,
    error,
    updateInfo,
    currentVersion,
    lastCheckedAt,
    dialogOpen,
    isChecking,
    isDownloading,
    hasUpdate,
    isReady,
    isUpToDate,
    hasError,
    checkForUpdates,
    downloadAndInstall,
    restartApp,
    reset,
    openDialog,
    closeDialog,
  }
})
