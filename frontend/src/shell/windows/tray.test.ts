import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { installFakeShell, type FakeShell } from '../testShell'

let shell: FakeShell
let rid = 10

beforeEach(() => {
  vi.resetModules()
  localStorage.clear()
  shell = installFakeShell()
  for (const cmd of ['plugin:menu|new']) shell.handlers.set(cmd, (a) => [++rid, (a.options as { id?: string }).id ?? String(rid)])
  shell.handlers.set('plugin:app|default_window_icon', () => 7)
  shell.handlers.set('plugin:tray|get_by_id', () => null)
  shell.handlers.set('plugin:tray|new', () => [99, 'caldora-tray'])
  for (const cmd of ['plugin:tray|remove_by_id', 'plugin:window|show', 'plugin:window|set_focus', 'plugin:window|hide', 'plugin:process|exit'])
    shell.handlers.set(cmd, () => null)
})
afterEach(() => shell.uninstall())

const called = (prefix: string) => shell.calls.filter((c) => c.cmd.startsWith(prefix)).map((c) => c.cmd)

it.each([
  // label, stored switch, desktop shows trays, hidden at start
  ['main', 'true', true, true],
  ['main', 'true', false, false],
  ['main', 'false', true, false],
  ['main', 'not json', true, false],
  ['editor-1', 'true', true, false],
])('window %s with the switch %s and a tray host %s is hidden: %s', async (label, stored, host, hidden) => {
  window.__CALDORA_IPC__!.windowLabel = label
  shell.handlers.set('plugin:tray|host_present', () => host)
  const { addPrefix } = await import('../storage')
  localStorage.setItem(addPrefix('startMinimizedToTrayEnabled'), stored)
  const { checkStartMinimized, setupTray, tray } = await import('./tray')
  await Promise.all([checkStartMinimized(), setupTray()])
  expect(called('plugin:window|hide').length).toBe(hidden ? 1 : 0)
  expect(called('plugin:tray|new').length).toBe(label === 'main' ? 1 : 0)
  expect(tray.shown).toBe(label === 'main' && host)
})

it('builds the tray menu once, replaces the icon of an earlier load, and acts on its items', async () => {
  shell.handlers.set('plugin:tray|get_by_id', () => 42)
  shell.handlers.set('plugin:tray|host_present', () => true)
  const { setupTray } = await import('./tray')
  await Promise.all([setupTray(), setupTray()])
  expect(called('plugin:tray|')).toEqual(['plugin:tray|get_by_id', 'plugin:tray|remove_by_id', 'plugin:tray|new', 'plugin:tray|host_present'])
  const items = shell.calls.filter((c) => c.cmd === 'plugin:menu|new').map((c) => (c.args.options as { text?: string }).text)
  expect(items).toEqual(['打开窗口', '退出', undefined])
  expect(shell.calls.find((c) => c.cmd === 'plugin:tray|new')!.args).toEqual({
    options: { id: 'caldora-tray', icon: 7, menu: rid, tooltip: 'Caldora', menuOnLeftClick: true },
  })

  shell.emit('caldora://menu-item-click', 'show')
  await vi.waitFor(() => expect(called('plugin:window|')).toEqual(['plugin:window|show', 'plugin:window|set_focus']))
  shell.emit('caldora://tray-event', { id: 'caldora-tray', type: 'DoubleClick' })
  await vi.waitFor(() => expect(called('plugin:window|').length).toBe(4))
  shell.emit('caldora://menu-item-click', 'quit')
  await vi.waitFor(() => expect(shell.calls.find((c) => c.cmd === 'plugin:process|exit')?.args).toEqual({ code: 0 }))
})

it('a failing tray leaves the window shown and logs why', async () => {
  const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
  shell.failing.set('plugin:tray|new', 'no tray')
  window.__CALDORA_IPC__!.windowLabel = 'main'
  const { addPrefix } = await import('../storage')
  localStorage.setItem(addPrefix('startMinimizedToTrayEnabled'), 'true')
  const { checkStartMinimized } = await import('./tray')
  await checkStartMinimized()
  expect(called('plugin:window|hide')).toEqual([])
  expect(errors).toHaveBeenCalledWith('[Tray] 初始化失败', 'no tray')
  errors.mockRestore()
})
