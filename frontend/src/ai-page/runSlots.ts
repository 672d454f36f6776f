// At most two turns run at once in a window. A third takes the slot of a background session,
// else of the one least recently active, and that session's turn is aborted so it can pause.

export type SlotPriority = 'foreground' | 'background'
export type AbortReason = 'user_cancelled' | 'resource_pressure'

export const SESSION_HIBERNATED = 'SESSION_HIBERNATED'
export const CREATION_CANCELLED = 'CREATION_CANCELLED'

export class SlotAbortError extends Error {
  constructor(readonly code: typeof SESSION_HIBERNATED | typeof CREATION_CANCELLED, message: string) {
    super(message)
    this.name = 'SlotAbortError'
  }
}

interface Slot {
  sessionId: string
  priority: SlotPriority
  lastActivity: number
  controller: AbortController
}

export class SessionRunSlots {
  readonly maxConcurrent = 2
  private readonly slots = new Map<string, Slot>()
  private readonly abortReasons = new Map<string, AbortReason>()

  constructor(private readonly now: () => number = Date.now) {}

  register(sessionId: string, priority: SlotPriority): { controller: AbortController; hibernatedSessionIds: string[] } {
    this.release(sessionId)
    const controller = new AbortController()
    this.slots.set(sessionId, { sessionId, priority, lastActivity: this.now(), controller })
    const hibernatedSessionIds: string[] = []
    while (this.slots.size > this.maxConcurrent) {
      const others = [...this.slots.values()].filter((s) => s.sessionId !== sessionId)
      others.sort((a, b) => Number(a.priority === 'foreground') - Number(b.priority === 'foreground') || a.lastActivity - b.lastActivity)
      const victim = others[0]
      if (!victim) break
      this.abort(victim.sessionId, 'resource_pressure')
      hibernatedSessionIds.push(victim.sessionId)
    }
    return { controller, hibernatedSessionIds }
  }

  heartbeat(sessionId: string): void {
    const slot = this.slots.get(sessionId)
    if (slot) slot.lastActivity = this.now()
  }

  syncForeground(activeId: string | null): void {
    for (const slot of this.slots.values()) slot.priority = slot.sessionId === activeId ? 'foreground' : 'background'
  }

  cancel(sessionId: string): void {
    this.abort(sessionId, 'user_cancelled')
  }

  release(sessionId: string): void {
    this.slots.delete(sessionId)
  }

  has(sessionId: string): boolean {
    return this.slots.has(sessionId)
  }

  getAbortReason(sessionId: string): AbortReason | undefined {
    return this.abortReasons.get(sessionId)
  }

  clearAbortReason(sessionId: string): void {
    this.abortReasons.delete(sessionId)
  }

  abort(sessionId: string, reason: AbortReason): void {
    this.abortReasons.set(sessionId, reason)
    const slot = this.slots.get(sessionId)
    if (slot && !slot.controller.signal.aborted) {
      slot.controller.abort(
        reason === 'resource_pressure'
          ? new SlotAbortError(SESSION_HIBERNATED, 'SESSION_HIBERNATED: resource pressure')
          : new SlotAbortError(CREATION_CANCELLED, CREATION_CANCELLED),
      )
    }
    this.slots.delete(sessionId)
  }
}
