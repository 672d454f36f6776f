// What image generation hangs on the editor page: the host of its dialogs.
import { registerContribution } from '../../editor/contributions'

export function contributeImageGen(): void {
  registerContribution('pageHosts', { id: 'image-generation', load: () => import('./ImageGenHost.vue') })
}
