// Delivering the hub's due rows: claim, then either send the notification or run one agent turn in
// a hidden session, and report the row completed or failed. Automatic deliveries run one after
// another; the claim is the guard against a second window or the hub's own tick.

import { errorMessage } from '../../shell/ipc'
import type { PendingArtifact } from './hubStore'

export const HUB_TURN_PREFIX = '【Hub 后台任务】'
export const HUB_SYSTEM_DIRECTIVE = ['当前请求来自 Hub 定时任务自动触发。', '请直接执行任务，不要询问用户是否开始，不要再次创建定时任务。'].join('\n')
export const HUB_EMPTY_RESULT = 'Agent 未生成有效内容'
export const HUB_CLAIM_REFUSED = 'Hub 任务已被处理或正在执行'

export function hubTurnText(row: Pick<PendingArtifact, 'title' | 'prompt'>): string {
  return [
    `${HUB_TURN_PREFIX}${row.title}`,
    '',
    '**注意：这是系统自动触发的定时任务，不是用户刚发来的消息。**',
    '**不要在执行过程中创建新的定时任务。**',
    '',
    row.prompt,
    '',
    '请按这个定时任务要求完成最终交付；如果是长文、方案、报告或研究整理，应生成 Artifact。',
  ].join('\n')
}

export interface HubTurnResult {
  /** "paused" and "cancelled" turns did not do the task: they are reported as failed. */
  status: 'ready' | 'error' | 'paused' | 'cancelled'
  content: string
  artifact?: { title?: string; content?: string } | null
  toolInvocations?: { name: string; state: string }[]
}

export interface HubTurnRequest {
  row: PendingArtifact
  text: string
  systemDirective: string
  manual: boolean
}

export interface HubDeliveryDeps {
  claim(id: string): Promise<PendingArtifact | null>
  complete(input: { id: string; title: string; content: string; summary?: string }): Promise<unknown>
  fail(input: { id: string; error: string }): Promise<unknown>
  refresh(): Promise<void>
  rows(): PendingArtifact[]
  sendNotification(title: string, body: string): Promise<unknown>
  runTurn(request: HubTurnRequest): Promise<HubTurnResult>
  /** The active conversation is running a turn (manual deliveries wait for it). */
  isCreating(): boolean
  toast: { info(text: string): void; success(text: string): void; error(text: string): void }
  log?: (message: string, error?: unknown) => void
}

export class HubDeliveryQueue {
  readonly executing = new Set<string>()
  readonly automatic = new Set<string>()
  private chain: Promise<unknown> = Promise.resolve()
  private readonly log: (message: string, error?: unknown) => void

  constructor(private readonly deps: HubDeliveryDeps) {
    this.log = deps.log ?? ((message, error) => console.error(message, error))
  }

  /** Settles when every automatic delivery queued so far has ended. */
  idle(): Promise<unknown> {
    return this.chain
  }

  /** Queues every waiting row, oldest first. */
  scan(): void {
    const waiting = this.deps.rows().filter((r) => r.status === 'pending_delivery')
    waiting.sort((a, b) => (a.createdAt || 0) - (b.createdAt || 0))
    for (const row of waiting) this.queueAutomatically(row)
  }

  /** The "caldor://hub-task-due" event: a toast at once, then refresh and queue the row. */
  async onDue(row: PendingArtifact): Promise<void> {
    if (row?.status === 'pending_delivery') this.deps.toast.info('Hub 定时任务已开始执行')
    await this.deps.refresh()
    if (row?.status === 'pending_delivery') this.queueAutomatically(row)
  }

  queueAutomatically(row: PendingArtifact): void {
    if (row.status !== 'pending_delivery' || this.executing.has(row.id) || this.automatic.has(row.id)) return
    this.automatic.add(row.id)
    this.chain = this.chain
      .then(() => this.execute(row, false))
      .catch((error) => this.log('[Hub] 自动执行定时任务失败:', error))
      .finally(() => this.automatic.delete(row.id))
  }

  /** Delivers one row (automatic, or the "执行"/"重试" buttons). */
  async execute(row: PendingArtifact, manual: boolean): Promise<void> {
    if ((manual && this.deps.isCreating()) || this.executing.has(row.id)) return
    this.executing.add(row.id)
    try {
      const claimed = await this.deps.claim(row.id)
      if (!claimed) {
        this.deps.toast.error(HUB_CLAIM_REFUSED)
        return
      }
      if (claimed.deliveryMode === 'notify') {
        await this.notify(claimed)
        if (manual) this.deps.toast.success('Hub 提醒已发送')
        return
      }
      const turn = await this.deps.runTurn({ row: claimed, text: hubTurnText(claimed), systemDirective: HUB_SYSTEM_DIRECTIVE, manual })
      const produced = turn.artifact?.content?.trim() ? turn.artifact.content : turn.content
      let result = produced ?? ''
      if (!result.trim() && turn.toolInvocations?.some((t) => t.name === 'send_notification' && t.state === 'output-available')) {
        result = `已发送提醒：${claimed.title}`
      }
      if (turn.status !== 'ready' || !result.trim()) {
        await this.deps.fail({ id: claimed.id, error: turn.content.trim() || HUB_EMPTY_RESULT })
        return
      }
      const title = turn.artifact?.content?.trim() && turn.artifact.title ? turn.artifact.title : claimed.title
      await this.deps.complete({ id: claimed.id, title, content: result })
      if (manual) this.deps.toast.success('Hub 交付任务已完成')
    } catch (error) {
      const message = errorMessage(error) || '未知错误'
      await this.deps.fail({ id: row.id, error: message }).catch(() => {})
      this.deps.toast.error(message)
    } finally {
      this.executing.delete(row.id)
      await this.deps.refresh().catch(() => {})
    }
  }

  private async notify(row: PendingArtifact): Promise<void> {
    const title = row.title.trim() || 'Caldora 提醒'
    const body = [row.prompt, row.summary, row.content].map((t) => (t ?? '').trim()).find(Boolean) ?? ''
    await this.deps.sendNotification(title, body)
    const content = `已发送系统通知：${title}`
    await this.deps.complete({ id: row.id, title, content, summary: body || content })
  }
}
