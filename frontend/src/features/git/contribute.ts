// What the git room hangs on the editor page: its panel beside the sidebar, its title-bar buttons
// and the key that shows the panel.
import { registerContribution } from '../../editor/contributions'
import { registerShortcut } from '../../editor/commands'

export function contributeGit(): void {
  registerContribution('sidebarPanels', { id: 'git', load: () => import('./GitHost.vue') })
  registerContribution('titleBarButtons', { id: 'git', load: () => import('./GitTitleBar.vue') })
  registerShortcut({ id: 'git', key: 'j', shift: true, action: 'git' })
}
