// The one WeChat Official Account of this installation: its stored record (kept in the credential
// store by the storage service), the older record forms it replaces, the connection test, the
// account card's data and the cached access token.

import { callCore, type CoreArgs, type CoreCommand } from '../shell/coreCommands'
import type { CoreResults } from '../shell/coreTypes'
import { errorMessage } from '../shell/ipc'
import { storage } from '../shell/storage'

/** What the account functions need from the page; tests hand in a fake. */
export interface AccountEnv {
  getItem(key: string): Promise<string | null>
  setItem(key: string, value: string): Promise<void>
  invoke<K extends CoreCommand>(command: K, args: CoreArgs[K]): Promise<CoreResults[K]>
  fetch(input: string, init?: RequestInit): Promise<Response>
  now(): number
}

export const pageAccountEnv: AccountEnv = {
  getItem: (key) => storage.get(key),
  setItem: (key, value) => storage.set(key, value),
  invoke: callCore,
  fetch: (input, init) => fetch(input, init),
  now: () => Date.now(),
}

export const WECHAT_MP_CONFIG_KEY = 'wechat_mp_config'
export const LEGACY_MP_CONFIG_KEY = 'mpConfig'
export const WECHAT_PUSH_CONFIG_KEY = 'wechat_push_config'
const IMAGE_HOST_KEY = 'imgHost'

export interface WechatMpConfig {
  appId: string
  appSecret: string
  proxyOrigin: string
  author: string
}

export const MISSING_CREDENTIALS = '请提供公众号 AppID 和 AppSecret'

const ZERO_WIDTH = /[\u200B-\u200D\u2060\uFEFF]/g

const text = (value: unknown): string => (typeof value === 'string' ? value : '')

export const cleanCredential = (value: unknown): string => text(value).replace(ZERO_WIDTH, '').trim()

// Older versions offered a relay of the product's own service as the proxy; old records may
// still name it. It is never used as a proxy: no secret or token goes to a relay of ours.
const LEGACY_RELAY_HOST = 'caldora.app'

export function isLegacyRelayOrigin(origin: string): boolean {
  let url: URL
  try {
    url = new URL(origin.trim())
  } catch {
    return false
  }
  return (
    (url.protocol === 'http:' || url.protocol === 'https:') &&
    url.hostname.toLowerCase().replace(/^www\./, '') === LEGACY_RELAY_HOST &&
    !url.port &&
    url.pathname.replace(/\/+$/, '') === '' &&
    !url.search &&
    !url.hash
  )
}

export function normalizeProxyOrigin(value: unknown): string {
  const origin = text(value).trim().replace(/\/+$/, '')
  return origin && isLegacyRelayOrigin(origin) ? '' : origin
}

export function normalizeWechatMpConfig(raw: Partial<Record<keyof WechatMpConfig, unknown>> | null | undefined): WechatMpConfig {
  return {
    appId: cleanCredential(raw?.appId),
    appSecret: cleanCredential(raw?.appSecret),
    proxyOrigin: normalizeProxyOrigin(raw?.proxyOrigin),
    author: text(raw?.author).trim(),
  }
}

function parseObject(raw: string | null): Record<string, unknown> | null {
  if (!raw) return null
  try {
    const value = JSON.parse(raw) as unknown
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null
  } catch {
    return null
  }
}

async function readRecord(env: AccountEnv, key: string): Promise<Record<string, unknown> | null> {
  return parseObject(await env.getItem(key))
}

/** Credentials found in an older record, as typed there; null when it has none. */
export function legacyCredentials(
  mpConfig: Record<string, unknown> | null,
  pushConfig: Record<string, unknown> | null,
): { appId: string; appSecret: string; proxyOrigin: string } | null {
  if (text(mpConfig?.appID) && text(mpConfig?.appsecret)) {
    return { appId: text(mpConfig!.appID), appSecret: text(mpConfig!.appsecret), proxyOrigin: normalizeProxyOrigin(mpConfig!.proxyOrigin) }
  }
  if (text(pushConfig?.appId) && text(pushConfig?.appSecret)) {
    return { appId: text(pushConfig!.appId), appSecret: text(pushConfig!.appSecret), proxyOrigin: normalizeProxyOrigin(pushConfig!.proxyOrigin) }
  }
  return null
}

const PUSH_CREDENTIAL_FIELDS = ['appId', 'appSecret', 'proxyOrigin'] as const

