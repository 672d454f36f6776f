// What the git room hangs on the editor page: its panel beside the sidebar and its title-bar buttons.
import { registerContribution } from '../../editor/contributions'

export function contributeGit(): void {
  registerContribution('sidebarPanels', { id: 'git', load: () => import('./GitHost.vue') })
  registerContribution('titleBarButtons', { id: 'git', load: () => import('./GitTitleBar.vue') })
}
