// Links clicked in the preview open in the system browser; script and data addresses never do.

import { isInShell } from '../../shell/ipc'
import { opener } from '../../shell/services'
import { toast } from '../../shell/toast'

export type LinkAction = 'default' | 'blocked' | 'external'

export function classifyLink(href: string | null | undefined): LinkAction {
  const url = (href ?? '').trim()
  if (!url || url.startsWith('#')) return 'default'
  if (/^(javascript|data):/i.test(url)) return 'blocked'
  return 'external'
}

export async function openExternalLink(url: string): Promise<void> {
  const action = classifyLink(url)
  if (action === 'default') return
  if (action === 'blocked') {
    toast.error('不支持打开该链接')
    return
  }
  try {
    if (isInShell()) {
      await opener.openUrl(url)
      return
    }
    // With "noopener" a browser answers null even when the tab opened, so the link is cut from
    // this page by hand instead.
    const opened = window.open(url, '_blank')
    if (!opened) toast.error('无法打开链接，请手动复制链接地址')
    else opened.opener = null
  } catch {
    toast.error('打开链接失败')
  }
}
