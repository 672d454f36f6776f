// Names of stored objects.

import type { ImageHostEnv } from './env'

/** The text after the last dot of a file name, or the whole name without one. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot >= 0 ? name.slice(dot + 1) : name
}

/** Name of a stored object: epoch milliseconds, a UUID and the file's extension. */
export function objectName(env: ImageHostEnv, fileName: string): string {
  return `${env.now()}-${env.uuid()}.${extensionOf(fileName)}`
}

/** The local date as a folder: YYYY/MM/DD. */
export function datedFolder(env: ImageHostEnv): string {
  const d = new Date(env.now())
  const two = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}/${two(d.getMonth() + 1)}/${two(d.getDate())}`
}

/** A configured folder as a key prefix ("img" gives "img/"); slashes at its ends are dropped. */
export function pathPrefix(path: unknown): string {
  const folder = typeof path === 'string' ? path.trim().replace(/^\/+|\/+$/g, '') : ''
  return folder ? `${folder}/` : ''
}
