// Publishing's start-up: the editor's "发布到公众号" entries (sidebar, menu, title bar) open the
// publish dialog, which lives in a layer of its own above the editor page.

import { createApp } from 'vue'
import { getActivePinia } from 'pinia'
import { registerActionHandler } from '../editor/actions/runner'
import PublishingHost from './PublishingHost.vue'
import { provideUploadDialog } from '../editor/images/uploadDialog'
import { openPushDialog, openUploadDialog } from './publishingState'

/** Sent by the title bar's publish button. */
export const OPEN_PUSH_EVENT = 'cq:open-wechat-push'

let installed = false

export function installPublishing(): void {
  if (installed) return
  installed = true
  const holder = document.createElement('div')
  holder.className = 'cq-publishing-host'
  document.body.appendChild(holder)
  const app = createApp(PublishingHost)
  // The dialog reads the editor's stores: the same store instances as the page.
  const pinia = getActivePinia()
  if (pinia) app.use(pinia)
  app.mount(holder)
  registerActionHandler('wechat:push', openPushDialog)
  provideUploadDialog(openUploadDialog)
  window.addEventListener(OPEN_PUSH_EVENT, openPushDialog)
}
