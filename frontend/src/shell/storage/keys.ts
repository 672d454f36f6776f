// Key families of the page's persisted state.

export const KEY_PREFIX = 'MD__'

// Calendar, to-do and journal data is common to every window, and so are the writer's saved
// templates and the chat bridge's settings: kept per window they would vanish when an editor
// window closes and its keys are removed.
export const SHARED_PREFIXED_NAMES: ReadonlySet<string> = new Set([
  'dailyProgress',
  'dailyTodos',
  'dailyJournals',
  'templates',
  'recommend_reading_templates',
  // The chat bridge runs in the main window, but the agent may connect it from any window.
  'creation_agent_feishu_bridge_config',
])

/** The window-scoped prefix for a page address's query: "MD__", or "MD__<sid>__" in a window with a sid. */
export function windowPrefix(search: string): string {
  let sid = ''
  try {
    sid = (new URLSearchParams(search).get('sid') ?? '').trim()
  } catch {
    sid = ''
  }
  return sid ? `${KEY_PREFIX}${sid}__` : KEY_PREFIX
}

/** Builds `addPrefix` for one window prefix. */
export function prefixer(prefix: string): (name: string) => string {
  return (name: string) => (SHARED_PREFIXED_NAMES.has(name) ? KEY_PREFIX + name : prefix + name)
}

// Names whose values hold a secret, wholly or inside their JSON; they live in the
// system's credential store, never in local storage.
const CREDENTIAL_NAMES: ReadonlySet<string> = new Set([
  'mpConfig',
  'wechat_mp_config',
  'mp_upload_config',
  'githubConfig',
  'giteeConfig',
  'aliOSSConfig',
  'txCOSConfig',
  'qiniuConfig',
  'minioConfig',
  'r2Config',
  'upyunConfig',
  'telegramConfig',
  'cloudinaryConfig',
  'formCustomConfig',
  'pixabay_user_api_key',
  'cq_ai_providers_config',
  'ai_config',
  'metaso_user_api_key',
  'tavily_user_api_key',
  'serper_user_api_key',
  'brave_search_user_api_key',
  'wolfram_alpha_app_id',
  'mineru_api_token',
  'creation_agent_feishu_bridge_config',
])

const CREDENTIAL_NAME_PREFIXES = ['mpToken:', 'openai_image_key_', 'openai_image_secret_key_']

/** Credential names stored under the window's prefix. */
export const WINDOW_SCOPED_CREDENTIAL_NAMES: ReadonlySet<string> = new Set(['mineru_api_token'])

/** Credential names that exist whatever the settings; they are read before the first render. */
export const FIXED_CREDENTIAL_NAMES: readonly string[] = [...CREDENTIAL_NAMES]

function isCredentialName(name: string): boolean {
  return CREDENTIAL_NAMES.has(name) || CREDENTIAL_NAME_PREFIXES.some((p) => name.startsWith(p) && name.length > p.length)
}

/** True for a stored key (plain, or with any window prefix) that holds a credential. */
export function isCredentialKey(key: string): boolean {
  if (isCredentialName(key)) return true
  if (!key.startsWith(KEY_PREFIX)) return false
  const rest = key.slice(KEY_PREFIX.length)
  if (isCredentialName(rest)) return true
  const sep = rest.indexOf('__')
  return sep > 0 && isCredentialName(rest.slice(sep + 2))
}

const EDITOR_WINDOW_KEY = /^MD__(editor-\d+)__./

/** The editor window a window-scoped key belongs to, if any. */
export function editorWindowOfKey(key: string): string | null {
  const m = EDITOR_WINDOW_KEY.exec(key)
  return m ? m[1]! : null
}
