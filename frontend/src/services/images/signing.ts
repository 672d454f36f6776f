// Request signatures of the object-storage hosts, as small pure functions over Web Crypto.
// Each takes every changing input (time, keys) as an argument so it can be checked by value.

const encoder = new TextEncoder()

type Bytes = Uint8Array<ArrayBuffer>
const utf8 = (data: string | Uint8Array): Bytes => (typeof data === 'string' ? encoder.encode(data) : new Uint8Array(data))

export const toHex = (bytes: Uint8Array): string => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')

export function toBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 32768) binary += String.fromCharCode(...bytes.subarray(i, i + 32768))
  return btoa(binary)
}

/** Base64 with "-" and "_" in place of "+" and "/", padding kept. */
export const toUrlSafeBase64 = (bytes: Uint8Array): string => toBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_')

export async function digest(algorithm: 'SHA-1' | 'SHA-256', data: string | Uint8Array): Promise<Uint8Array> {
  return new Uint8Array(await crypto.subtle.digest(algorithm, utf8(data)))
}

export async function hmac(algorithm: 'SHA-1' | 'SHA-256', key: string | Uint8Array, data: string | Uint8Array): Promise<Uint8Array> {
  const cryptoKey = await crypto.subtle.importKey('raw', utf8(key), { name: 'HMAC', hash: algorithm }, false, ['sign'])
  return new Uint8Array(await crypto.subtle.sign('HMAC', cryptoKey, utf8(data)))
}

// MD5 is not offered by Web Crypto; Upyun keys its signature with the MD5 of the password.
const MD5_SHIFTS = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21]
const MD5_TABLE = Array.from({ length: 64 }, (_, i) => Math.floor(Math.abs(Math.sin(i + 1)) * 2 ** 32) >>> 0)

export function md5(data: string | Uint8Array): Uint8Array {
  const input = utf8(data)
  const padded = new Uint8Array((((input.length + 8) >> 6) + 1) << 6)
  padded.set(input)
  padded[input.length] = 0x80
  const view = new DataView(padded.buffer)
  view.setUint32(padded.length - 8, (input.length * 8) >>> 0, true)
  view.setUint32(padded.length - 4, Math.floor(input.length / 0x20000000), true)
  let a0 = 0x67452301
  let b0 = 0xefcdab89
  let c0 = 0x98badcfe
  let d0 = 0x10325476
  for (let block = 0; block < padded.length; block += 64) {
    let [a, b, c, d] = [a0, b0, c0, d0]
    for (let i = 0; i < 64; i++) {
      const round = i >> 4
      let f: number
      let g: number
      if (round === 0) [f, g] = [(b & c) | (~b & d), i]
      else if (round === 1) [f, g] = [(d & b) | (~d & c), (5 * i + 1) % 16]
      else if (round === 2) [f, g] = [b ^ c ^ d, (3 * i + 5) % 16]
      else [f, g] = [c ^ (b | ~d), (7 * i) % 16]
      const sum = (a + f + MD5_TABLE[i]! + view.getUint32(block + g * 4, true)) >>> 0
      const shift = MD5_SHIFTS[round * 4 + (i % 4)]!
      a = d
      d = c
      c = b
      b = (b + ((sum << shift) | (sum >>> (32 - shift)))) >>> 0
    }
    a0 = (a0 + a) >>> 0
    b0 = (b0 + b) >>> 0
    c0 = (c0 + c) >>> 0
    d0 = (d0 + d) >>> 0
  }
  const out = new Uint8Array(16)
  const outView = new DataView(out.buffer)
  ;[a0, b0, c0, d0].forEach((word, i) => outView.setUint32(i * 4, word, true))
  return out
}

