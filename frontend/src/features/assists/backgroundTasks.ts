// Page-wide AI tasks that go on after their panel was closed. Listeners hear of each change;
// finished tasks older than a day are dropped every hour.

import { reactive } from 'vue'

export type TaskStatus = 'running' | 'completed' | 'failed'
export type TaskEvent = 'taskCreated' | 'taskUpdated' | 'taskCompleted' | 'taskFailed' | 'taskRemoved'

export interface BackgroundTask {
  id: number
  actionType: string
  originalText: string
  status: TaskStatus
  title: string
  description: string
  createdAt: number
  startedAt: number
  completedAt: number | null
  result: string
  error: string
  partialResult: string
  lastUpdated: number
}

export const TASK_KEEP_MS = 24 * 60 * 60 * 1000
const SWEEP_MS = 60 * 60 * 1000

type Listener = (event: TaskEvent, task: BackgroundTask) => void

export class BackgroundTaskManager {
  readonly tasks = reactive<BackgroundTask[]>([])
  private nextId = 1
  private listeners = new Set<Listener>()
  private sweeper: ReturnType<typeof setInterval> | null = null

  constructor(private readonly now: () => number = Date.now) {}

  on(listener: Listener): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  private emit(event: TaskEvent, task: BackgroundTask): void {
    for (const listener of this.listeners) {
      try {
        listener(event, task)
      } catch (error) {
        console.warn('[AI 任务] 监听失败', error)
      }
    }
  }

  create(fields: Pick<BackgroundTask, 'actionType' | 'originalText' | 'title' | 'description'>): BackgroundTask {
    const at = this.now()
    this.tasks.push({ ...fields, id: this.nextId++, status: 'running', createdAt: at, startedAt: at, completedAt: null, result: '', error: '', partialResult: '', lastUpdated: at })
    const task = this.tasks[this.tasks.length - 1]!
    this.sweeper ??= setInterval(() => this.sweep(), SWEEP_MS)
    this.emit('taskCreated', task)
    return task
  }

  private live(id: number): BackgroundTask | undefined {
    return this.tasks.find((t) => t.id === id)
  }

  update(id: number, partialResult: string): void {
    const task = this.live(id)
    if (!task || task.status !== 'running') return
    Object.assign(task, { partialResult, lastUpdated: this.now() })
    this.emit('taskUpdated', task)
  }

  complete(id: number, result: string): void {
    const task = this.live(id)
    if (!task || task.status !== 'running') return
    const at = this.now()
    Object.assign(task, { status: 'completed', result, partialResult: result, completedAt: at, lastUpdated: at })
    this.emit('taskCompleted', task)
  }

  fail(id: number, error: string): void {
    const task = this.live(id)
    if (!task || task.status !== 'running') return
    const at = this.now()
    Object.assign(task, { status: 'failed', error, completedAt: at, lastUpdated: at })
    this.emit('taskFailed', task)
  }

  remove(id: number): void {
    const i = this.tasks.findIndex((t) => t.id === id)
    if (i < 0) return
    const [task] = this.tasks.splice(i, 1)
    this.emit('taskRemoved', task!)
  }

  /** Drops finished tasks that ended more than a day ago. */
  sweep(): void {
    const limit = this.now() - TASK_KEEP_MS
    for (const task of [...this.tasks]) {
      if (task.status !== 'running' && task.completedAt !== null && task.completedAt < limit) this.remove(task.id)
    }
  }
}

export const backgroundTasks = new BackgroundTaskManager()
