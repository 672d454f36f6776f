// The upload dispatcher: one procedure per image host, chosen by the stored host name.

import { parseJsonObject, readJsonRecord, text, type ImageHostEnv } from './env'
import { customScriptUpload } from './customScript'
import { CHOOSE_HOST_MESSAGE, DEFAULT_HOST, hostLabel, requireUploadHost, uploadHost } from './hostChoice'
import { mpFileUpload, readMpCredentials } from './mp'
import { datedFolder, objectName } from './naming'
import { aliOssUpload, cloudinaryUpload, minioUpload, qiniuUpload, r2Upload, txCosUpload, upyunUpload } from './objectStores'
import { getImageHostSettings } from './settings'

export { datedFolder, extensionOf, objectName } from './naming'

export { DEFAULT_HOST, IMAGE_HOST_KEY } from './hostChoice'

// The Telegram Bot API's file address carries the bot token, so every inserted image would publish it.
export const TELEGRAM_REFUSAL = '不支持 Telegram 图床：其图片地址包含机器人 Token，会随文章公开，请改用其他图床'

async function builtinUpload(env: ImageHostEnv, file: File): Promise<string> {
  const origin = getImageHostSettings().imageServiceOrigin
  if (!origin) {
    env.openHostSettings?.()
    throw new Error(CHOOSE_HOST_MESSAGE)
  }
  const form = new FormData()
  form.append('file', file, file.name)
  form.append('clientInfo', 'Caldora Web')
  const res = await env.fetch(`${origin}/api/caldora/upload/image`, { method: 'POST', body: form })
  const body = await res.text()
  if (!res.ok) throw new Error(body.trim() || `Caldora 内置图床上传失败: HTTP ${res.status}`)
  let answer: { code?: unknown; message?: unknown; data?: { url?: unknown } } | null
  try {
    answer = JSON.parse(body) as typeof answer
  } catch {
    throw new Error('Caldora 内置图床上传失败：返回数据格式错误')
  }
  if (!answer || answer.code !== 200) throw new Error(text(answer?.message) || 'Caldora 内置图床上传失败')
  const url = text(answer.data?.url)
  if (!url) throw new Error('Caldora 内置图床上传失败：返回缺少图片地址')
  return url
}

interface GitTarget {
  owner: string
  repo: string
  branch: string
  accessToken: string
}

/** Owner and repository of "owner/name", with or without the site's address in front. */
export function parseRepository(repo: string, site: string): { owner: string; repo: string } {
  const stripped = repo.trim().replace(new RegExp(`^https?://(www\\.)?${site.replace(/\./g, '\\.')}/`, 'i'), '')
  const [owner = '', name = ''] = stripped.split('/')
  return { owner, repo: name.replace(/\.git$/i, '') }
}

async function gitTarget(env: ImageHostEnv, key: string, site: string, label: string): Promise<GitTarget> {
  const config = await readJsonRecord(env, key)
  const { owner, repo } = parseRepository(text(config?.repo), site)
  const accessToken = text(config?.accessToken).trim()
  if (!owner || !repo) throw new Error(`${label} 仓库不能为空`)
  if (!accessToken) throw new Error(`${label} Token 不能为空`)
  return { owner, repo, branch: text(config?.branch).trim() || 'master', accessToken }
}

async function gitAnswer(res: Response, label: string): Promise<Record<string, unknown>> {
  const body = await res.text()
  const answer = parseJsonObject(body)
  if (!res.ok) throw new Error(`${label} 图床上传失败: ${text(answer?.message) || `HTTP ${res.status}`}`)
  return answer ?? {}
}

function downloadUrl(answer: Record<string, unknown>): string {
  const pick = (o: unknown) => text((o as { content?: { download_url?: unknown } } | undefined)?.content?.download_url)
  return pick(answer) || pick(answer.data)
}

const repoPath = (t: GitTarget, path: string) =>
  `/repos/${encodeURIComponent(t.owner)}/${encodeURIComponent(t.repo)}/contents/${path.split('/').map(encodeURIComponent).join('/')}`

