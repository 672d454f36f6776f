// The shell's invoke and listen replaced by a table: each command answers from its row, every
// call is recorded, and events can be pushed to whoever listens.

import type { CoreDoor, ShellEvent } from '../core'

export type CommandRow = (args: any) => unknown | Promise<unknown>

export class RecordingCore implements CoreDoor {
  readonly calls: Array<{ cmd: string; args: any }> = []
  private readonly listeners = new Map<string, Set<(e: ShellEvent) => void>>()
  private nextId = 1

  constructor(
    private readonly rows: Record<string, CommandRow> = {},
    private readonly shell = true,
  ) {}

  setRow(cmd: string, row: CommandRow): void {
    this.rows[cmd] = row
  }

  async invoke<T>(cmd: string, args?: object): Promise<T> {
    this.calls.push({ cmd, args: args ?? {} })
    const row = this.rows[cmd]
    if (!row) throw new Error(`no row for command ${cmd}`)
    return (await row(args ?? {})) as T
  }

  async listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<() => void> {
    let set = this.listeners.get(event)
    if (!set) this.listeners.set(event, (set = new Set()))
    const h = handler as (e: ShellEvent) => void
    set.add(h)
    return () => set!.delete(h)
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0
  }

  emit(event: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h({ event, payload, id: this.nextId++ })
  }

  inShell(): boolean {
    return this.shell
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd)
  }
}
