// The page's storage service instance and its start-up work.

import { emit, isInShell, listen, windowLabel } from '../ipc'
import { openWindowLabels, shellCredentials } from '../services'
import { toast } from '../toast'
import { setSecretSource } from '../secretText'
import { isCredentialKey } from './keys'
import { STORAGE_CHANGED_EVENT, StorageService, type StorageChangedDetail } from './service'

export { StorageService, STORAGE_CHANGED_EVENT, type StorageChangedDetail } from './service'
export type { StorageEngine } from './engine'
export { LocalStorageEngine } from './engine'
export { isCredentialKey } from './keys'
// Plain key of the colour-scheme preference ("dark", "light" or "auto"), read before the first paint.
export { COLOR_SCHEME_KEY } from '../bootstrap/early'

export const storage = new StorageService({
  credentials: shellCredentials,
  notify: (message) => toast.error(message, { id: 'cq-credential-save' }),
})

export const addPrefix = (name: string): string => storage.addPrefix(name)

// Texts shown or logged are masked by the values the credential store holds.
setSecretSource(() => storage.credentials.knownKeys().map((key) => storage.credentials.peek(key)))

// Credentials are not in local storage, so other windows hear of a change through the shell.
const CREDENTIAL_CHANGED = 'cq:credential-changed'

async function followCredentialChanges(): Promise<void> {
  const me = windowLabel()
  window.addEventListener(STORAGE_CHANGED_EVENT, (event) => {
    const detail = (event as CustomEvent<StorageChangedDetail>).detail
    if (detail && isCredentialKey(detail.key)) emit(CREDENTIAL_CHANGED, { key: detail.key, from: me }).catch(() => {})
  })
  await listen<{ key?: unknown; from?: unknown }>(CREDENTIAL_CHANGED, (e) => {
    const key = e.payload?.key
    if (typeof key === 'string' && e.payload?.from !== me && isCredentialKey(key)) void storage.credentials.refresh(key)
  })
}

function localStore(): Storage | undefined {
  try {
    return window.localStorage
  } catch {
    return undefined
  }
}

/**
 * Work the storage needs before the first render: read credentials (bounded in time, so a
 * credential store that hangs cannot keep the page from mounting), and in the shell
 * remove the keys of editor windows that are gone.
 */
export async function prepareStorage(timeoutMs = 8000): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const preload = storage.preloadCredentials(localStore())
  await Promise.race([
    preload,
    new Promise<void>((resolve) => {
      timer = setTimeout(() => {
        console.warn('[Storage] Credential store slow to answer; continuing without waiting')
        resolve()
      }, timeoutMs)
    }),
  ])
  clearTimeout(timer)
  if (!isInShell()) return
  followCredentialChanges().catch((error) => console.warn('[Storage] Failed to follow credential changes:', error))
  // After the credential index is known, so closed windows' credentials go too.
  void preload
    .then(async () => {
      const labels = await openWindowLabels()
      // Only trust a list that contains this very window.
      if (labels && labels.includes(windowLabel())) await storage.removeKeysOfClosedWindows(labels)
    })
    .catch((error) => console.warn('[Storage] Failed to remove keys of closed windows:', error))
}
