// What the day book hangs on the editor page: the sidebar's "日历" button and the floating views it
// opens, and the journal's palette command, shortcut and slash word (carried out by its host).
import { registerContribution } from '../../editor/contributions'
import { registerPaletteCommand, registerShortcut, registerSlashWord } from '../../editor/commands'

export function contributeDaybook(): void {
  registerContribution('sidebarButtons', { id: 'daybook', load: () => import('./DaybookButton.vue') })
  registerContribution('sidebarHosts', { id: 'daybook', load: () => import('./DaybookHost.vue') })
  registerPaletteCommand({ id: 'linguang:open', label: '打开灵光', keywords: ['灵光', '日记', '反思'], rank: 70 })
  registerShortcut({ id: 'linguang-open', key: 'm', shift: true, action: 'linguang:open' })
  registerSlashWord('lg', 'linguang:open')
}
