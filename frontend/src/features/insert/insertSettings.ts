// Addresses of the insert dialogs that belong to the deployment, set when the page is built.

import { HELP_PAGES, helpPageUrl } from '../../editor/actions/menu'
import { isWebUrl } from './markup'

// WeChat's own icon: what a card without a logo shows unless the build names another picture.
const WECHAT_ICON = 'https://res.wx.qq.com/a/wx_fed/assets/res/NTI4MWU5.ico'

/** The picture of an account card whose logo was left empty (VITE_CALDORA_MP_PROFILE_LOGO). */
export function mpProfileDefaultLogo(configured: unknown = import.meta.env.VITE_CALDORA_MP_PROFILE_LOGO): string {
  const value = typeof configured === 'string' ? configured.trim() : ''
  return isWebUrl(value) ? value : WECHAT_ICON
}

/**
 * Where " 如何获取公众号 ID？ " leads (VITE_CALDORA_MP_PROFILE_HELP_URL), else the product's
 * documentation; null when the build names neither.
 */
export function mpProfileHelpUrl(configured: unknown = import.meta.env.VITE_CALDORA_MP_PROFILE_HELP_URL): string | null {
  const value = typeof configured === 'string' ? configured.trim() : ''
  return isWebUrl(value) ? new URL(value).href : helpPageUrl('docs', HELP_PAGES)
}
