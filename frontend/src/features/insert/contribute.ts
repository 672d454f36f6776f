// What the inserts hang on the editor page: the host of their dialogs (tables, account cards,
// recommended reading, templates).
import { registerContribution } from '../../editor/contributions'

export function contributeInserts(): void {
  registerContribution('pageHosts', { id: 'insert', load: () => import('./InsertHost.vue') })
}
