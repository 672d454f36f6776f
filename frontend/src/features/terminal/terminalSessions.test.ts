import type { Terminal } from '@xterm/xterm'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { DARK_PALETTE, LIGHT_PALETTE, draggedHeight, sessionName } from './terminalLook'
import { createTerminalSessions } from './terminalSessions'

// A widget that records what it is told to show and lets the test type into it.
class FakeTerminal {
  written = ''
  disposed = false
  focused = 0
  cols = 80
  rows = 24
  options: Record<string, unknown>
  private typed: ((data: string) => void) | null = null
  constructor(options: Record<string, unknown>) {
    this.options = { ...options }
  }
  open() {}
  write(data: string) {
    this.written += data
  }
  resize(cols: number, rows: number) {
    this.cols = cols
    this.rows = rows
  }
  onData(handler: (data: string) => void) {
    this.typed = handler
    return { dispose: () => (this.typed = null) }
  }
  focus() {
    this.focused++
  }
  dispose() {
    this.disposed = true
  }
  type(data: string) {
    this.typed?.(data)
  }
}

let shell: FakeShell
let widgets: FakeTerminal[]
let emptied: number
let dark: boolean
let frames: (() => void)[]

const calls = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args)
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}

function sessions() {
  return createTerminalSessions({
    makeTerminal: (options) => {
      const t = new FakeTerminal(options as Record<string, unknown>)
      widgets.push(t)
      return t as unknown as Terminal
    },
    hostOf: () => document.createElement('div'),
    rendered: async () => {},
    workingDirectory: async () => '/home/writer/notes',
    isDark: () => dark,
    onEmpty: () => emptied++,
    frame: (run) => frames.push(run),
  })
}

beforeEach(() => {
  shell = installFakeShell()
  for (const cmd of ['terminal_create', 'terminal_write', 'terminal_resize', 'terminal_kill']) shell.handlers.set(cmd, () => null)
  widgets = []
  emptied = 0
  dark = false
  frames = []
})
afterEach(() => shell.uninstall())

describe('terminal tabs', () => {
  it('keys go to the own session only, and output reaches only the widget of its session', async () => {
    const s = sessions()
    await s.open()
    const second = await s.create()
    const first = s.tabs[0]!.id
    expect(calls('terminal_create')).toEqual([
      { sessionId: first, cwd: '/home/writer/notes', cols: 80, rows: 18 },
      { sessionId: second, cwd: '/home/writer/notes', cols: 80, rows: 18 },
    ])
    expect(s.tabs.map((t) => [t.name, t.starting])).toEqual([['notes', false], ['终端 2', false]])
    widgets[0]!.type('ls\r')
    expect(calls('terminal_write')).toEqual([{ sessionId: first, data: 'ls\r' }])
    shell.emit('terminal-output', { sessionId: second, data: 'two' })
    shell.emit('terminal-output', { sessionId: 'terminal-else', data: 'else' })
    shell.emit('terminal-output', { sessionId: first, data: 42 })
    expect(widgets.map((w) => w.written)).toEqual(['', 'two'])
  })

  it('closing the middle of three selects the one before; closing the last empties the panel', async () => {
    const s = sessions()
    await s.open()
    await s.create()
    await s.create()
    const [a, b, c] = s.tabs.map((t) => t.id)
    s.select(b!)
    s.close(b!)
    expect([s.tabs.map((t) => t.id), s.current.value]).toEqual([[a, c], a])
    s.close(a!)
    expect(s.current.value).toBe(c)
    s.close(c!)
    expect(emptied).toBe(1)
    expect(calls('terminal_kill').map((x) => x.sessionId)).toEqual([b, a, c])
    expect(widgets.every((w) => w.disposed)).toBe(true)
  })

  it('a session that cannot start says so in its tab; the panel going away kills every shell', async () => {
    shell.failing.set('terminal_create', '工作目录不存在或不是文件夹')
    const s = sessions()
    await s.open()
    expect(widgets[0]!.written).toBe('\r\n启动终端失败：工作目录不存在或不是文件夹')
    shell.failing.delete('terminal_create')
    await s.create()
    s.disposeAll()
    expect(calls('terminal_kill')).toHaveLength(2)
    shell.emit('terminal-output', { sessionId: s.tabs[0]?.id ?? 'x', data: 'late' })
    expect(widgets.map((w) => w.written.includes('late'))).toEqual([false, false])
  })

  it('resizes are sent once per frame for the current tab; dark mode repaints every tab', async () => {
    const s = sessions()
    await s.open()
    for (const run of frames.splice(0)) run()
    shell.calls.length = 0
    s.refit()
    s.refit()
    expect(frames).toHaveLength(1)
    frames[0]!()
    expect(calls('terminal_resize')).toEqual([{ sessionId: s.current.value, cols: 80, rows: 24 }])
    expect(widgets[0]!.options.theme).toEqual(LIGHT_PALETTE)
    s.applyPalette(true)
    expect(widgets[0]!.options.theme).toEqual(DARK_PALETTE)
    await settle()
  })
})

describe('terminal look', () => {
  it.each([
    [260, 0, 1000, 260],
    [260, 200, 1000, 460],
    [260, 900, 1000, 720],
    [260, 900, 250, 220],
    [260, -200, 1000, 180],
  ])('height from %i dragged up %i in a window of %i is %i', (start, rise, windowHeight, expected) =>
    expect(draggedHeight(start, rise, windowHeight)).toBe(expected),
  )

  it.each([
    ['/home/writer/notes', 0, 'notes'],
    ['/home/writer/notes/', 0, 'notes'],
    ['/', 0, '终端'],
    ['/home/writer/notes', 2, '终端 3'],
  ])('a tab in %s after %i others is named %s', (cwd, existing, name) => expect(sessionName(cwd, existing)).toBe(name))
})
