// Upload procedures of the object-storage and media hosts, as plain signed HTTP requests.
// Every record is read from the credential-backed settings; no secret reaches a message.

import { parseJsonObject, readJsonRecord, text, type ImageHostEnv } from './env'
import { objectName, pathPrefix } from './naming'
import { getImageHostSettings } from './settings'
import {
  cloudinarySignature,
  cosAuthorization,
  keyPath,
  ossAuthorization,
  presignV4,
  qiniuUploadToken,
  upyunAuthorization,
  uriEncode,
} from './signing'

type Config = Record<string, unknown>

const field = (config: Config, name: string): string => text(config[name]).trim()

/** The named fields, each checked to be non-blank, failing with its own message. */
function required(config: Config, fields: [name: string, message: string][]): Record<string, string> {
  const values: Record<string, string> = {}
  for (const [name, message] of fields) {
    values[name] = field(config, name)
    if (!values[name]) throw new Error(message)
  }
  return values
}

/** `useSSL` is true unless it is stored as false. */
const usesSsl = (config: Config): boolean => config.useSSL !== false && config.useSSL !== 'false'

const contentType = (file: File): string => file.type || 'application/octet-stream'

const trimSlashes = (origin: string): string => origin.replace(/\/+$/, '')

async function record(env: ImageHostEnv, key: string): Promise<Config> {
  return (await readJsonRecord(env, key)) ?? {}
}

/** The service's own reason from an XML or JSON error body, else the HTTP status. */
async function failure(label: string, res: Response): Promise<Error> {
  const body = (await res.text()).trim()
  const json = parseJsonObject(body)
  const xml = /<Message>([^<]*)<\/Message>/.exec(body)?.[1]
  const reason = text(json?.error) || text(json?.message) || text((json?.error as Config | undefined)?.message) || xml || ''
  return new Error(`${label}上传失败: HTTP ${res.status}${reason ? ` ${reason}` : ''}`)
}

export async function aliOssUpload(env: ImageHostEnv, file: File): Promise<string> {
  const config = await record(env, 'aliOSSConfig')
  const { accessKeyId, accessKeySecret, bucket, region } = required(config, [
    ['accessKeyId', 'AccessKey ID 不能为空'],
    ['accessKeySecret', 'AccessKey Secret 不能为空'],
    ['bucket', 'Bucket 不能为空'],
    ['region', 'Region 不能为空'],
  ])
  // Regions are entered as "oss-cn-hangzhou" or "cn-hangzhou"; the endpoint wants the first.
  const endpoint = `${bucket}.${region.startsWith('oss-') ? region : `oss-${region}`}.aliyuncs.com`
  const origin = `${usesSsl(config) ? 'https' : 'http'}://${endpoint}`
  const key = pathPrefix(config.path) + objectName(env, file.name)
  const date = new Date(env.now()).toUTCString()
  const type = contentType(file)
  // Browsers may not set Date; the date travels as x-oss-date and fills the signed date line.
  const authorization = await ossAuthorization({
    method: 'PUT',
    contentType: type,
    date,
    ossHeaders: { 'x-oss-date': date },
    bucket,
    key,
    accessKeyId,
    accessKeySecret,
  })
  const res = await env.fetch(`${origin}/${keyPath(key)}`, {
    method: 'PUT',
    headers: { Authorization: authorization, 'Content-Type': type, 'x-oss-date': date },
    body: file,
  })
  if (!res.ok) throw await failure('阿里云 OSS ', res)
  const cdnHost = trimSlashes(field(config, 'cdnHost'))
  return `${cdnHost || origin}/${keyPath(key)}`
}

