// Generated images kept as files in the application's data folder, so histories hold a path
// instead of a multi-megabyte data URL in local storage.

import { invoke, isInShell } from '../../shell/ipc'
import { bytesToBase64 } from './env'

export interface ImageFileDoor {
  inShell(): boolean
  dataDir(sub: string): Promise<string>
  mkdir(path: string): Promise<void>
  write(path: string, bytes: Uint8Array): Promise<void>
  read(path: string): Promise<Uint8Array>
  remove(path: string): Promise<void>
}

export const pageFileDoor: ImageFileDoor = {
  inShell: () => isInShell(),
  dataDir: (sub) => invoke<string>('plugin:path|resolve_directory', { directory: 'appData', path: sub }),
  mkdir: async (path) => void (await invoke('plugin:fs|mkdir', { path, options: { recursive: true } })),
  write: async (path, bytes) => void (await invoke('plugin:fs|write_file', { path, data: Array.from(bytes) })),
  read: async (path) => {
    const data = await invoke<number[] | Uint8Array>('plugin:fs|read_file', { path })
    return data instanceof Uint8Array ? data : Uint8Array.from(data)
  },
  remove: async (path) => void (await invoke('plugin:fs|remove', { path, options: { recursive: false } })),
}

export const AI_IMAGE_FOLDER = 'ai-images'

const DATA_URL = /^data:(image\/[a-z0-9.+-]+)?(;[^,]*)?;base64,([\s\S]*)$/i
const EXTENSIONS: Record<string, string> = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp', 'image/gif': 'gif' }
const MIME_OF_EXTENSION: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp', gif: 'image/gif' }

export function isDataUrl(address: string): boolean {
  return DATA_URL.test(address)
}

/** The bytes and type of a Base64 data URL. */
export function dataUrlBytes(address: string): { bytes: Uint8Array; mime: string } {
  const m = DATA_URL.exec(address)
  if (!m) throw new Error('不是 Base64 图像数据')
  const binary = atob(m[3]!.replace(/\s+/g, ''))
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return { bytes, mime: (m[1] ?? 'image/png').toLowerCase() }
}

const safeName = (id: string) => id.replace(/[^A-Za-z0-9_-]/g, '_').slice(0, 80) || 'image'

/**
 * Writes a data URL's image into the data folder and returns the file's path. Outside the desktop
 * shell there is no data folder: null, and the caller keeps the image for this page only.
 */
export async function saveImageFile(address: string, id: string, door: ImageFileDoor = pageFileDoor): Promise<string | null> {
  if (!door.inShell()) return null
  const { bytes, mime } = dataUrlBytes(address)
  const dir = await door.dataDir(AI_IMAGE_FOLDER)
  await door.mkdir(dir)
  const path = `${dir.replace(/\/+$/, '')}/${safeName(id)}.${EXTENSIONS[mime] ?? 'png'}`
  await door.write(path, bytes)
  return path
}

/** A stored image file as a data URL (for the article, which must carry the image itself). */
export async function imageFileDataUrl(path: string, door: ImageFileDoor = pageFileDoor): Promise<string> {
  const bytes = await door.read(path)
  const ext = /\.([a-z0-9]+)$/i.exec(path)?.[1]?.toLowerCase() ?? 'png'
  return `data:${MIME_OF_EXTENSION[ext] ?? 'image/png'};base64,${bytesToBase64(bytes)}`
}

/** Removes an image file; one already gone is fine. */
export async function removeImageFile(path: string, door: ImageFileDoor = pageFileDoor): Promise<void> {
  try {
    await door.remove(path)
  } catch (error) {
    console.warn('[images] could not remove', path, error instanceof Error ? error.message : error)
  }
}