/**
 * Moves the credentials of an older record into the current one. The draft settings record lives
 * in plain storage, so once its credentials are carried over they are removed from it.
 */
export async function migrateLegacyWechatConfig(env: AccountEnv): Promise<void> {
  const current = await readRecord(env, WECHAT_MP_CONFIG_KEY)
  const push = await readRecord(env, WECHAT_PUSH_CONFIG_KEY)
  if (!(text(current?.appId) && text(current?.appSecret))) {
    const legacy = legacyCredentials(await readRecord(env, LEGACY_MP_CONFIG_KEY), push)
    if (legacy) {
      await env.setItem(WECHAT_MP_CONFIG_KEY, JSON.stringify({ ...legacy, author: text(current?.author) }))
    } else {
      return
    }
  }
  if (push && PUSH_CREDENTIAL_FIELDS.some((field) => field in push)) {
    const rest = { ...push }
    for (const field of PUSH_CREDENTIAL_FIELDS) delete rest[field]
    await env.setItem(WECHAT_PUSH_CONFIG_KEY, JSON.stringify(rest))
  }
}

/** The account settings, normalised, after carrying over any older record. */
export async function getWechatMpConfig(env: AccountEnv = pageAccountEnv): Promise<WechatMpConfig> {
  await migrateLegacyWechatConfig(env)
  return normalizeWechatMpConfig(await readRecord(env, WECHAT_MP_CONFIG_KEY))
}

/** The stored record exactly as typed (for the bound fields of the dialogs). */
export async function readWechatMpRecord(env: AccountEnv = pageAccountEnv): Promise<WechatMpConfig> {
  const raw = await readRecord(env, WECHAT_MP_CONFIG_KEY)
  return { appId: text(raw?.appId), appSecret: text(raw?.appSecret), proxyOrigin: text(raw?.proxyOrigin), author: text(raw?.author) }
}

export async function writeWechatMpRecord(record: WechatMpConfig, env: AccountEnv = pageAccountEnv): Promise<void> {
  await env.setItem(WECHAT_MP_CONFIG_KEY, JSON.stringify(record))
}

/** Stores the given fields over the current ones; a complete account becomes the image host. */
export async function saveWechatMpConfig(partial: Partial<WechatMpConfig>, env: AccountEnv = pageAccountEnv): Promise<WechatMpConfig> {
  const stored = normalizeWechatMpConfig(await readRecord(env, WECHAT_MP_CONFIG_KEY))
  const given = Object.fromEntries(Object.entries(partial).filter(([, v]) => v !== undefined))
  const next = normalizeWechatMpConfig({ ...stored, ...given })
  await env.setItem(WECHAT_MP_CONFIG_KEY, JSON.stringify(next))
  if (next.appId && next.appSecret) await env.setItem(IMAGE_HOST_KEY, 'mp')
  return next
}

export const hasCredentials = (config: Pick<WechatMpConfig, 'appId' | 'appSecret'>): boolean =>
  Boolean(cleanCredential(config.appId) && cleanCredential(config.appSecret))

// ---- masks and the account card ----

export function maskAppId(appId: string): string {
  if (!appId) return ''
  if (appId.length <= 8) return `${appId.slice(0, 2)}***`
  return `${appId.slice(0, 4)}***${appId.slice(-4)}`
}

/** The principal name with its middle hidden; the test result ends long names in "...", the cards in "…". */
export function maskPrincipalName(name: string, style: 'result' | 'card'): string {
  const chars = Array.from(name)
  if (chars.length === 0) return style === 'card' ? '-' : ''
  if (chars.length === 1) return '*'
  if (chars.length === 2) return `${chars[0]}*`
  const hidden = chars.length - 2
  const more = hidden > 6 ? (style === 'card' ? '…' : '...') : ''
  return `${chars[0]}${'*'.repeat(Math.min(hidden, 6))}${more}${chars[chars.length - 1]}`
}

const ACCOUNT_TYPES: Record<number, string> = { 1: '订阅号', 2: '服务号', 3: '小程序' }

export function accountTypeLabel(type: unknown, style: 'result' | 'card'): string {
  return (typeof type === 'number' && ACCOUNT_TYPES[type]) || (style === 'card' ? '-' : '未知')
}

export interface AccountInfo {
  nickname: string
  avatarUrl: string
  accountType: number | null
  isVerified: boolean
  principalName: string
  signature: string
}

const objectOf = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {}

