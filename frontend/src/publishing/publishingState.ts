// Which publishing dialogs are open; the editor's entries ask through its action handlers.

import { reactive } from 'vue'
import { hasActionHandler, openSettings } from '../editor/actions/runner'

export const publishing = reactive({ pushOpen: false, accountOpen: false, uploadOpen: false })

export function openPushDialog(): void {
  publishing.pushOpen = true
}

/** The settings panel on the "公众号" category; where no panel exists, the account settings of their own. */
export function openAccountSettings(): void {
  publishing.pushOpen = false
  if (hasActionHandler('settings')) openSettings('wechat')
  else publishing.accountOpen = true
}

/** " 上传图片 " of the editor. */
export function openUploadDialog(): void {
  publishing.uploadOpen = true
}
