// Image sources of a WeChat article: what a cover or single upload is given, and the images inside
// the article's HTML. Images read from disk must be image files inside the document's folder or the
// open project (or files the user picked, which arrive as bytes).

export interface ImageSource {
  bytes?: number[]
  file?: Blob & { name?: string }
  dataUrl?: string
  url?: string
  path?: string
  fileName?: string
  mimeType?: string
}

export interface UploadPayload {
  bytes: number[]
  fileName: string
  mimeType: string
}

/** What reading images needs from the page. */
export interface ImageReadEnv {
  fetchImageBytes(url: string): Promise<number[]>
  readFile(path: string): Promise<Uint8Array>
  /** Folders whose images may be read: the document's folder and the open project. */
  imageRoots(): string[]
}

export function mimeOfName(name: string): string {
  const lower = name.toLowerCase().split('?')[0]!
  if (lower.endsWith('.png')) return 'image/png'
  if (lower.endsWith('.gif')) return 'image/gif'
  if (lower.endsWith('.webp')) return 'image/webp'
  return 'image/jpeg'
}

/** The file name at the end of an address or path, or "image_{index}.jpg". */
export function nameFromAddress(address: string, index: number): string {
  const cut = address.split('?')[0]!.split('#')[0]!.replace(/\\/g, '/')
  const last = cut.split('/').pop() ?? ''
  return /\.[A-Za-z0-9]{2,5}$/.test(last) ? last : `image_${index}.jpg`
}

function extensionOfMime(mime: string): string {
  for (const ext of ['png', 'gif', 'webp']) if (mime.includes(ext)) return ext
  return 'jpg'
}

function base64Bytes(data: string): number[] {
  const binary = atob(data.replace(/\s+/g, ''))
  const out = new Array<number>(binary.length)
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i)
  return out
}

interface DecodedDataUrl {
  bytes: number[]
  mimeType: string
}

function decodeDataUrl(dataUrl: string, mimeType?: string): DecodedDataUrl | null {
  const comma = dataUrl.indexOf(',')
  if (comma < 0) return null
  const data = dataUrl.slice(comma + 1)
  if (!data) return null
  const head = dataUrl.slice(0, comma)
  const declared = /^data:([^;,]*)/i.exec(head)?.[1] ?? ''
  return { bytes: base64Bytes(data), mimeType: mimeType || declared || 'image/jpeg' }
}

// ---- local files ----

const IMAGE_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.gif', '.webp', '.bmp']

/** A path with "." and ".." resolved; null when it is not absolute or climbs above the root. */
export function normalizeAbsolutePath(path: string): string | null {
  if (!path.startsWith('/')) return null
  const parts: string[] = []
  for (const segment of path.split('/')) {
    if (!segment || segment === '.') continue
    if (segment === '..') {
      if (!parts.length) return null
      parts.pop()
    } else parts.push(segment)
  }
  return `/${parts.join('/')}`
}

function isInside(path: string, root: string): boolean {
  const base = normalizeAbsolutePath(root)
  if (!base) return false
  return base === '/' || path === base || path.startsWith(`${base}/`)
}

