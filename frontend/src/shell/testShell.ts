// A stand-in for the desktop shell in unit tests: an in-memory disk and recorded calls.

import type { ShellBridge } from './ipc'

export interface FakeShell {
  files: Map<string, string>
  dirs: Set<string>
  trashed: string[]
  calls: { cmd: string; args: Record<string, unknown> }[]
  /** Answers of the next dialogs, in order. */
  dialogAnswers: (string | null)[]
  /** Commands that fail with the given message. */
  failing: Map<string, string>
  clipboard: { html?: string; text?: string }
  handlers: Map<string, (args: Record<string, unknown>) => unknown>
  emit(event: string, payload: unknown): void
  uninstall(): void
}

const parent = (p: string) => p.slice(0, p.lastIndexOf('/')) || '/'

export function installFakeShell(home = '/home/writer'): FakeShell {
  const listeners = new Map<string, ((e: { event: string; payload: unknown; id: number }) => void)[]>()
  const shell: FakeShell = {
    files: new Map(),
    dirs: new Set(['/', home]),
    trashed: [],
    calls: [],
    dialogAnswers: [],
    failing: new Map(),
    clipboard: {},
    handlers: new Map(),
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h({ event, payload, id: 1 })
    },
    uninstall() {
      delete window.__CALDORA_IPC__
    },
  }
  const exists = (p: string) => shell.files.has(p) || shell.dirs.has(p)
  const notFound = (p: string) => `No such file or directory (os error 2): ${p}`
  const builtin: Record<string, (a: Record<string, unknown>) => unknown> = {
    'plugin:fs|read_dir': ({ path }) => {
      const dir = String(path)
      if (!shell.dirs.has(dir)) throw notFound(dir)
      const names = new Map<string, boolean>()
      for (const f of shell.files.keys()) if (parent(f) === dir) names.set(f.slice(dir.length + 1), false)
      for (const d of shell.dirs) if (d !== dir && parent(d) === dir) names.set(d.slice(dir.length + 1), true)
      return [...names].map(([name, isDirectory]) => ({ name, isDirectory, isFile: !isDirectory, isSymlink: false }))
    },
    'plugin:fs|read_text_file': ({ path }) => {
      const text = shell.files.get(String(path))
      if (text === undefined) throw notFound(String(path))
      return text
    },
    'plugin:fs|read_file': ({ path }) => {
      const text = shell.files.get(String(path))
      if (text === undefined) throw notFound(String(path))
      return Array.from(new TextEncoder().encode(text))
    },
    'plugin:fs|write_text_file': ({ path, data }) => {
      if (!shell.dirs.has(parent(String(path)))) throw notFound(String(path))
      shell.files.set(String(path), String(data))
      return null
    },
    'plugin:fs|exists': ({ path }) => exists(String(path)),
    'plugin:fs|mkdir': ({ path, options }) => {
      const dir = String(path)
      if (exists(dir)) throw `File exists (os error 17): ${dir}`
      if (!shell.dirs.has(parent(dir))) {
        if (!(options as { recursive?: boolean })?.recursive) throw notFound(dir)
        let p = parent(dir)
        while (!shell.dirs.has(p)) {
          shell.dirs.add(p)
          p = parent(p)
        }
      }
      shell.dirs.add(dir)
      return null
    },
    'plugin:fs|remove': ({ path }) => {
      const p = String(path)
      if (!exists(p)) throw notFound(p)
      shell.files.delete(p)
      for (const f of [...shell.files.keys()]) if (f.startsWith(`${p}/`)) shell.files.delete(f)
      for (const d of [...shell.dirs]) if (d === p || d.startsWith(`${p}/`)) shell.dirs.delete(d)
      return null
    },
    // The desktop's trash: what went there is listed in shell.trashed.
    'plugin:fs|trash': ({ path }) => {
      const p = String(path)
      if (!exists(p)) throw notFound(p)
      shell.trashed.push(p)
      shell.files.delete(p)
      for (const f of [...shell.files.keys()]) if (f.startsWith(`${p}/`)) shell.files.delete(f)
      for (const d of [...shell.dirs]) if (d === p || d.startsWith(`${p}/`)) shell.dirs.delete(d)
      return null
    },
    'plugin:fs|rename': ({ oldPath, newPath }) => {
      const from = String(oldPath)
      const to = String(newPath)
      if (!exists(from)) throw notFound(from)
      const move = (p: string) => to + p.slice(from.length)
      for (const [f, text] of [...shell.files]) {
        if (f === from || f.startsWith(`${from}/`)) {
          shell.files.delete(f)
          shell.files.set(move(f), text)
        }
      }
      for (const d of [...shell.dirs]) {
        if (d === from || d.startsWith(`${from}/`)) {
          shell.dirs.delete(d)
          shell.dirs.add(move(d))
        }
      }
      return null
    },
    'plugin:path|resolve_directory': () => home,
    'plugin:dialog|open': () => shell.dialogAnswers.shift() ?? null,
    'plugin:dialog|save': () => shell.dialogAnswers.shift() ?? null,
    'plugin:clipboard-manager|write_html': ({ html, altText }) => {
      shell.clipboard = { html: String(html), text: altText === undefined ? undefined : String(altText) }
      return null
    },
    'plugin:clipboard-manager|write_text': ({ text }) => {
      shell.clipboard = { text: String(text) }
      return null
    },
    workspace_open: ({ root }) => ({ root, workspace: { artifactAutoSave: true } }),
    workspace_close: () => null,
  }
  const bridge: ShellBridge = {
    windowLabel: 'main',
    async invoke(cmd, args = {}) {
      const a = args as Record<string, unknown>
      shell.calls.push({ cmd, args: a })
      const failure = shell.failing.get(cmd)
      if (failure !== undefined) throw failure
      const handler = shell.handlers.get(cmd) ?? builtin[cmd]
      if (!handler) throw `Command ${cmd} not found`
      return handler(a)
    },
    async listen(event, handler) {
      listeners.set(event, [...(listeners.get(event) ?? []), handler])
      return () => listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler))
    },
    async emit() {},
    async emitTo() {},
  }
  window.__CALDORA_IPC__ = bridge
  return shell
}

/**
 * A shell whose font service draws with the given faces, or cannot say; `asked` gives the
 * families of each question it was asked, in order.
 */
export function installFontShell(installed: readonly string[], fail = false): { shell: FakeShell; asked: () => string[][] } {
  const shell = installFakeShell()
  const command = 'plugin:fonts|usable_families'
  shell.handlers.set(command, ({ families }) => (families as string[]).filter((f) => installed.includes(f)))
  if (fail) shell.failing.set(command, 'no fonts service')
  const asked = () => shell.calls.filter((c) => c.cmd === command).map((c) => c.args.families as string[])
  return { shell, asked }
}
