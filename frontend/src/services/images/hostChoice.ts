// Which image host an upload goes to, and the hosts the settings offer.

import type { ImageHostEnv } from './env'
import { readMpCredentials } from './mp'
import { imageServiceOrigin } from './settings'

export const IMAGE_HOST_KEY = 'imgHost'
export const DEFAULT_HOST = 'default'
export const COMPRESSION_KEY = 'useCompression'

/** The hosts offered for choice, in the order they are shown. */
export const IMAGE_HOSTS = [
  { value: 'default', label: '内置图床' },
  { value: 'github', label: 'GitHub' },
  { value: 'aliOSS', label: '阿里云' },
  { value: 'txCOS', label: '腾讯云' },
  { value: 'qiniu', label: '七牛云' },
  { value: 'minio', label: 'MinIO' },
  { value: 'mp', label: '公众号' },
] as const

/** Hosts an upload still goes to when the stored choice names them (set by an import), though not offered. */
export const STORED_ONLY_HOSTS = [
  { value: 'gitee', label: 'Gitee' },
  { value: 'r2', label: 'Cloudflare R2' },
  { value: 'upyun', label: '又拍云' },
  { value: 'cloudinary', label: 'Cloudinary' },
  { value: 'formCustom', label: '自定义上传' },
] as const

export type OfferedHost = (typeof IMAGE_HOSTS)[number]['value']

/** The name the writer knows a host by (its id where it is none of the known hosts). */
export function hostLabel(host: string): string {
  return [...IMAGE_HOSTS, ...STORED_ONLY_HOSTS].find((h) => h.value === host)?.label ?? host
}

export const CHOOSE_HOST_MESSAGE = '尚未选择图床，请在「设置 -> 图床配置」中选择并配置图床'

/** The built-in host works only where the installation names its service. */
export const builtinHostConfigured = (): boolean => imageServiceOrigin() !== ''

/**
 * The host an upload goes to. With no choice or the built-in host chosen, a configured WeChat
 * account is the host (and is stored as the choice); else the built-in host when the installation
 * names its service. Null when neither can be used: the user has to choose a host first.
 */
export async function uploadHost(env: ImageHostEnv): Promise<string | null> {
  const stored = await env.getItem(IMAGE_HOST_KEY)
  if (stored && stored !== DEFAULT_HOST) return stored
  if (await readMpCredentials(env)) {
    await env.setItem(IMAGE_HOST_KEY, 'mp')
    return 'mp'
  }
  if (!builtinHostConfigured()) return null
  if (!stored) await env.setItem(IMAGE_HOST_KEY, DEFAULT_HOST)
  return DEFAULT_HOST
}

/** The host an upload goes to, or, when none can be used, the settings opened to choose one and a refusal. */
export async function requireUploadHost(env: ImageHostEnv): Promise<string> {
  const host = await uploadHost(env)
  if (host) return host
  env.openHostSettings?.()
  throw new Error(CHOOSE_HOST_MESSAGE)
}