export async function txCosUpload(env: ImageHostEnv, file: File): Promise<string> {
  const config = await record(env, 'txCOSConfig')
  const { secretId, secretKey, bucket, region } = required(config, [
    ['secretId', 'Secret ID 不能为空'],
    ['secretKey', 'Secret Key 不能为空'],
    ['bucket', 'Bucket 不能为空'],
    ['region', 'Region 不能为空'],
  ])
  const path = field(config, 'path').replace(/^\/+|\/+$/g, '')
  const name = objectName(env, file.name)
  const key = `${path}/${name}`
  // A key that begins with a slash is addressed with that one slash, as the bucket stores it.
  const pathname = key.startsWith('/') ? key : `/${key}`
  const host = `${bucket}.cos.${region}.myqcloud.com`
  const start = Math.floor(env.now() / 1000)
  const authorization = await cosAuthorization({ method: 'PUT', pathname, headers: { host }, secretId, secretKey, start, end: start + 900 })
  const location = `${host}${keyPath(pathname)}`
  const res = await env.fetch(`https://${location}`, {
    method: 'PUT',
    headers: { Authorization: authorization, 'Content-Type': contentType(file) },
    body: file,
  })
  if (!res.ok) throw await failure('腾讯云 COS ', res)
  const cdnHost = trimSlashes(field(config, 'cdnHost'))
  if (!cdnHost) return `https://${location}`
  return path ? `${cdnHost}/${keyPath(path)}/${keyPath(name)}` : `${cdnHost}/${keyPath(name)}`
}

export async function qiniuUpload(env: ImageHostEnv, file: File): Promise<string> {
  const config = await record(env, 'qiniuConfig')
  const { accessKey, secretKey, bucket, domain } = required(config, [
    ['accessKey', 'AccessKey 不能为空'],
    ['secretKey', 'SecretKey 不能为空'],
    ['bucket', 'Bucket 不能为空'],
    ['domain', 'Bucket 对应域名不能为空'],
  ])
  const key = pathPrefix(config.path) + objectName(env, file.name)
  const token = await qiniuUploadToken(accessKey, secretKey, bucket, Math.floor(env.now() / 1000) + 3600)
  const form = new FormData()
  form.append('token', token)
  form.append('key', key)
  form.append('file', file, file.name)
  const res = await env.fetch(`${getImageHostSettings().qiniuUploadOrigin(field(config, 'region'))}/`, { method: 'POST', body: form })
  const answer = parseJsonObject(await res.text())
  if (!res.ok || !answer) throw new Error(text(answer?.error) || `七牛云上传失败: HTTP ${res.status}`)
  return `${trimSlashes(domain)}/${keyPath(text(answer.key) || key)}`
}

interface S3Target {
  label: string
  origin: string
  bucket: string
  key: string
  accessKeyId: string
  secretAccessKey: string
}

/** PUT through an address presigned for 300 seconds, the content type bound into the signature. */
async function s3Put(env: ImageHostEnv, target: S3Target, file: File): Promise<void> {
  const type = contentType(file)
  const url = await presignV4({
    method: 'PUT',
    origin: target.origin,
    path: `/${uriEncode(target.bucket)}/${keyPath(target.key)}`,
    region: 'auto',
    accessKeyId: target.accessKeyId,
    secretAccessKey: target.secretAccessKey,
    date: new Date(env.now()),
    expiresSeconds: 300,
    headers: { 'content-type': type },
  })
  const res = await env.fetch(url, { method: 'PUT', headers: { 'Content-Type': type }, body: file })
  if (!res.ok) throw await failure(target.label, res)
}

