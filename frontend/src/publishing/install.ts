// Publishing's start-up: the editor's "发布到公众号" entries (sidebar, menu, title bar) open the
// publish dialog, which lives in a layer of its own above the editor page. The layer and the
// dialogs' code load on the first of those requests: loaded at start, they held the page ~40 ms.

import { createApp } from 'vue'
import { getActivePinia } from 'pinia'
import { errorMessage } from '../shell/ipc'
import { toast } from '../shell/toast'
import { registerActionHandler } from '../editor/actions/runner'
import { provideUploadDialog } from '../editor/images/uploadDialog'
import { openPushDialog, openUploadDialog, publishing } from './publishingState'

/** Sent by the title bar's publish button. */
export const OPEN_PUSH_EVENT = 'cq:open-wechat-push'

let installed = false
let host: Promise<void> | null = null

function mountHost(): Promise<void> {
  host ??= import('./PublishingHost.vue').then(({ default: PublishingHost }) => {
    const holder = document.createElement('div')
    holder.className = 'cq-publishing-host'
    document.body.appendChild(holder)
    const app = createApp(PublishingHost)
    // The dialog reads the editor's stores: the same store instances as the page.
    const pinia = getActivePinia()
    if (pinia) app.use(pinia)
    app.mount(holder)
  })
  return host
}

/**
 * Opens a dialog of the layer: it shows once the layer is there (the dialogs open from their state).
 * A layer that cannot load says so, and the next request tries again.
 */
const opening = (open: () => void, label: string) => () => {
  open()
  mountHost().catch((error) => {
    host = null
    publishing.pushOpen = publishing.uploadOpen = false
    console.error('[publishing] the publish dialog failed to load', error)
    toast.error(`「${label}」窗口加载失败：${errorMessage(error)}`)
  })
}

export function installPublishing(): void {
  if (installed) return
  installed = true
  const openPush = opening(openPushDialog, '发布到公众号')
  registerActionHandler('wechat:push', openPush)
  provideUploadDialog(opening(openUploadDialog, '上传图片'))
  window.addEventListener(OPEN_PUSH_EVENT, openPush)
}
