// Images pasted or dropped onto the editor: checked, optionally compressed, uploaded to the
// selected image host one at a time, and inserted as Markdown images.

import { errorMessage } from '../../shell/ipc'
import { clipboard, frontendLog } from '../../shell/services'
import { toast } from '../../shell/toast'
import { compressImage, type ImageCodec } from './compress'
import { bytesToBase64, fileBytes, pageEnv, type ImageHostEnv } from './env'
import { CHOOSE_HOST_MESSAGE } from './hostChoice'
import { fileUpload, uploadRefusal } from './hosts'
import { imageUpload } from './uploadState'
import type { DroppedEntry, DroppedFileEntry, DroppedFolderEntry } from './dropped'

export { imageUpload } from './uploadState'
export { droppedItems, pastedFiles, type DroppedEntry, type DroppedFileEntry, type DroppedFolderEntry } from './dropped'

/** Where uploaded images go: the editor store in the page, a stand-in in tests. */
export interface UploadTarget {
  replaceSelection(text: string): void
  importContent(text: string): void
}

export interface UploadDeps {
  env?: ImageHostEnv
  codec?: ImageCodec
}


const PROGRESS_STEP_MS = 100
const PROGRESS_HIDE_MS = 1000
let ticker: ReturnType<typeof setInterval> | undefined
let hider: ReturnType<typeof setTimeout> | undefined

function startProgress(): void {
  clearTimeout(hider)
  clearInterval(ticker)
  imageUpload.progress = 0
  ticker = setInterval(() => {
    if (imageUpload.progress < 99) imageUpload.progress += 1
  }, PROGRESS_STEP_MS)
}

function finishProgress(): void {
  clearInterval(ticker)
  imageUpload.progress = 100
  hider = setTimeout(() => {
    imageUpload.progress = 0
  }, PROGRESS_HIDE_MS)
}

/** Runs work with the busy flag and the progress bar; null when another upload is running. */
async function exclusive<T>(work: () => Promise<T>): Promise<T | null> {
  if (imageUpload.busy) return null
  imageUpload.busy = true
  startProgress()
  try {
    return await work()
  } finally {
    finishProgress()
    imageUpload.busy = false
  }
}

async function shouldCompress(env: ImageHostEnv): Promise<boolean> {
  return (await env.getItem('useCompression')) === 'true'
}

/** Uploads one image (compressed first when the setting asks for it) and returns its address. */
export async function uploadImage(file: File, deps: UploadDeps = {}): Promise<string> {
  const env = deps.env ?? pageEnv
  const upload = (await shouldCompress(env)) ? await compressImage(file, deps.codec) : file
  return fileUpload(env, bytesToBase64(await fileBytes(upload)), upload)
}

// A pasted image often comes without a name; it is named after its type so it can be checked.
const NAME_OF_TYPE: Record<string, string> = { 'image/png': 'image.png', 'image/jpeg': 'image.jpg', 'image/gif': 'image.gif' }

export function namedFile(file: File): File {
  if (file.name || !NAME_OF_TYPE[file.type]) return file
  return new File([file], NAME_OF_TYPE[file.type]!, { type: file.type, lastModified: file.lastModified })
}

/**
 * Checks each file, then uploads those that pass one after another, each inserted on its own
 * line in place of the selection. Ignored while another upload runs.
 */
export async function uploadImageFiles(files: File[], target: UploadTarget, deps: UploadDeps = {}): Promise<void> {
  if (imageUpload.busy) return
  const env = deps.env ?? pageEnv
  const accepted: File[] = []
  for (const raw of files) {
    const file = namedFile(raw)
    const refusal = await uploadRefusal(env, file)
    if (!refusal) accepted.push(file)
    else {
      toast.error(refusal)
      // The user is choosing a host now; the other files would only repeat the question.
      if (refusal === CHOOSE_HOST_MESSAGE) return
    }
  }
  if (accepted.length === 0) return
  await exclusive(async () => {
    for (const file of accepted) {
      try {
        const url = await uploadImage(file, { ...deps, env })
        if (!url) {
          toast.error('上传图片未知异常')
          continue
        }
        target.replaceSelection(`\n![](${url})\n`)
        toast.success('图片上传成功')
      } catch (error) {
        const text = await uploadFailureText(env, error)
        console.error('[ImageUpload]', text)
        frontendLog('error', `[ImageUpload] ${text}`).catch(() => {})
        toast.error(text, { duration: FAILURE_TOAST_MS })
      }
    }
  })
}

// A failure names its reason in a sentence; it stays long enough to be read.
const FAILURE_TOAST_MS = 8000
const HOST_FAILURE: Record<string, string> = { default: 'Caldora 内置图床上传失败' }
const HAN = /[\u4e00-\u9fff]/

