// Shows history images kept as files: each file is read once and shown through an object URL,
// released when the view goes away.

import { reactive } from 'vue'
import type { ImageGenDeps } from './generation'

export function useImagePreview(deps: ImageGenDeps) {
  const urls = reactive(new Map<string, string>())
  const pending = new Set<string>()

  function load(path: string): void {
    if (pending.has(path) || urls.has(path)) return
    pending.add(path)
    deps.files
      .read(path)
      .then((bytes) => {
        const type = path.endsWith('.jpg') ? 'image/jpeg' : path.endsWith('.webp') ? 'image/webp' : 'image/png'
        urls.set(path, URL.createObjectURL(new Blob([bytes as BlobPart], { type })))
      })
      .catch((error) => console.warn('[AI 生图] 读取图片失败', path, error))
      .finally(() => pending.delete(path))
  }

  return {
    /** What an <img> shows for an entry: its web address, or its file once read. */
    src(entry: { url: string; file?: string }): string {
      if (entry.url) return entry.url
      if (!entry.file) return ''
      load(entry.file)
      return urls.get(entry.file) ?? ''
    },
    release(): void {
      for (const url of urls.values()) URL.revokeObjectURL(url)
      urls.clear()
    },
  }
}
