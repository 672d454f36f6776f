// What the inserts hang on the editor page: the host of their dialogs (tables, account cards,
// recommended reading, templates), and the templates' palette command and shortcut.
import { registerContribution } from '../../editor/contributions'
import { registerPaletteCommand, registerShortcut } from '../../editor/commands'

export function contributeInserts(): void {
  registerContribution('pageHosts', { id: 'insert', load: () => import('./InsertHost.vue') })
  registerPaletteCommand({ id: 'template', label: '模板管理', keywords: ['模板'], rank: 100, commonRank: 50 })
  registerShortcut({ id: 'template', key: 'q', shift: true, action: 'template' })
}
