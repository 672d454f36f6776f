// Background AI creation tasks as the lower-left list shows them, and the file name of a saved result.

import type { BackgroundTask } from './backgroundTasks'

export const CREATION_ACTION = 'aiCreation'
const PREVIEW_CHARS = 80

export function creationTaskList(tasks: readonly BackgroundTask[]): BackgroundTask[] {
  return tasks.filter((t) => t.actionType === CREATION_ACTION).sort((a, b) => b.createdAt - a.createdAt || b.id - a.id)
}

export function creationBadge(tasks: readonly BackgroundTask[]): string {
  return tasks.some((t) => t.status === 'running') ? '进行中' : '已完成'
}

export const CREATION_STATES: Readonly<Record<BackgroundTask['status'], string>> = { running: '进行中', completed: '已完成', failed: '已失败' }

export function creationPreview(task: BackgroundTask): string {
  const text = (task.partialResult || task.result || '').trim()
  if (text) return text.length > PREVIEW_CHARS ? `${text.slice(0, PREVIEW_CHARS)}…` : text
  if (task.status === 'running') return '正在创作中…'
  if (task.status === 'completed') return '创作已完成'
  return task.error || '创作失败'
}

const pad = (n: number) => String(n).padStart(2, '0')

export function creationFileName(at: Date): string {
  return `AI创作-${at.getFullYear()}${pad(at.getMonth() + 1)}${pad(at.getDate())}-${pad(at.getHours())}${pad(at.getMinutes())}.md`
}