/**
 * What the writer reads when an upload fails: the host's own Chinese message as it is, or, for a
 * bare transport error ("Load failed" when the host cannot be reached), the host's failure text
 * with that reason.
 */
export async function uploadFailureText(env: ImageHostEnv, error: unknown): Promise<string> {
  const reason = errorMessage(error).trim() || '未知错误'
  if (HAN.test(reason)) return reason
  const host = (await env.getItem('imgHost').catch(() => null)) || 'default'
  return `${HOST_FAILURE[host] ?? '图片上传失败'}: ${reason}`
}

/** Every file under a dropped folder, keyed by its path relative to the folder's parent. */
export async function listFolder(folder: DroppedFolderEntry): Promise<Map<string, File>> {
  const files = new Map<string, File>()
  async function walk(dir: DroppedFolderEntry, prefix: string): Promise<void> {
    const reader = dir.createReader()
    // A reader hands out entries in batches until it answers with none.
    for (;;) {
      const batch = await new Promise<DroppedEntry[]>((resolve, reject) => reader.readEntries(resolve, reject))
      if (batch.length === 0) break
      for (const entry of batch) {
        const path = `${prefix}/${entry.name}`
        if (entry.isDirectory) await walk(entry as DroppedFolderEntry, path)
        else if (entry.isFile) {
          files.set(path, await new Promise<File>((resolve, reject) => (entry as DroppedFileEntry).file(resolve, reject)))
        }
      }
    }
  }
  await walk(folder, folder.name)
  return files
}

const IMAGE_LINK = /(!\[[^\]]*\]\()(\s*)(<[^>\n]+>|[^)\s]+)/g

function linkTarget(raw: string): string {
  const inner = raw.startsWith('<') && raw.endsWith('>') ? raw.slice(1, -1) : raw
  return inner.replace(/^\.\//, '')
}

function decoded(path: string): string {
  try {
    return decodeURI(path)
  } catch {
    return path
  }
}

/**
 * Imports a dropped folder: its first Markdown file, with every image it links from the folder
 * uploaded (all at once) and linked by address, replaces the whole document.
 */
export async function importDroppedFolder(folder: DroppedFolderEntry, target: UploadTarget, deps: UploadDeps = {}): Promise<void> {
  if (imageUpload.busy) return
  const env = deps.env ?? pageEnv
  await exclusive(async () => {
    let files: Map<string, File>
    try {
      files = await listFolder(folder)
    } catch (error) {
      toast.error(`读取文件夹失败: ${errorMessage(error)}`)
      return
    }
    const markdownPath = [...files.keys()].find((p) => p.toLowerCase().endsWith('.md'))
    if (!markdownPath) {
      toast.error('文件夹中没有 Markdown 文件')
      return
    }
    const markdown = new TextDecoder('utf-8').decode(await fileBytes(files.get(markdownPath)!))
    const targets = new Set<string>()
    for (const m of markdown.matchAll(IMAGE_LINK)) targets.add(linkTarget(m[3]!))
    const addresses = new Map<string, string>()
    await Promise.all(
      [...targets].map(async (relative) => {
        const image = files.get(`${folder.name}/${relative}`) ?? files.get(`${folder.name}/${decoded(relative)}`)
        if (!image) return
        try {
          const url = await uploadImage(image, { ...deps, env })
          if (url) addresses.set(relative, url)
        } catch (error) {
          toast.error(`${relative}: ${errorMessage(error)}`, { id: 'cq-folder-image-upload' })
        }
      }),
    )
    const rewritten = markdown.replace(IMAGE_LINK, (whole, head: string, space: string, raw: string) => {
      const url = addresses.get(linkTarget(raw))
      return url ? `${head}${space}${url}` : whole
    })
    target.importContent(rewritten)
  })
}

/**
 * A paste that carries nothing at all may still hold an image: this engine does not hand clipboard
 * images to the page, so the shell is asked for it. No image on the clipboard: nothing happens.
 */
export async function uploadClipboardImage(
  target: UploadTarget,
  deps: UploadDeps & { readImage?: () => Promise<number[] | Uint8Array> } = {},
): Promise<void> {
  if (imageUpload.busy) return
  let bytes: number[] | Uint8Array
  try {
    bytes = await (deps.readImage ?? clipboard.readImagePng)()
  } catch (error) {
    console.debug('[ImageUpload] no image on the clipboard:', errorMessage(error))
    return
  }
  if (!bytes || bytes.length === 0) return
  const data = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes)
  await uploadImageFiles([new File([data as BlobPart], 'image.png', { type: 'image/png' })], target, deps)
}
