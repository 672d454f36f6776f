// The settings forms of the image hosts that have one: their fields, texts and checks, and how a
// saved form becomes the stored record.

import { parseRepository } from '../../services/images/hosts'
import { minioEndpointProblem } from '../../services/images/objectStores'

export type FormHost = 'github' | 'aliOSS' | 'txCOS' | 'qiniu' | 'minio'

export interface HostField {
  key: string
  label: string
  placeholder?: string
  /** Shown as a password field. */
  secret?: boolean
  /** A switch instead of a text field; its value is a boolean. */
  toggle?: boolean
  /** The message when the field is left blank; absent for optional fields. */
  required?: string
}

export interface HostForm {
  host: FormHost
  /** Key of the stored record. */
  storageKey: string
  /** The vendor's documentation. */
  docs: string
  fields: HostField[]
}

export type FormValues = Record<string, string | boolean>

const bucket: HostField = { key: 'bucket', label: 'Bucket', required: 'Bucket 不能为空' }
const region: HostField = { key: 'region', label: 'Bucket 所在区域', required: 'Region 不能为空' }
const cdnHost: HostField = { key: 'cdnHost', label: '自定义 CDN 域名', placeholder: '如：https://cdn.example.com，可不填' }
const path: HostField = { key: 'path', label: '存储路径', placeholder: '如：img，可不填，默认为根目录' }
const useSSL: HostField = { key: 'useSSL', label: 'UseSSL', toggle: true }

export const HOST_FORMS: Record<FormHost, HostForm> = {
  github: {
    host: 'github',
    storageKey: 'githubConfig',
    docs: 'https://docs.github.com/zh/authentication/keeping-your-account-and-data-secure/managing-your-personal-access-tokens',
    fields: [
      { key: 'repo', label: 'GitHub 仓库', placeholder: '如：owner/repo 或 https://github.com/owner/repo', required: 'GitHub 仓库不能为空' },
      { key: 'branch', label: '分支', placeholder: '如：release，可不填，默认 master' },
      { key: 'accessToken', label: 'Token', secret: true, required: 'GitHub Token 不能为空' },
    ],
  },
  aliOSS: {
    host: 'aliOSS',
    storageKey: 'aliOSSConfig',
    docs: 'https://help.aliyun.com/zh/oss/',
    fields: [
      { key: 'accessKeyId', label: 'AccessKey ID', required: 'AccessKey ID 不能为空' },
      { key: 'accessKeySecret', label: 'AccessKey Secret', secret: true, required: 'AccessKey Secret 不能为空' },
      bucket,
      region,
      useSSL,
      cdnHost,
      path,
    ],
  },
  txCOS: {
    host: 'txCOS',
    storageKey: 'txCOSConfig',
    docs: 'https://cloud.tencent.com/document/product/436',
    fields: [
      { key: 'secretId', label: 'SecretId', required: 'Secret ID 不能为空' },
      { key: 'secretKey', label: 'SecretKey', secret: true, required: 'Secret Key 不能为空' },
      bucket,
      region,
      cdnHost,
      path,
    ],
  },
  qiniu: {
    host: 'qiniu',
    storageKey: 'qiniuConfig',
    docs: 'https://developer.qiniu.com/kodo',
    fields: [
      { key: 'accessKey', label: 'AccessKey', required: 'AccessKey 不能为空' },
      { key: 'secretKey', label: 'SecretKey', secret: true, required: 'SecretKey 不能为空' },
      bucket,
      { key: 'domain', label: 'Bucket 对应域名', placeholder: '如：https://img.example.com', required: 'Bucket 对应域名不能为空' },
      { key: 'region', label: '存储区域', placeholder: '如：z2，可不填' },
      path,
    ],
  },
  minio: {
    host: 'minio',
    storageKey: 'minioConfig',
    docs: 'https://min.io/docs/minio/linux/index.html',
    fields: [
      { key: 'endpoint', label: 'Endpoint', placeholder: '如：minio.example.com', required: 'Endpoint 不能为空' },
      { key: 'port', label: 'Port', placeholder: '如：9000，可不填，http 默认为 80，https 默认为 443' },
      useSSL,
      bucket,
      { key: 'accessKey', label: 'AccessKey', required: 'AccessKey 不能为空' },
      { key: 'secretKey', label: 'SecretKey', secret: true, required: 'SecretKey 不能为空' },
    ],
  },
}

export const isFormHost = (host: string): host is FormHost => host in HOST_FORMS

/** The form's values from a stored record: text fields as text, switches on unless stored off. */
export function formValues(form: HostForm, stored: Record<string, unknown> | null): FormValues {
  const values: FormValues = {}
  for (const field of form.fields) {
    const value = stored?.[field.key]
    if (field.toggle) values[field.key] = value !== false && value !== 'false'
    else values[field.key] = typeof value === 'string' ? value : typeof value === 'number' ? String(value) : ''
  }
  return values
}

const WEB_ADDRESS = /^https?:\/\/[^/\s]+/i

// Checks beyond a blank field: what would otherwise fail only at the first upload, or build a
// broken image address.
const FORMAT_CHECKS: Partial<Record<FormHost, (v: Record<string, string>) => string | null>> = {
  github: (v) => {
    const { owner, repo } = parseRepository(v.repo!, 'github.com')
    return owner && repo && !/[\s?#]/.test(`${owner}${repo}`) ? null : 'GitHub 仓库格式错误：应为 owner/repo'
  },
  aliOSS: (v) => (v.cdnHost && !WEB_ADDRESS.test(v.cdnHost) ? '自定义 CDN 域名需以 http:// 或 https:// 开头' : null),
  txCOS: (v) => (v.cdnHost && !WEB_ADDRESS.test(v.cdnHost) ? '自定义 CDN 域名需以 http:// 或 https:// 开头' : null),
  qiniu: (v) => (WEB_ADDRESS.test(v.domain!) ? null : 'Bucket 对应域名需以 http:// 或 https:// 开头'),
  minio: (v) => {
    const problem = minioEndpointProblem(v.endpoint!)
    if (problem) return problem
    if (!v.port) return null
    const port = Number(v.port)
    return /^\d+$/.test(v.port) && port >= 1 && port <= 65535 ? null : 'Port 必须是 1 到 65535 之间的数字'
  },
}

/** The first problem of a filled-in form, in field order, or null when it can be saved. */
export function validateHostForm(form: HostForm, values: FormValues): string | null {
  const texts: Record<string, string> = {}
  for (const field of form.fields) {
    if (field.toggle) continue
    texts[field.key] = String(values[field.key] ?? '').trim()
    if (field.required && !texts[field.key]) return field.required
  }
  return FORMAT_CHECKS[form.host]?.(texts) ?? null
}

/** The stored record after a save: the form's values (texts trimmed) over what was stored. */
export function mergedRecord(form: HostForm, stored: Record<string, unknown> | null, values: FormValues): Record<string, unknown> {
  const record: Record<string, unknown> = { ...stored }
  for (const field of form.fields) {
    const value = values[field.key]
    record[field.key] = field.toggle ? value !== false : String(value ?? '').trim()
  }
  return record
}
