// The documents the system hands to the application ("file-opened"): file addresses to paths.
// Read by the early bootstrap too, so it imports nothing.

/** The document to open from the "file-opened" payload (a list of file URLs), or null. */
export function openedDocumentPath(payload: unknown): string | null {
  const urls = Array.isArray(payload) ? payload : typeof payload === 'string' ? [payload] : []
  for (const url of urls) {
    if (typeof url !== 'string') continue
    const path = fileUrlToPath(url)
    if (path && /\.(md|markdown|mdx)$/i.test(path)) return path
  }
  return null
}

export function fileUrlToPath(url: string): string | null {
  const raw = url.startsWith('file://') ? url.slice('file://'.length) : url
  try {
    return decodeURIComponent(raw)
  } catch {
    return null
  }
}