/** RFC 3986 encoding: everything but unreserved characters, slashes too unless kept. */
export function uriEncode(value: string, keepSlash = false): string {
  const encoded = encodeURIComponent(value).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`)
  return keepSlash ? encoded.replace(/%2F/g, '/') : encoded
}

/** An object key as a URL path: each segment encoded, slashes kept. */
export const keyPath = (key: string): string => uriEncode(key, true)

// --- S3 Signature Version 4, query form (presigned URL) ---

export interface PresignInput {
  method: string
  /** Scheme, host and port, without a trailing slash. */
  origin: string
  /** Path of the object, already encoded (e.g. "/bucket/a%20b.png"). */
  path: string
  region: string
  service?: string
  accessKeyId: string
  secretAccessKey: string
  /** The signing time. */
  date: Date
  expiresSeconds: number
  /** Headers the request will carry besides Host, which is always signed. */
  headers?: Record<string, string>
}

/** "20130524T000000Z" */
export const amzDate = (date: Date): string => date.toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '')

/** A presigned address for one request; the request must carry the given headers unchanged. */
export async function presignV4(input: PresignInput): Promise<string> {
  const service = input.service ?? 's3'
  const stamp = amzDate(input.date)
  const day = stamp.slice(0, 8)
  const scope = `${day}/${input.region}/${service}/aws4_request`
  const host = new URL(input.origin).host
  const headers: Record<string, string> = { host }
  for (const [name, value] of Object.entries(input.headers ?? {})) headers[name.toLowerCase()] = value.trim()
  const names = Object.keys(headers).sort()
  const signedHeaders = names.join(';')
  const query: [string, string][] = [
    ['X-Amz-Algorithm', 'AWS4-HMAC-SHA256'],
    ['X-Amz-Credential', `${input.accessKeyId}/${scope}`],
    ['X-Amz-Date', stamp],
    ['X-Amz-Expires', String(input.expiresSeconds)],
    ['X-Amz-SignedHeaders', signedHeaders],
  ]
  const canonicalQuery = query
    .map(([k, v]) => `${uriEncode(k)}=${uriEncode(v)}`)
    .sort()
    .join('&')
  const canonicalRequest = [
    input.method.toUpperCase(),
    input.path,
    canonicalQuery,
    names.map((n) => `${n}:${headers[n]}\n`).join(''),
    signedHeaders,
    'UNSIGNED-PAYLOAD',
  ].join('\n')
  const stringToSign = ['AWS4-HMAC-SHA256', stamp, scope, toHex(await digest('SHA-256', canonicalRequest))].join('\n')
  let key = await hmac('SHA-256', `AWS4${input.secretAccessKey}`, day)
  for (const part of [input.region, service, 'aws4_request']) key = await hmac('SHA-256', key, part)
  const signature = toHex(await hmac('SHA-256', key, stringToSign))
  return `${input.origin}${input.path}?${canonicalQuery}&X-Amz-Signature=${signature}`
}

// --- Aliyun OSS header signature ---

export interface OssSignInput {
  method: string
  contentMd5?: string
  contentType: string
  /** The value of the date line (the request's x-oss-date header). */
  date: string
  /** The request's "x-oss-" headers. */
  ossHeaders: Record<string, string>
  bucket: string
  key: string
  accessKeyId: string
  accessKeySecret: string
}

/** The Authorization header of an OSS request: "OSS {id}:{base64 HMAC-SHA1}". */
export async function ossAuthorization(input: OssSignInput): Promise<string> {
  const canonicalHeaders = Object.entries(input.ossHeaders)
    .map(([k, v]) => [k.toLowerCase().trim(), v.trim()] as const)
    .filter(([k]) => k.startsWith('x-oss-'))
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([k, v]) => `${k}:${v}\n`)
    .join('')
  const stringToSign = [input.method.toUpperCase(), input.contentMd5 ?? '', input.contentType, input.date, `${canonicalHeaders}/${input.bucket}/${input.key}`].join('\n')
  return `OSS ${input.accessKeyId}:${toBase64(await hmac('SHA-1', input.accessKeySecret, stringToSign))}`
}

// --- Tencent COS signature ---

export interface CosSignInput {
  method: string
  /** The request path as sent (decoded form of the key, with its leading slash). */
  pathname: string
  /** Headers to sign, usually just the host. */
  headers: Record<string, string>
  secretId: string
  secretKey: string
  /** Validity window in seconds since the epoch. */
  start: number
  end: number
}

export async function cosAuthorization(input: CosSignInput): Promise<string> {
  const keyTime = `${input.start};${input.end}`
  const signed = Object.entries(input.headers)
    .map(([k, v]) => [uriEncode(k.toLowerCase()), uriEncode(v)] as const)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
  const headerList = signed.map(([k]) => k).join(';')
  const httpString = [input.method.toLowerCase(), input.pathname, '', signed.map(([k, v]) => `${k}=${v}`).join('&'), ''].join('\n')
  const signKey = toHex(await hmac('SHA-1', input.secretKey, keyTime))
  const stringToSign = ['sha1', keyTime, toHex(await digest('SHA-1', httpString)), ''].join('\n')
  const signature = toHex(await hmac('SHA-1', signKey, stringToSign))
  return [
    'q-sign-algorithm=sha1',
    `q-ak=${input.secretId}`,
    `q-sign-time=${keyTime}`,
    `q-key-time=${keyTime}`,
    `q-header-list=${headerList}`,
    'q-url-param-list=',
    `q-signature=${signature}`,
  ].join('&')
}

// --- Qiniu upload token ---

export async function qiniuUploadToken(accessKey: string, secretKey: string, bucket: string, deadline: number): Promise<string> {
  const policy = toUrlSafeBase64(utf8(JSON.stringify({ scope: bucket, deadline })))
  return `${accessKey}:${toUrlSafeBase64(await hmac('SHA-1', secretKey, policy))}:${policy}`
}

// --- Upyun REST signature ---

/** "UPYUN {operator}:{base64 HMAC-SHA1 of 'METHOD&URI&DATE' keyed with md5hex(password)}" */
export async function upyunAuthorization(operator: string, password: string, method: string, uri: string, date: string): Promise<string> {
  const signature = toBase64(await hmac('SHA-1', toHex(md5(password)), `${method}&${uri}&${date}`))
  return `UPYUN ${operator}:${signature}`
}

// --- Cloudinary upload signature ---

/** Hex SHA-1 of the sorted "name=value" pairs joined with "&", followed by the secret. */
export async function cloudinarySignature(params: Record<string, string>, apiSecret: string): Promise<string> {
  const joined = Object.entries(params)
    .map(([k, v]) => `${k}=${v}`)
    .sort()
    .join('&')
  return toHex(await digest('SHA-1', joined + apiSecret))
}