/** The fields of the account's basic information that the cards and the test show. */
export function parseAccountInfo(raw: unknown): AccountInfo {
  const info = objectOf(raw)
  const signature = text(objectOf(info.signature_info).signature) || text(info.signature)
  return {
    nickname: text(info.nickname),
    avatarUrl: text(objectOf(info.head_image_info).head_image_url).replace(/^http:\/\//i, 'https://'),
    accountType: typeof info.account_type === 'number' ? info.account_type : null,
    isVerified: Boolean(objectOf(info.wx_verify_info).qualification_verify),
    principalName: text(info.principal_name),
    signature: signature.trim(),
  }
}

/** The WeChat error code quoted in a message, or null. */
export function wechatErrorCode(message: string): number | null {
  const match = /"errcode"\s*:\s*(\d+)/.exec(message)
  return match ? Number(match[1]) : null
}

/** The message of an account-card failure. */
export function accountCardError(error: unknown): string {
  const message = errorMessage(error)
  if (wechatErrorCode(message) === 40164) return '公众号信息获取失败：当前出口 IP 未在公众号 IP 白名单（40164）'
  return message || '公众号信息获取失败'
}

const proxyArg = (proxyOrigin: string) => (proxyOrigin ? { proxyOrigin } : {})

/** A fresh token and the account's basic information (the account cards). */
export async function fetchAccountInfo(config: WechatMpConfig, env: AccountEnv = pageAccountEnv): Promise<AccountInfo> {
  const accessToken = await env.invoke('mp_get_access_token', { appId: config.appId, appSecret: config.appSecret, ...proxyArg(config.proxyOrigin) })
  const info = await env.invoke('mp_get_account_basic_info', { accessToken: String(accessToken), ...proxyArg(config.proxyOrigin) })
  return parseAccountInfo(info)
}

export interface WechatTestResult {
  ok: boolean
  appIdMasked: string
  proxyOrigin: string
  author: string
  account?: { nickname: string; accountType: string; isVerified: boolean; principalNameMasked: string; signature: string }
  error?: string
  errcode?: number | null
}

/** Tries the stored account, with the given fields in place of the stored ones; stores nothing. */
export async function testWechatMpConfig(partial: Partial<WechatMpConfig> = {}, env: AccountEnv = pageAccountEnv): Promise<WechatTestResult> {
  const stored = await getWechatMpConfig(env)
  const given = Object.fromEntries(Object.entries(partial).filter(([, v]) => v !== undefined))
  const config = normalizeWechatMpConfig({ ...stored, ...given })
  const base = { appIdMasked: maskAppId(config.appId), proxyOrigin: config.proxyOrigin, author: config.author }
  if (!hasCredentials(config)) return { ok: false, ...base, error: MISSING_CREDENTIALS, errcode: null }
  try {
    const info = await fetchAccountInfo(config, env)
    return {
      ok: true,
      ...base,
      account: {
        nickname: info.nickname,
        accountType: accountTypeLabel(info.accountType, 'result'),
        isVerified: info.isVerified,
        principalNameMasked: maskPrincipalName(info.principalName, 'result'),
        signature: info.signature,
      },
    }
  } catch (error) {
    const message = errorMessage(error)
    return { ok: false, ...base, error: message, errcode: wechatErrorCode(message) }
  }
}

// ---- the cached access token ----

interface CachedToken {
  access_token: string
  expires_in: number
  expire: number
}

/** A cached token is used only while more than this is left of its life. */
export const TOKEN_SAFETY_MARGIN_MS = 5 * 60 * 1000

/** WeChat's codes for a token that is invalid or has expired. */
const INVALID_TOKEN_CODES = new Set([40001, 40014, 42001])

const TOKEN_TIMEOUT_MS = 30_000

/** True when WeChat refused a call because its token is invalid or has expired. */
export function isInvalidTokenError(error: unknown): boolean {
  const code = wechatErrorCode(errorMessage(error))
  return code !== null && INVALID_TOKEN_CODES.has(code)
}

async function secretTag(secret: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(secret))
  return Array.from(new Uint8Array(digest).subarray(0, 8), (b) => b.toString(16).padStart(2, '0')).join('')
}

/** The cache key of a token: the AppID and a hash of the secret, so a new secret never reuses an old token. */
export async function tokenCacheKey(appId: string, appSecret: string): Promise<string> {
  return `mpToken:${appId}:${await secretTag(appSecret)}`
}

