// The WeChat image host: the upload through the core with its one fallback through the account's
// proxy origin, when one is configured.

import { errorMessage } from '../../shell/ipc'
import {
  LEGACY_MP_CONFIG_KEY,
  WECHAT_MP_CONFIG_KEY,
  cleanCredential,
  normalizeProxyOrigin,
  normalizeWechatMpConfig,
  withMpToken,
} from '../wechatAccount'
import { fileBytes, parseJsonObject, readJsonRecord, type ImageHostEnv } from './env'

export interface MpCredentials {
  appId: string
  appSecret: string
  proxyOrigin: string
  saveToMaterial: boolean
}

/** The WeChat host's own upload choices (`saveToMaterial`); the account itself is in the settings. */
export const MP_UPLOAD_KEY = 'mp_upload_config'

/** Credentials of the account, from the current record or else the older one; null when incomplete. */
export async function readMpCredentials(env: ImageHostEnv): Promise<MpCredentials | null> {
  const current = await readJsonRecord(env, WECHAT_MP_CONFIG_KEY)
  const upload = await readJsonRecord(env, MP_UPLOAD_KEY)
  let { appId, appSecret, proxyOrigin } = normalizeWechatMpConfig(current)
  let saveToMaterial = upload?.saveToMaterial === true
  if (!appId || !appSecret) {
    const legacy = await readJsonRecord(env, LEGACY_MP_CONFIG_KEY)
    appId = cleanCredential(legacy?.appID)
    appSecret = cleanCredential(legacy?.appsecret)
    proxyOrigin = normalizeProxyOrigin(legacy?.proxyOrigin)
    if (!upload) saveToMaterial = legacy?.saveToMaterial === true
  }
  return appId && appSecret ? { appId, appSecret, proxyOrigin, saveToMaterial } : null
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
  const { proxyOrigin, saveToMaterial } = credentials
  return withMpToken(
    credentials,
    async (token) => {
      let first = ''
      if (env.inShell()) {
        try {
          const url = await env.invoke('mp_upload_image', {
            accessToken: token,
            fileBytes: Array.from(await fileBytes(file)),
            fileName: file.name,
            mimeType: file.type,
            saveToMaterial,
          })
          if (typeof url !== 'string' || !url) throw new Error('上传失败，未返回URL')
          return secureWechatUrl(url)
        } catch (error) {
          first = errorMessage(error)
        }
        // Without a proxy of the user's own there is nowhere else to send the image.
        if (!proxyOrigin) throw new Error(first)
      }
      try {
        return secureWechatUrl(await uploadThroughProxy(env, proxyOrigin, token, file, saveToMaterial))
      } catch (error) {
        if (!env.inShell()) throw error
        throw new Error(`上传图片失败（直连模式）：${first}；代理回退失败：${errorMessage(error)}`)
      }
    },
    env,
  )
}
