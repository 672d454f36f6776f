// The account card's fetch, shared by the settings section and the publish dialog: skipped when a
// card for the same account is already shown, unless forced.

import { ref, shallowRef } from 'vue'
import {
  accountCardError,
  fetchAccountInfo,
  hasCredentials,
  normalizeWechatMpConfig,
  type AccountEnv,
  type AccountInfo,
  type WechatMpConfig,
} from '../services/wechatAccount'

export function useAccountCard(env?: AccountEnv) {
  const info = shallowRef<AccountInfo | null>(null)
  const loading = ref(false)
  let shownKey = ''

  /** Fetches the card; the error is '' on success and when nothing needed fetching. */
  async function fetchCard(config: WechatMpConfig, force = false): Promise<{ info: AccountInfo | null; error: string }> {
    const cleaned = normalizeWechatMpConfig(config)
    if (!hasCredentials(cleaned)) return { info: null, error: '' }
    const key = `${cleaned.appId}::${cleaned.proxyOrigin}`
    if (!force && info.value && key === shownKey) return { info: info.value, error: '' }
    if (loading.value) return { info: null, error: '' }
    loading.value = true
    try {
      const got = await fetchAccountInfo(cleaned, env)
      info.value = got
      shownKey = key
      return { info: got, error: '' }
    } catch (error) {
      return { info: null, error: accountCardError(error) }
    } finally {
      loading.value = false
    }
  }

  function clear(): void {
    info.value = null
    shownKey = ''
  }

  return { info, loading, fetchCard, clear }
}