function commandFailure(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  if (error && typeof error === 'object') {
    const message = (error as { message?: unknown }).message
    if (typeof message === 'string') return message
    try {
      return JSON.stringify(error)
    } catch {
      return '网络错误'
    }
  }
  return '网络错误'
}

async function postJson(env: AccountEnv, url: string, body: unknown): Promise<unknown> {
  const controller = typeof AbortController === 'undefined' ? null : new AbortController()
  const timer = controller ? setTimeout(() => controller.abort(), TOKEN_TIMEOUT_MS) : undefined
  try {
    const res = await env.fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      signal: controller?.signal,
    })
    const answer = await res.text()
    if (!res.ok) throw new Error(`HTTP ${res.status}: ${answer}`)
    return JSON.parse(answer) as unknown
  } finally {
    clearTimeout(timer)
  }
}

/**
 * An access token, from the cache while more than the safety margin of it is left, else from the
 * core and, failing that, from the given proxy origin. Empty when the core answers no token.
 */
export async function getMpToken(appIdRaw: string, appSecretRaw: string, proxyOriginRaw: string, env: AccountEnv = pageAccountEnv): Promise<string> {
  const appId = cleanCredential(appIdRaw)
  const appSecret = cleanCredential(appSecretRaw)
  const proxyOrigin = proxyOriginRaw.trim().replace(/\/+$/, '')
  const key = await tokenCacheKey(appId, appSecret)
  const cached = await readRecord(env, key)
  if (cached && typeof cached.access_token === 'string' && cached.access_token && typeof cached.expire === 'number') {
    if (cached.expire - TOKEN_SAFETY_MARGIN_MS > env.now()) return cached.access_token
  }
  const store = async (token: CachedToken) => {
    try {
      await env.setItem(key, JSON.stringify(token))
    } catch (error) {
      console.warn('[WeChat] Failed to cache the access token:', errorMessage(error))
    }
  }
  let first: string
  try {
    const token = await env.invoke('mp_get_access_token', { appId, appSecret })
    if (typeof token !== 'string' || !token) return ''
    await store({ access_token: token, expires_in: 7200, expire: env.now() + 7_200_000 })
    return token
  } catch (error) {
    first = commandFailure(error)
  }
  if (!proxyOrigin) throw new Error(`获取 access_token 失败（直连模式）：${first}`)
  try {
    const body = await postJson(env, `${proxyOrigin}/cgi-bin/stable_token`, { grant_type: 'client_credential', appid: appId, secret: appSecret })
    const record = objectOf(body)
    if (typeof record.access_token !== 'string' || !record.access_token) throw new Error(`代理响应异常：${JSON.stringify(body)}`)
    const expiresIn = Number(record.expires_in) || 0
    await store({ access_token: record.access_token, expires_in: expiresIn, expire: env.now() + expiresIn * 1000 })
    return record.access_token
  } catch (error) {
    throw new Error(`获取 access_token 失败（直连模式）：${first}；代理回退失败：${errorMessage(error)}`)
  }
}

/** Forgets the cached token of an account (WeChat said it is no longer valid). */
export async function dropMpToken(appId: string, appSecret: string, env: AccountEnv = pageAccountEnv): Promise<void> {
  await env.setItem(await tokenCacheKey(cleanCredential(appId), cleanCredential(appSecret)), '')
}

/**
 * Runs one call with the cached token; when WeChat answers that the token is invalid, the call
 * runs once more with a token fetched afresh.
 */
export async function withMpToken<T>(
  account: { appId: string; appSecret: string; proxyOrigin: string },
  call: (token: string) => Promise<T>,
  env: AccountEnv = pageAccountEnv,
): Promise<T> {
  const token = await getMpToken(account.appId, account.appSecret, account.proxyOrigin, env)
  if (!token) throw new Error('获取 access_token 失败')
  try {
    return await call(token)
  } catch (error) {
    if (!isInvalidTokenError(error)) throw error
  }
  await dropMpToken(account.appId, account.appSecret, env)
  const fresh = await getMpToken(account.appId, account.appSecret, account.proxyOrigin, env)
  if (!fresh) throw new Error('获取 access_token 失败')
  return call(fresh)
}

/** The address WeChat saw the request come from, as its IP-whitelist refusal quotes it. */
export function egressIpFromMessage(message: string): string {
  return /invalid ip\s+([0-9A-Fa-f.:]+[0-9A-Fa-f])/.exec(message)?.[1] ?? ''
}
