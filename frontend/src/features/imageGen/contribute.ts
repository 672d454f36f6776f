// What image generation hangs on the editor page: the host of its dialogs and the key that opens
// the image dialog. (From the palette "AI 生图" asks the docked agent, which the editor does itself.)
import { registerContribution } from '../../editor/contributions'
import { registerShortcut } from '../../editor/commands'

export function contributeImageGen(): void {
  registerContribution('pageHosts', { id: 'image-generation', load: () => import('./ImageGenHost.vue') })
  registerShortcut({ id: 'ai-image', key: 'g', shift: true, action: 'ai:image' })
}