/** Why a MinIO endpoint cannot be used, or null. The scheme comes from useSSL and the port has its own field, so an address pasted whole would give "https://http://…". */
export function minioEndpointProblem(endpoint: string): string | null {
  const ipv6 = /^\[[0-9a-fA-F:.]+\]$/.test(endpoint)
  return !ipv6 && /[/:?#@\s]/.test(endpoint) ? 'Endpoint 格式错误：只填写主机名或 IP，如 minio.example.com' : null
}

export async function minioUpload(env: ImageHostEnv, file: File): Promise<string> {
  const config = await record(env, 'minioConfig')
  const { endpoint, bucket, accessKey, secretKey } = required(config, [
    ['endpoint', 'Endpoint 不能为空'],
    ['bucket', 'Bucket 不能为空'],
    ['accessKey', 'AccessKey 不能为空'],
    ['secretKey', 'SecretKey 不能为空'],
  ])
  const problem = minioEndpointProblem(endpoint)
  if (problem) throw new Error(problem)
  const port = text(config.port).trim() || (typeof config.port === 'number' ? String(config.port) : '')
  const origin = `${usesSsl(config) ? 'https' : 'http'}://${endpoint}${port ? `:${port}` : ''}`
  const key = objectName(env, file.name)
  await s3Put(env, { label: 'MinIO ', origin, bucket, key, accessKeyId: accessKey, secretAccessKey: secretKey }, file)
  return `${origin}/${uriEncode(bucket)}/${keyPath(key)}`
}

export async function r2Upload(env: ImageHostEnv, file: File): Promise<string> {
  const config = await record(env, 'r2Config')
  const { accountId, accessKey, secretKey, bucket, domain } = required(config, [
    ['accountId', 'Account ID 不能为空'],
    ['accessKey', 'AccessKey 不能为空'],
    ['secretKey', 'SecretKey 不能为空'],
    ['bucket', 'Bucket 不能为空'],
    ['domain', 'Bucket 对应域名不能为空'],
  ])
  if (!/^[A-Za-z0-9]+$/.test(accountId)) throw new Error('Account ID 格式错误')
  const origin = `https://${accountId}.r2.cloudflarestorage.com`
  const key = pathPrefix(config.path) + objectName(env, file.name)
  await s3Put(env, { label: 'Cloudflare R2 ', origin, bucket, key, accessKeyId: accessKey, secretAccessKey: secretKey }, file)
  return `${trimSlashes(domain)}/${keyPath(key)}`
}

export async function upyunUpload(env: ImageHostEnv, file: File): Promise<string> {
  const config = await record(env, 'upyunConfig')
  const bucket = field(config, 'bucket')
  const operator = field(config, 'operator')
  const password = text(config.password)
  const key = pathPrefix(config.path) + objectName(env, file.name)
  const uri = `/${uriEncode(bucket)}/${keyPath(key)}`
  const date = new Date(env.now()).toUTCString()
  const type = contentType(file)
  const res = await env.fetch(`${getImageHostSettings().upyunApiOrigin}${uri}`, {
    method: 'PUT',
    headers: { Authorization: await upyunAuthorization(operator, password, 'PUT', uri, date), 'X-Date': date, 'Content-Type': type },
    body: file,
  })
  if (!res.ok) throw new Error(`上传失败: ${await res.text()}`)
  return `${trimSlashes(field(config, 'domain'))}/${keyPath(key)}`
}

export async function cloudinaryUpload(env: ImageHostEnv, file: File): Promise<string> {
  const config = await record(env, 'cloudinaryConfig')
  const cloudName = field(config, 'cloudName')
  const apiKey = field(config, 'apiKey')
  if (!cloudName || !apiKey) throw new Error('Cloudinary 配置缺少 cloudName / apiKey')
  const apiSecret = field(config, 'apiSecret')
  const preset = field(config, 'uploadPreset')
  const folder = field(config, 'folder')
  if (!apiSecret && !preset) throw new Error('未配置 apiSecret 时必须提供 uploadPreset')
  const form = new FormData()
  form.append('file', file, file.name)
  form.append('api_key', apiKey)
  form.append('timestamp', String(Math.floor(env.now() / 1000)))
  if (folder) form.append('folder', folder)
  if (preset) form.append('upload_preset', preset)
  if (apiSecret) {
    const signed: Record<string, string> = { timestamp: form.get('timestamp') as string }
    if (folder) signed.folder = folder
    if (preset) signed.upload_preset = preset
    form.append('signature', await cloudinarySignature(signed, apiSecret))
  }
  const res = await env.fetch(`${getImageHostSettings().cloudinaryApiOrigin}/v1_1/${uriEncode(cloudName)}/image/upload`, { method: 'POST', body: form })
  const answer = parseJsonObject(await res.text())
  if (!res.ok) {
    const reason = text((answer?.error as Config | undefined)?.message)
    throw new Error(`Cloudinary 上传失败: ${reason || `HTTP ${res.status}`}`)
  }
  const url = text(answer?.secure_url) || text(answer?.url)
  if (!url) throw new Error('Cloudinary 返回缺少 url 字段')
  const domain = trimSlashes(field(config, 'domain'))
  if (!domain) return url
  const parsed = new URL(url)
  return `${domain}${parsed.pathname}${parsed.search}`
}
