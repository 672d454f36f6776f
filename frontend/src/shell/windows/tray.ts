// The main window's tray icon ("打开窗口", "退出") and hiding the window at start. The window is
// hidden only when a tray icon shows on the desktop: without one nothing could bring it back.

import { reactive } from 'vue'
import { errorMessage, invoke, listen, windowLabel } from '../ipc'
import { addPrefix } from '../storage'

export const TRAY_ID = 'caldora-tray'
export const START_MINIMIZED_KEY = 'startMinimizedToTrayEnabled'

/** Whether this window's tray icon exists and the desktop shows it. */
export const tray = reactive({ shown: false })

let ready: Promise<boolean> | null = null

/** Creates the tray icon once per page of the main window; answers whether it shows. */
export function setupTray(): Promise<boolean> {
  ready ??= createTray().catch((error) => {
    console.error('[Tray] 初始化失败', errorMessage(error))
    return false
  })
  return ready
}

async function showWindow(): Promise<void> {
  await invoke('plugin:window|show')
  await invoke('plugin:window|set_focus')
}

async function createTray(): Promise<boolean> {
  if (windowLabel() !== 'main') return false
  // A reloaded page finds the icon of its previous load; its menu acted on listeners now gone.
  if ((await invoke<number | null>('plugin:tray|get_by_id', { id: TRAY_ID })) !== null) await invoke('plugin:tray|remove_by_id', { id: TRAY_ID })
  const show = await invoke<[number, string]>('plugin:menu|new', { kind: 'MenuItem', options: { id: 'show', text: '打开窗口' } })
  const quit = await invoke<[number, string]>('plugin:menu|new', { kind: 'MenuItem', options: { id: 'quit', text: '退出' } })
  const menu = await invoke<[number, string]>('plugin:menu|new', { kind: 'Menu', options: { items: [show, quit] } })
  const icon = await invoke<number>('plugin:app|default_window_icon')
  await listen<string>('caldora://menu-item-click', ({ payload }) => {
    if (payload === 'show') showWindow().catch((e) => console.error('[Tray] 显示窗口失败', errorMessage(e)))
    else if (payload === 'quit') invoke('plugin:process|exit', { code: 0 }).catch((e) => console.error('[Tray] 退出失败', errorMessage(e)))
  })
  await listen<{ id: string; type: string }>('caldora://tray-event', ({ payload }) => {
    if (payload.id === TRAY_ID && payload.type === 'DoubleClick') showWindow().catch((e) => console.error('[Tray] 显示窗口失败', errorMessage(e)))
  })
  await invoke('plugin:tray|new', { options: { id: TRAY_ID, icon, menu: menu[0], tooltip: 'Caldora', menuOnLeftClick: true } })
  tray.shown = Boolean(await invoke<boolean>('plugin:tray|host_present'))
  return tray.shown
}

/** The stored start-minimised switch of this window (JSON; absent or unreadable means off). */
export function startMinimizedWanted(read: (key: string) => string | null = (k) => localStorage.getItem(k)): boolean {
  try {
    return JSON.parse(read(addPrefix(START_MINIMIZED_KEY)) ?? 'false') === true
  } catch {
    return false
  }
}

/** Hides the main window at start when the writer asked for it and the tray can bring it back. */
export async function checkStartMinimized(): Promise<void> {
  try {
    if (windowLabel() !== 'main' || !startMinimizedWanted()) return
    if (await setupTray()) await invoke('plugin:window|hide')
  } catch (error) {
    console.error('[Startup] 应用启动行为处理失败', errorMessage(error))
  }
}
