// Editor pre-step: relative image references are read from disk and handed to the renderer as
// data URLs (the preview page cannot load files by path). The document text is never changed.

const MIME_TYPES: Record<string, string> = {
  apng: 'image/apng',
  avif: 'image/avif',
  bmp: 'image/bmp',
  gif: 'image/gif',
  ico: 'image/x-icon',
  jpeg: 'image/jpeg',
  jpg: 'image/jpeg',
  png: 'image/png',
  svg: 'image/svg+xml',
  tif: 'image/tiff',
  tiff: 'image/tiff',
  webp: 'image/webp',
}

/** Reads a file's bytes by absolute path (the shell's file-system read). */
export type ReadBinaryFile = (path: string) => Promise<Uint8Array>

const IMAGE_REFERENCE = /!\[[^\]\n]*\]\((\s*)(<[^>\n]*>|[^)\s]+)/g

function pathPart(target: string): string {
  return target.split(/[?#]/, 1)[0]
}

/** A target that names a local image relative to the document. */
export function isLocalImageTarget(target: string): boolean {
  const path = pathPart(target)
  if (!path || path.includes('://')) return false
  if (/^(data:|file:|\/|\\\\)/i.test(path) || /^[a-zA-Z]:[\\/]/.test(path)) return false
  const extension = /\.([a-zA-Z0-9]+)$/.exec(path)?.[1]?.toLowerCase()
  return extension !== undefined && extension in MIME_TYPES
}

function unwrapTarget(raw: string): string {
  return raw.startsWith('<') && raw.endsWith('>') ? raw.slice(1, -1) : raw
}

export function hasLocalImages(markdown: string): boolean {
  for (const match of markdown.matchAll(IMAGE_REFERENCE)) {
    if (isLocalImageTarget(unwrapTarget(match[2]))) return true
  }
  return false
}

/** Joins a relative target to the base folder, segment by segment. */
export function resolveImagePath(base: string, target: string): string {
  const segments = pathPart(target).replace(/\\/g, '/').split('/').filter(Boolean)
  const root = base.replace(/\\/g, '/').replace(/\/+$/, '')
  return [root, ...segments].join('/')
}

function toBase64(bytes: Uint8Array): string {
  let binary = ''
  const chunk = 0x8000
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk))
  return btoa(binary)
}

const cache = new Map<string, string>()

export function clearLocalImageCache(): void {
  cache.clear()
}

/** The text with every readable local image reference pointing at a data URL. */
export async function inlineLocalImages(markdown: string, baseDir: string | null, read: ReadBinaryFile): Promise<string> {
  if (!baseDir || !hasLocalImages(markdown)) return markdown
  const targets = new Set<string>()
  for (const match of markdown.matchAll(IMAGE_REFERENCE)) {
    const target = unwrapTarget(match[2])
    if (isLocalImageTarget(target)) targets.add(target)
  }
  const resolved = new Map<string, string>()
  await Promise.all(
    [...targets].map(async (target) => {
      const path = resolveImagePath(baseDir, target)
      try {
        let url = cache.get(path)
        if (url === undefined) {
          const extension = /\.([a-zA-Z0-9]+)$/.exec(pathPart(target))![1].toLowerCase()
          url = `data:${MIME_TYPES[extension]};base64,${toBase64(await read(path))}`
          cache.set(path, url)
        }
        resolved.set(target, url)
      } catch (error) {
        console.warn('resolve markdown local image failed', path, error)
      }
    }),
  )
  return markdown.replace(IMAGE_REFERENCE, (whole, blanks: string, raw: string) => {
    const url = resolved.get(unwrapTarget(raw))
    return url === undefined ? whole : `${whole.slice(0, whole.length - blanks.length - raw.length)}${blanks}<${url}>`
  })
}
