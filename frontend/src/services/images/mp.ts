// The WeChat image host: the account's credentials, its cached access token and the upload with
// its one fallback through a proxy origin.

import { errorMessage } from '../../shell/ipc'
import { fileBytes, parseJsonObject, readJsonRecord, text, type ImageHostEnv } from './env'
import { getImageHostSettings } from './settings'

export interface MpCredentials {
  appId: string
  appSecret: string
  proxyOrigin: string
  saveToMaterial: boolean
}

const ZERO_WIDTH = /[\u200B-\u200D\u2060\uFEFF]/g

export const cleanCredential = (value: unknown): string => text(value).replace(ZERO_WIDTH, '').trim()

/** The relay of the product's own service, in any of its spellings, is never a proxy of its own. */
export function isBuiltinRelay(origin: string): boolean {
  let relay: URL
  let given: URL
  try {
    relay = new URL(getImageHostSettings().wechatRelayOrigin)
    given = new URL(origin)
  } catch {
    return false
  }
  const host = (h: string) => h.toLowerCase().replace(/^www\./, '')
  return (
    (given.protocol === 'http:' || given.protocol === 'https:') &&
    host(given.host) === host(relay.host) &&
    given.pathname.replace(/\/+$/, '') === relay.pathname.replace(/\/+$/, '')
  )
}

export function normalizeProxyOrigin(value: unknown): string {
  const origin = text(value).trim().replace(/\/+$/, '')
  return origin && isBuiltinRelay(origin) ? '' : origin
}

/** Credentials of the account, from the current record or else the older one; null when incomplete. */
export async function readMpCredentials(env: ImageHostEnv): Promise<MpCredentials | null> {
  const current = await readJsonRecord(env, 'wechat_mp_config')
  const upload = await readJsonRecord(env, 'mp_upload_config')
  let appId = cleanCredential(current?.appId)
  let appSecret = cleanCredential(current?.appSecret)
  let proxyOrigin = normalizeProxyOrigin(current?.proxyOrigin)
  let saveToMaterial = upload?.saveToMaterial === true
  if (!appId || !appSecret) {
    const legacy = await readJsonRecord(env, 'mpConfig')
    appId = cleanCredential(legacy?.appID)
    appSecret = cleanCredential(legacy?.appsecret)
    proxyOrigin = normalizeProxyOrigin(legacy?.proxyOrigin)
    if (!upload) saveToMaterial = legacy?.saveToMaterial === true
  }
  return appId && appSecret ? { appId, appSecret, proxyOrigin, saveToMaterial } : null
}

interface CachedToken {
  access_token: string
  expires_in: number
  expire: number
}

const TOKEN_TIMEOUT_MS = 30_000

async function fetchJson(env: ImageHostEnv, url: string, init: RequestInit): Promise<unknown> {
  const controller = typeof AbortController === 'undefined' ? null : new AbortController()
  const timer = controller ? setTimeout(() => controller.abort(), TOKEN_TIMEOUT_MS) : undefined
  try {
    const res = await env.fetch(url, { ...init, signal: controller?.signal })
    const body = await res.text()
    if (!res.ok) throw new Error(`HTTP ${res.status}: ${body}`)
    return JSON.parse(body) as unknown
  } finally {
    clearTimeout(timer)
  }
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

/** An access token, from the cache while it lasts, else from the core and, failing that, the proxy. */
export async function getMpToken(env: ImageHostEnv, appIdRaw: string, appSecretRaw: string, proxyOriginRaw: string): Promise<string> {
  const appId = cleanCredential(appIdRaw)
  const appSecret = cleanCredential(appSecretRaw)
  const proxyOrigin = proxyOriginRaw.trim()
  const cacheKey = `mpToken:${appId}`
  const cached = await readJsonRecord(env, cacheKey)
  if (cached && typeof cached.access_token === 'string' && typeof cached.expire === 'number' && cached.expire > env.now()) {
    return cached.access_token
  }
  const store = async (token: CachedToken) => {
    try {
      await env.setItem(cacheKey, JSON.stringify(token))
    } catch (error) {
      console.warn('[ImageHost] Failed to cache the access token:', errorMessage(error))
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
    const body = await fetchJson(env, `${proxyOrigin.replace(/\/+$/, '')}/cgi-bin/stable_token`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ grant_type: 'client_credential', appid: appId, secret: appSecret }),
    })
    const record = body as Record<string, unknown> | null
    if (!record || typeof record.access_token !== 'string' || !record.access_token) {
      throw new Error(`代理响应异常：${JSON.stringify(body)}`)
    }
    const expiresIn = Number(record.expires_in) || 0
    await store({ access_token: record.access_token, expires_in: expiresIn, expire: env.now() + expiresIn * 1000 })
    return record.access_token
  } catch (error) {
    throw new Error(`获取 access_token 失败（直连模式）：${first}；代理回退失败：${errorMessage(error)}`)
  }
}

