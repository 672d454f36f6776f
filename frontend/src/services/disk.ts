// The shell's file-system, dialog and path services as the document operations use them.

import { invoke, isInShell } from '../shell/ipc'
import { dialog, opener, type DialogFilter } from '../shell/services'
import { savePathInProject, type RawDirEntry } from './names'

// The folder save dialogs start in: the open project, as the editor reports it.
let saveFolder: () => string | null = () => null

export function setSaveFolder(get: () => string | null): void {
  saveFolder = get
}

/** Where a save dialog for this name starts (a bare name goes into the project folder). */
export function saveDialogStart(defaultPath: string): string {
  return savePathInProject(defaultPath, saveFolder())
}

export const disk = {
  available: (): boolean => isInShell(),
  readDir: (path: string) => invoke<RawDirEntry[]>('plugin:fs|read_dir', { path }),
  readText: (path: string) => invoke<string>('plugin:fs|read_text_file', { path }),
  async readBytes(path: string): Promise<Uint8Array> {
    const data = await invoke<number[] | Uint8Array>('plugin:fs|read_file', { path })
    return data instanceof Uint8Array ? data : Uint8Array.from(data)
  },
  writeText: (path: string, data: string) => invoke<null>('plugin:fs|write_text_file', { path, data }),
  writeBytes: (path: string, data: Uint8Array) => invoke<null>('plugin:fs|write_file', { path, data: Array.from(data) }),
  mkdir: (path: string, recursive = false) => invoke<null>('plugin:fs|mkdir', { path, options: { recursive } }),
  remove: (path: string, recursive = false) => invoke<null>('plugin:fs|remove', { path, options: { recursive } }),
  /** Moves a file or folder to the desktop's trash. */
  trash: (path: string) => invoke<null>('plugin:fs|trash', { path }),
  rename: (oldPath: string, newPath: string) => invoke<null>('plugin:fs|rename', { oldPath, newPath }),
  exists: (path: string) => invoke<boolean>('plugin:fs|exists', { path }),
  homeDir: () => invoke<string>('plugin:path|resolve_directory', { directory: 'home' }),
  async pickFolder(): Promise<string | null> {
    const chosen = await dialog.open({ directory: true, multiple: false })
    return firstPath(chosen)
  },
  async pickFile(filters: DialogFilter[]): Promise<string | null> {
    return firstPath(await dialog.open({ multiple: false, filters }))
  },
  saveDialog: (defaultPath: string, filters: DialogFilter[]) =>
    dialog.save({ defaultPath: saveDialogStart(defaultPath), filters }),
  revealItem: (path: string) => opener.revealItemInDir(path),
}

function firstPath(chosen: string | string[] | null): string | null {
  if (Array.isArray(chosen)) return chosen[0] ?? null
  return chosen || null
}

/** A missing file as the shell and the core word it. */
export function isNotFoundMessage(message: string): boolean {
  const lower = message.toLowerCase()
  return ['no such file', 'not found', 'os error 2', 'enoent'].some((m) => lower.includes(m))
}
