import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { core } from '../../shell/coreCommands'
import { CommandError, errorMessage, isInShell, listen } from '../../shell/ipc'
import { toast } from '../../shell/toast'
import { artifactNames } from '../../services/names'

export const WORKSPACE_ROOT_KEY = 'cq_workspace_root'
const DESKTOP_ONLY = '仅桌面环境支持工作空间'
const NOT_BUILT_SUFFIX = '尚未实现'

export type ProjectConfig = Record<string, unknown> & {
  workspace?: { artifactAutoSave?: boolean; artifactThreshold?: number }
}

export interface SaveArtifactOptions {
  displayName?: string
  diskName?: string
  type?: string
  language?: string
}

function localStore(): Storage | null {
  try {
    return window.localStorage
  } catch {
    return null
  }
}

/** The project folder the core has open; only its path is remembered between runs. */
export const useWorkspaceStore = defineStore('workspace', () => {
  const projectRoot = ref<string | null>(null)
  const projectConfig = shallowRef<ProjectConfig | null>(null)
  const isProjectOpen = computed(() => projectRoot.value !== null)

  function requireShell(): void {
    if (!isInShell()) throw new Error(DESKTOP_ONLY)
  }

  // Opens run one after another: the core keeps the folder opened last, and so must the store.
  let opening: Promise<unknown> = Promise.resolve()
  let openRequests = 0

  function oneAtATime<T>(work: () => Promise<T>): Promise<T> {
    const run = opening.then(work)
    opening = run.catch(() => {})
    return run
  }

  function openProject(root: string): Promise<ProjectConfig | null> {
    requireShell()
    const path = root.trim()
    if (!path) return Promise.reject(new Error('项目目录不能为空'))
    openRequests++
    return oneAtATime(() => openNow(path))
  }

  async function openNow(path: string): Promise<ProjectConfig | null> {
    let config: ProjectConfig | null = null
    try {
      config = await core.workspaceOpen({ root: path })
    } catch (error) {
      // Without the core's workspace the folder still works for plain files.
      if (!(error instanceof CommandError && error.message.endsWith(NOT_BUILT_SUFFIX))) throw error
      toast.warning(error.message, { id: 'cq-workspace-open' })
    }
    projectRoot.value = path
    projectConfig.value = config
    localStore()?.setItem(WORKSPACE_ROOT_KEY, path)
    return config
  }

  async function closeProject(): Promise<void> {
    if (isInShell()) {
      try {
        await core.workspaceClose()
      } catch (error) {
        console.warn('[Workspace] workspace_close failed:', errorMessage(error))
      }
    }
    projectRoot.value = null
    projectConfig.value = null
    localStore()?.removeItem(WORKSPACE_ROOT_KEY)
  }

  async function restoreLastProject(): Promise<ProjectConfig | null> {
    if (projectRoot.value || openRequests > 0 || !isInShell()) return null
    const stored = localStore()?.getItem(WORKSPACE_ROOT_KEY)?.trim()
    if (!stored) return null
    return oneAtATime(async () => {
      // A folder the writer opened in the meantime wins over the remembered one.
      if (projectRoot.value || openRequests > 0) return null
      try {
        return await openNow(stored)
      } catch (error) {
        console.warn('[Workspace] 恢复上次工作空间失败:', errorMessage(error))
        localStore()?.removeItem(WORKSPACE_ROOT_KEY)
        return null
      }
    })
  }

  async function saveArtifact(title: string, content: string, version: number, options: SaveArtifactOptions = {}) {
    requireShell()
    if (!projectRoot.value) return null
    const settings = projectConfig.value?.workspace
    if (settings?.artifactAutoSave === false) return null
    if (content.length < (settings?.artifactThreshold ?? 200)) return null
    const names =
      options.displayName && options.diskName
        ? { displayName: options.displayName, diskName: options.diskName }
        : artifactNames(title, options.type, options.language)
    return core.workspaceSaveArtifact({ title, content, version, ...names })
  }

  async function listCheckpoints(relativePath?: string, limit = 40): Promise<unknown[]> {
    requireShell()
    if (!projectRoot.value) return []
    return core.workspaceListCheckpoints({ relativePath, limit })
  }

  async function restoreCheckpoint(id: number): Promise<unknown> {
    requireShell()
    if (!projectRoot.value) return null
    return core.workspaceRestoreCheckpoint({ id })
  }

  let listening = false
  function followCoreEvents(): void {
    if (listening || !isInShell()) return
    listening = true
    listen<ProjectConfig>('caldor://workspace-opened', (e) => {
      projectConfig.value = e.payload
    }).catch((error) => console.warn('[Workspace] listen failed:', errorMessage(error)))
    listen('caldor://workspace-closed', () => {
      projectRoot.value = null
      projectConfig.value = null
    }).catch((error) => console.warn('[Workspace] listen failed:', errorMessage(error)))
  }
  followCoreEvents()

  return {
    projectRoot,
    projectConfig,
    isProjectOpen,
    openProject,
    closeProject,
    restoreLastProject,
    async selectAndOpenProject(): Promise<ProjectConfig | null> {
      requireShell()
      const { disk } = await import('../../services/disk')
      const folder = await disk.pickFolder()
      if (!folder) return null
      return openProject(folder)
    },
    saveArtifact,
    listCheckpoints,
    restoreCheckpoint,
  }
})