const WECHAT_IMAGE_DOMAIN = 'qpic.cn'

/** WeChat serves its images over https too; an http address is turned into https. */
export function secureWechatUrl(url: string): string {
  try {
    const parsed = new URL(url)
    const host = parsed.hostname.toLowerCase()
    if (host === WECHAT_IMAGE_DOMAIN || host.endsWith(`.${WECHAT_IMAGE_DOMAIN}`)) parsed.protocol = 'https:'
    return parsed.toString()
  } catch {
    return url.replace(/^http:\/\//i, 'https://')
  }
}

const ARTICLE_IMAGE_LIMIT = 1024 * 1024

async function uploadThroughProxy(env: ImageHostEnv, proxyOrigin: string, token: string, file: File, saveToMaterial: boolean): Promise<string> {
  if (!/^https?:\/\//i.test(proxyOrigin)) throw new Error('代理域名格式错误：必须以 http:// 或 https:// 开头')
  const mime = file.type.toLowerCase()
  const articleImage = !saveToMaterial && file.size < ARTICLE_IMAGE_LIMIT && (mime === 'image/jpeg' || mime === 'image/png')
  const base = proxyOrigin.replace(/\/+$/, '')
  const url = articleImage
    ? `${base}/cgi-bin/media/uploadimg?access_token=${encodeURIComponent(token)}`
    : `${base}/cgi-bin/material/add_material?access_token=${encodeURIComponent(token)}&type=image`
  const form = new FormData()
  form.append('media', file, file.name)
  const res = await env.fetch(url, { method: 'POST', body: form })
  const body = await res.text()
  const answer = parseJsonObject(body)
  const found = answer && typeof answer.url === 'string' ? answer.url : ''
  if (!found) {
    const errmsg = answer && typeof answer.errmsg === 'string' && answer.errmsg ? `：${answer.errmsg}` : ''
    throw new Error(`上传失败，未获取到URL${errmsg}`)
  }
  return found
}

/** Uploads one image to the account's material service and returns its address. */
export async function mpFileUpload(env: ImageHostEnv, file: File): Promise<string> {
  const credentials = await readMpCredentials(env)
  if (!credentials) throw new Error('请先配置公众号 AppID/AppSecret')
  const proxyOrigin = credentials.proxyOrigin || getImageHostSettings().wechatRelayOrigin
  const token = await getMpToken(env, credentials.appId, credentials.appSecret, proxyOrigin)
  if (!token) throw new Error('获取 access_token 失败')
  let first = ''
  if (env.inShell()) {
    try {
      const url = await env.invoke('mp_upload_image', {
        accessToken: token,
        fileBytes: Array.from(await fileBytes(file)),
        fileName: file.name,
        mimeType: file.type,
        saveToMaterial: credentials.saveToMaterial,
      })
      if (typeof url !== 'string' || !url) throw new Error('上传失败，未返回URL')
      return secureWechatUrl(url)
    } catch (error) {
      first = errorMessage(error)
    }
  }
  try {
    return secureWechatUrl(await uploadThroughProxy(env, proxyOrigin, token, file, credentials.saveToMaterial))
  } catch (error) {
    if (!env.inShell()) throw error
    throw new Error(`上传图片失败（直连模式）：${first}；代理回退失败：${errorMessage(error)}`)
  }
}
