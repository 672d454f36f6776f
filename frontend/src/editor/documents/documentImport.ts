// Naming and messages of the document conversion.

import { baseName } from '../../services/names'

export function conversionRequestId(now = Date.now(), random: () => number = Math.random): string {
  let hex = ''
  for (let i = 0; i < 8; i++) hex += Math.floor(random() * 16).toString(16)
  return `${now}_${hex}`
}

/** The picked file's name without its extension, or "converted", plus ".md". */
export function suggestedMarkdownName(path: string): string {
  const name = baseName(path)
  const dot = name.lastIndexOf('.')
  const stem = (dot > 0 ? name.slice(0, dot) : name).trim()
  return `${stem || 'converted'}.md`
}

export function conversionErrorMessage(reason: unknown): string {
  if (typeof reason === 'string' && reason) return reason
  if (reason instanceof Error && reason.message) return reason.message
  if (reason && typeof reason === 'object') {
    for (const key of ['message', 'error', 'cause'] as const) {
      const value = (reason as Record<string, unknown>)[key]
      if (typeof value === 'string' && value) return value
    }
  }
  const text = reason === undefined || reason === null ? '' : String(reason)
  return text && text !== '[object Object]' ? text : '转换失败'
}

// Inline images of a converted document: data URLs of images in base64.
const INLINE_IMAGE = /data:image\/([a-z0-9.+-]+);base64,([a-z0-9+/]+=*)/gi

/** The distinct inline images of the text, in the order they first appear. */
export function inlineImageUrls(markdown: string): string[] {
  return [...new Set(Array.from(markdown.matchAll(INLINE_IMAGE), (m) => m[0]))]
}

const EXTENSIONS: Record<string, string> = { png: 'png', jpeg: 'jpg', jpg: 'jpg', webp: 'webp', gif: 'gif', 'svg+xml': 'svg', svg: 'svg' }

function randomHex(random: () => number, digits = 8): string {
  let hex = ''
  for (let i = 0; i < digits; i++) hex += Math.floor(random() * 16).toString(16)
  return hex
}

/** The stem of the picked document's name, with runs of characters not allowed in names made "-". */
export function uploadStem(path: string): string {
  const name = baseName(path)
  const dot = name.lastIndexOf('.')
  const stem = dot > 0 ? name.slice(0, dot) : name
  return stem.replace(/[<>:"/\\|?*\u0000-\u001f]+/g, '-') || 'converted'
}

/** "{stem}-{ms}-{hex}.{ext}", the extension following the image type. */
export function uploadFileName(stem: string, imageType: string, now = Date.now(), random: () => number = Math.random): string {
  return `${stem}-${now}-${randomHex(random)}.${EXTENSIONS[imageType.toLowerCase()] ?? 'png'}`
}

export type ImageUploader = (base64: string, file: File) => Promise<string>

/**
 * Uploads each distinct inline image one after another and puts the returned address in place of
 * every copy of it. The first failure is thrown and the caller keeps the text as it was.
 */
export async function uploadInlineImages(
  markdown: string,
  stem: string,
  upload: ImageUploader,
  onProgress: (index: number, total: number) => void = () => {},
): Promise<string> {
  const urls = inlineImageUrls(markdown)
  let result = markdown
  for (const [i, url] of urls.entries()) {
    onProgress(i + 1, urls.length)
    const [, type = 'png', base64 = ''] = /^data:image\/([^;]+);base64,(.*)$/is.exec(url) ?? []
    const binary = atob(base64)
    const bytes = new Uint8Array(binary.length)
    for (let j = 0; j < binary.length; j++) bytes[j] = binary.charCodeAt(j)
    const file = new File([bytes], uploadFileName(stem, type), { type: `image/${type.toLowerCase()}` })
    const address = (await upload(base64, file)).trim()
    if (!address) throw new Error('图床未返回图片地址')
    result = result.split(url).join(address)
  }
  return result
}
