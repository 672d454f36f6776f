// What the day book hangs on the editor page: the sidebar's "日历" button and the floating views it opens.
import { registerContribution } from '../../editor/contributions'

export function contributeDaybook(): void {
  registerContribution('sidebarButtons', { id: 'daybook', load: () => import('./DaybookButton.vue') })
  registerContribution('sidebarHosts', { id: 'daybook', load: () => import('./DaybookHost.vue') })
}