async function githubUpload(env: ImageHostEnv, base64: string, file: File): Promise<string> {
  const target = await gitTarget(env, 'githubConfig', 'github.com', 'GitHub')
  const path = `${datedFolder(env)}/${objectName(env, file.name)}`
  const res = await env.fetch(`${getImageHostSettings().githubApiOrigin}${repoPath(target, path)}`, {
    method: 'PUT',
    headers: { Authorization: `token ${target.accessToken}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ content: base64, branch: target.branch, message: `Upload by ${env.pageUrl()}` }),
  })
  const url = downloadUrl(await gitAnswer(res, 'GitHub'))
  if (!url) throw new Error('GitHub 图床上传失败：返回缺少图片地址')
  return url
}

async function giteeUpload(env: ImageHostEnv, base64: string, file: File): Promise<string> {
  const target = await gitTarget(env, 'giteeConfig', 'gitee.com', 'Gitee')
  const path = `${datedFolder(env)}/${objectName(env, file.name)}`
  const res = await env.fetch(`${getImageHostSettings().giteeOrigin}/api/v5${repoPath(target, path)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ content: base64, branch: target.branch, access_token: target.accessToken, message: `Upload by ${env.pageUrl()}` }),
  })
  const url = downloadUrl(await gitAnswer(res, 'Gitee'))
  if (!url) throw new Error('Gitee 图床上传失败：返回缺少图片地址')
  return encodeURI(url)
}

/** Uploads one image to the selected host and returns its public address. */
export async function fileUpload(env: ImageHostEnv, base64: string, file: File): Promise<string> {
  const host = await requireUploadHost(env)
  switch (host) {
    case 'default':
      return builtinUpload(env, file)
    case 'mp':
      return mpFileUpload(env, file)
    case 'github':
      return githubUpload(env, base64, file)
    case 'gitee':
      return giteeUpload(env, base64, file)
    case 'aliOSS':
      return aliOssUpload(env, file)
    case 'txCOS':
      return txCosUpload(env, file)
    case 'qiniu':
      return qiniuUpload(env, file)
    case 'minio':
      return minioUpload(env, file)
    case 'r2':
      return r2Upload(env, file)
    case 'upyun':
      return upyunUpload(env, file)
    case 'cloudinary':
      return cloudinaryUpload(env, file)
    case 'formCustom':
      return customScriptUpload(env, base64, file)
    case 'telegram':
      throw new Error(TELEGRAM_REFUSAL)
    default:
      throw new Error(`未知图床类型: ${host}`)
  }
}

export const MAX_IMAGE_MB = 10
const MAX_IMAGE_BYTES = MAX_IMAGE_MB * 1024 * 1024

/** Why a file may not be uploaded, or null when it may. */
export async function uploadRefusal(env: ImageHostEnv, file: File): Promise<string | null> {
  if (!/\.(gif|jpe?g|png)$/i.test(file.name)) return '请上传 JPG/PNG/GIF 格式的图片'
  if (file.size > MAX_IMAGE_BYTES) return `由于公众号限制，图片大小不能超过 ${MAX_IMAGE_MB}M`
  const host = await uploadHost(env)
  if (!host) {
    env.openHostSettings?.()
    return CHOOSE_HOST_MESSAGE
  }
  if (host === 'mp') {
    const raw = await env.getItem('wechat_mp_config')
    let record: Record<string, unknown> | null = null
    try {
      record = raw ? (JSON.parse(raw) as Record<string, unknown>) : null
    } catch {
      return '公众号配置解析失败，请重新保存 AppID/AppSecret'
    }
    if (!text(record?.appId).trim() || !text(record?.appSecret).trim()) {
      // An account kept only in the older record still uploads.
      if (!raw && (await readMpCredentials(env))) return null
      return '请先在「设置 -> 公众号配置」中填写 AppID 与 AppSecret'
    }
    return null
  }
  if (host !== DEFAULT_HOST && !(await env.getItem(`${host}Config`))) return `请先配置 ${hostLabel(host)} 图床参数`
  return null
}
