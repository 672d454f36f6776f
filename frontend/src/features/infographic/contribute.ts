// What the infographic room hangs on the editor page: the host of its dialogs and of the tools dialog.
import { registerContribution } from '../../editor/contributions'

export function contributeInfographic(): void {
  registerContribution('pageHosts', { id: 'infographic', load: () => import('./InfographicHost.vue') })
}
