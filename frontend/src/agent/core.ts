// The agent's door to the native core: every command it runs and every event it follows
// goes through these two functions, so tests can replace the shell with a recording table.
// Command names and arguments are checked against the core's command table.

import type { CoreArgs, CoreCommand } from '../shell/coreCommands'
import type { CoreResults } from '../shell/coreTypes'
import { invoke as shellInvoke, listen as shellListen, isInShell, type ShellEvent, type UnlistenFn } from '../shell/ipc'

export type { ShellEvent, UnlistenFn }

export interface CoreDoor {
  invoke<T = unknown>(cmd: string, args?: object): Promise<T>
  listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn>
  inShell(): boolean
}

const shellDoor: CoreDoor = {
  invoke: (cmd, args) => shellInvoke(cmd, args),
  listen: (event, handler) => shellListen(event, handler),
  inShell: () => isInShell(),
}

let door: CoreDoor = shellDoor

export function coreInvoke<K extends CoreCommand, T = CoreResults[K]>(cmd: K, args: CoreArgs[K]): Promise<T> {
  return door.invoke<T>(cmd, args)
}

export function coreListen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  return door.listen<T>(event, handler)
}

export function inDesktopShell(): boolean {
  return door.inShell()
}

/** Replaces the shell (tests); `null` restores it. */
export function setCoreDoor(next: CoreDoor | null): void {
  door = next ?? shellDoor
}