/** The local path an image address names: an asset address loses its prefix and is decoded. */
export function localPathOf(address: string): string {
  if (!/^asset:\/\//i.test(address)) return address
  const rest = address.replace(/^asset:\/\/localhost\//i, '/').replace(/^asset:\/\//i, '')
  try {
    return decodeURIComponent(rest)
  } catch {
    return rest
  }
}

/** Why a path may not be read for publishing, or null when it may. */
export function refuseImagePath(rawPath: string, roots: readonly string[]): string | null {
  const path = normalizeAbsolutePath(rawPath)
  if (!path) return `图片路径无效，已拒绝读取：${rawPath}`
  if (!IMAGE_EXTENSIONS.some((ext) => path.toLowerCase().endsWith(ext))) return `不是图片文件，已拒绝读取：${rawPath}`
  if (!roots.some((root) => isInside(path, root))) return `图片不在文档所在文件夹或当前项目内，已拒绝读取：${rawPath}`
  return null
}

/** True when the bytes begin as a PNG, JPEG, GIF, WebP or BMP file does. */
export function looksLikeImage(bytes: ArrayLike<number>): boolean {
  const at = (i: number, ...values: number[]) => values.every((v, k) => bytes[i + k] === v)
  return (
    at(0, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a) ||
    at(0, 0xff, 0xd8, 0xff) ||
    at(0, 0x47, 0x49, 0x46, 0x38) ||
    (at(0, 0x52, 0x49, 0x46, 0x46) && at(8, 0x57, 0x45, 0x42, 0x50)) ||
    at(0, 0x42, 0x4d)
  )
}

async function readLocalImage(env: ImageReadEnv, address: string): Promise<number[]> {
  const path = localPathOf(address)
  const refusal = refuseImagePath(path, env.imageRoots())
  if (refusal) throw new Error(refusal)
  const bytes = await env.readFile(normalizeAbsolutePath(path)!)
  if (!looksLikeImage(bytes)) throw new Error(`不是图片文件，已拒绝读取：${path}`)
  return Array.from(bytes)
}

// ---- sources ----

async function blobBytes(blob: Blob): Promise<number[]> {
  return Array.from(new Uint8Array(await blob.arrayBuffer()))
}

/** The upload payload of an image source; the first field given wins. */
export async function resolveImageSource(env: ImageReadEnv, source: ImageSource, defaultName: string): Promise<UploadPayload> {
  if (source.bytes && source.bytes.length) {
    const fileName = source.fileName || defaultName
    return { bytes: source.bytes, fileName, mimeType: source.mimeType || mimeOfName(fileName) }
  }
  if (source.file) {
    const fileName = source.fileName || source.file.name || defaultName
    return { bytes: await blobBytes(source.file), fileName, mimeType: source.mimeType || source.file.type || mimeOfName(fileName) }
  }
  if (source.dataUrl) {
    const decoded = decodeDataUrl(source.dataUrl, source.mimeType)
    if (!decoded) throw new Error('封面 dataUrl 格式不正确')
    return { bytes: decoded.bytes, fileName: source.fileName || `cover.${extensionOfMime(decoded.mimeType)}`, mimeType: decoded.mimeType }
  }
  if (source.url) {
    if (!/^https?:\/\//i.test(source.url)) throw new Error('图片地址必须以 http:// 或 https:// 开头')
    const fileName = source.fileName || nameFromAddress(source.url, 0)
    return { bytes: await env.fetchImageBytes(source.url), fileName, mimeType: source.mimeType || mimeOfName(source.url) }
  }
  if (source.path) {
    const fileName = source.fileName || nameFromAddress(localPathOf(source.path), 0)
    return { bytes: await readLocalImage(env, source.path), fileName, mimeType: source.mimeType || mimeOfName(fileName) }
  }
  throw new Error('未提供可上传的图片来源')
}

/** WeChat's own image servers (article images and avatars): such images are already there. */
export const WECHAT_IMAGE_DOMAINS = ['mmbiz.qpic.cn', 'mmbiz.qlogo.cn']

export const isOnWechatServers = (src: string): boolean => WECHAT_IMAGE_DOMAINS.some((domain) => src.includes(domain))

/** The bytes of one image of the article, or null when it is skipped (kept as it is). */
export async function readArticleImage(env: ImageReadEnv, src: string, index: number): Promise<UploadPayload | null> {
  if (/^https?:\/\//i.test(src)) {
    if (isOnWechatServers(src)) return null
    return { bytes: await env.fetchImageBytes(src), fileName: nameFromAddress(src, index), mimeType: mimeOfName(src) }
  }
  if (/^data:image/i.test(src)) {
    const decoded = decodeDataUrl(src)
    if (!decoded) return null
    return { bytes: decoded.bytes, fileName: `image_${index}.${extensionOfMime(decoded.mimeType)}`, mimeType: decoded.mimeType }
  }
  if (/^asset:\/\//i.test(src) || src.startsWith('/')) {
    const path = localPathOf(src)
    const fileName = nameFromAddress(path, index)
    return { bytes: await readLocalImage(env, src), fileName, mimeType: mimeOfName(fileName) }
  }
  return null
}
