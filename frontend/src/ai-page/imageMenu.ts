// The generated and shown images' menu: where it opens, and fetching, converting, copying,
// downloading and uploading an image by its address.

import { callCore } from '../shell/coreCommands'
import { isInShell } from '../shell/ipc'

export const MENU_SIZE = { width: 210, height: 170 }

/** The menu's corner at the pointer, kept 8 px inside the right and bottom edges. */
export function menuPosition(x: number, y: number, viewport: { width: number; height: number }): { left: number; top: number } {
  return {
    left: Math.max(8, Math.min(x, viewport.width - MENU_SIZE.width - 8)),
    top: Math.max(8, Math.min(y, viewport.height - MENU_SIZE.height - 8)),
  }
}

const EXT_MIME: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp', svg: 'image/svg+xml', bmp: 'image/bmp' }

/** The MIME type an address suggests: a data URL's own, else its file extension's, else PNG. */
export function mimeOfUrl(url: string): string {
  const data = /^data:([^;,]+)/i.exec(url)
  if (data) return data[1]!.toLowerCase()
  const ext = /\.([a-z0-9]+)(?:[?#]|$)/i.exec(url.split(/[?#]/)[0] ?? '')?.[1]?.toLowerCase()
  return (ext && EXT_MIME[ext]) || 'image/png'
}

/** The extension of a downloaded image: webp, gif, jpg or png. */
export function imageExtension(mime: string, url: string): string {
  const m = `${mime} ${mimeOfUrl(url)}`.toLowerCase()
  if (m.includes('webp')) return 'webp'
  if (m.includes('gif')) return 'gif'
  if (m.includes('jpeg') || m.includes('jpg')) return 'jpg'
  return 'png'
}

export interface ImageFetchDeps {
  desktop: boolean
  nativeBytes(url: string): Promise<number[] | Uint8Array>
  fetch(url: string): Promise<{ ok: boolean; status: number; blob(): Promise<Blob> }>
}

const defaultFetchDeps = (): ImageFetchDeps => ({
  desktop: isInShell(),
  nativeBytes: (url) => callCore('http_get_image_bytes', { url }) as Promise<number[] | Uint8Array>,
  fetch: (url) => fetch(url),
})

const EMPTY = '获取图片失败：图片内容为空'

/** The image behind an address: through the core for web addresses on the desktop, else fetched. */
export async function fetchImage(url: string, deps: ImageFetchDeps = defaultFetchDeps()): Promise<Blob> {
  if (deps.desktop && /^https?:\/\//i.test(url)) {
    try {
      const bytes = await deps.nativeBytes(url)
      const array = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes ?? [])
      if (array.length === 0) throw new Error(EMPTY)
      return new Blob([array as Uint8Array<ArrayBuffer>], { type: mimeOfUrl(url) })
    } catch {
      // The page's own fetch is the second way.
    }
  }
  const response = await deps.fetch(url)
  if (!response.ok) throw new Error(`获取图片失败：HTTP ${response.status}`)
  const blob = await response.blob()
  if (blob.size === 0) throw new Error(EMPTY)
  return blob
}

export { toPng } from '../services/images/redraw'

export const downloadName = (ext: string, now = Date.now()) => `caldora-image-${now}.${ext}`
