// One generation for the editor's image views: the selected service with the stored settings,
// the image kept (as a file when it arrived as data), and one usage record.

import { storage } from '../../shell/storage'
import { generateImages, pageImageDoor, type ImageGenDoor } from '../../services/images/aiImages'
import { loadAIImageConfig, settingsOf, type AIImageConfig, type SettingsStore } from '../../services/images/aiImageConfig'
import { imageFileDataUrl, isDataUrl, pageFileDoor, removeImageFile, saveImageFile, type ImageFileDoor } from '../../services/images/imageFiles'
import {
  DIALOG_HISTORY_KEY, PANEL_KEYS, dialogExpiry, expirePanelHistory, parseDialogHistory, readPanelHistory, repairPanelHistory, splitExpired, type DialogHistoryEntry, type PanelHistory,
} from './history'

export interface ImageGenDeps {
  store: SettingsStore & { addPrefix(name: string): string }
  door: ImageGenDoor
  files: ImageFileDoor
  now(): number
  recordUsage(type: string, model: string): Promise<unknown>
}

export const pageImageGenDeps: ImageGenDeps = {
  store: storage,
  door: pageImageDoor,
  files: pageFileDoor,
  now: () => Date.now(),
  recordUsage: async (type, model) => {
    const { usageStatsService } = await import('../../services/usageStats')
    return usageStatsService.recordImageGeneration(type, model)
  },
}

/** The first image of the selected service for a prompt, with the settings used. */
export async function generateFirstImage(prompt: string, signal: AbortSignal | undefined, deps: ImageGenDeps): Promise<{ address: string; config: AIImageConfig }> {
  const config = await loadAIImageConfig(deps.store)
  const [address] = await generateImages(settingsOf(config), prompt, signal, deps.door)
  if (!address) throw new Error('未返回图像 URL')
  return { address, config }
}

// ---- the dialog's history ------------------------------------------------------------------------

export async function readDialogHistory(deps: ImageGenDeps): Promise<DialogHistoryEntry[]> {
  return parseDialogHistory(await deps.store.get(deps.store.addPrefix(DIALOG_HISTORY_KEY)))
}

async function writeDialogHistory(entries: DialogHistoryEntry[], deps: ImageGenDeps): Promise<void> {
  await deps.store.set(deps.store.addPrefix(DIALOG_HISTORY_KEY), JSON.stringify(entries))
}

/** Adds a generated image at the top of the dialog's history; data goes to a file first. */
export async function addDialogEntry(address: string, prompt: string, config: AIImageConfig, deps: ImageGenDeps): Promise<DialogHistoryEntry> {
  const now = deps.now()
  const id = String(now)
  let url = address
  let file: string | undefined
  if (isDataUrl(address)) {
    file = (await saveImageFile(address, `dialog-${id}`, deps.files)) ?? undefined
    url = ''
  }
  const entry: DialogHistoryEntry = { id, type: 'image', url, prompt, timestamp: now, size: config.size, model: config.model, expiresAt: dialogExpiry(config.type, now), ...(file ? { file } : {}) }
  // Outside the desktop shell an image made of data has no file: it is shown but not kept.
  if (url || file) await writeDialogHistory([entry, ...(await readDialogHistory(deps))], deps)
  return entry
}

/** Drops expired entries (and their files); returns what remains. */
export async function purgeDialogHistory(deps: ImageGenDeps): Promise<DialogHistoryEntry[]> {
  const all = await readDialogHistory(deps)
  const { kept, expired } = splitExpired(all, deps.now())
  if (expired.length) {
    await writeDialogHistory(kept, deps)
    for (const e of expired) if (e.file) await removeImageFile(e.file, deps.files)
  }
  return kept
}

/** The address an entry puts into the article: its web address, or its file's image as data. */
export async function entryAddress(entry: { url: string; file?: string }, deps: ImageGenDeps): Promise<string> {
  if (entry.url) return entry.url
  if (entry.file) return imageFileDataUrl(entry.file, deps.files)
  throw new Error('图片已不可用')
}

/** The bytes of an image address: data decoded, a web image downloaded (by the core inside the shell). */
export async function addressBytes(address: string, deps: ImageGenDeps): Promise<{ bytes: Uint8Array; mime: string }> {
  if (isDataUrl(address)) {
    const { dataUrlBytes } = await import('../../services/images/imageFiles')
    return dataUrlBytes(address)
  }
  const ext = /\.([a-z0-9]+)(?:[?#]|$)/i.exec(new URL(address).pathname)?.[1]?.toLowerCase() ?? ''
  const mime = ext === 'png' ? 'image/png' : ext === 'webp' ? 'image/webp' : ext === 'gif' ? 'image/gif' : 'image/jpeg'
  if (deps.door.inShell()) {
    const data = await deps.door.httpGetImageBytes({ url: address })
    return { bytes: Uint8Array.from(data), mime }
  }
  const response = await deps.door.fetch(address, { cache: 'no-store' })
  if (!response.ok) throw new Error(`下载图片失败：HTTP ${response.status}`)
  return { bytes: new Uint8Array(await response.arrayBuffer()), mime }
}

/**
 * The file the dialog uploads for an image: named "ai-generated-{ms}.{ext}", PNG, JPEG and GIF as
 * they are, anything else (WebP, bytes of no image type a host keeps) drawn again as PNG.
 */
export async function uploadFileOf(image: { bytes: Uint8Array; mime: string }, now: number, redraw: (blob: Blob) => Promise<Blob>): Promise<File> {
  const { uploadableType } = await import('../../services/images/redraw')
  const kept = uploadableType(image.bytes)
  const blob = kept ? new Blob([image.bytes as BlobPart], { type: kept }) : await redraw(new Blob([image.bytes as BlobPart], { type: image.mime }))
  const type = kept || 'image/png'
  const ext = type === 'image/jpeg' ? 'jpg' : type.slice('image/'.length)
  return new File([blob], `ai-generated-${now}.${ext}`, { type })
}

// ---- the panel's history -------------------------------------------------------------------------

/** A panel image kept as a file holds its path; web addresses and data keep their scheme. */
export const isImageFilePath = (address: string) => address !== '' && !/^[a-z][a-z0-9+.-]*:/i.test(address)

async function readPanel(deps: ImageGenDeps) {
  return readPanelHistory({
    images: await deps.store.get(PANEL_KEYS.images),
    prompts: await deps.store.get(PANEL_KEYS.prompts),
    times: await deps.store.get(PANEL_KEYS.times),
  })
}

async function writePanel(h: PanelHistory | null, deps: ImageGenDeps): Promise<PanelHistory> {
  if (!h || h.images.length === 0) {
    for (const key of Object.values(PANEL_KEYS)) await deps.store.remove(key)
    return { images: [], prompts: [], times: [] }
  }
  await deps.store.set(PANEL_KEYS.images, JSON.stringify(h.images))
  await deps.store.set(PANEL_KEYS.prompts, JSON.stringify(h.prompts))
  await deps.store.set(PANEL_KEYS.times, JSON.stringify(h.times))
  return h
}

async function dropFiles(before: string[], after: string[], deps: ImageGenDeps): Promise<void> {
  const kept = new Set(after)
  for (const image of before) if (isImageFilePath(image) && !kept.has(image)) await removeImageFile(image, deps.files)
}

/** On mounting: arrays that disagree are cleared, missing prompts and times filled in. */
export async function mountPanelHistory(deps: ImageGenDeps): Promise<PanelHistory> {
  const raw = await readPanel(deps)
  if (!raw.images) return writePanel(null, deps)
  const repaired = repairPanelHistory({ images: raw.images, prompts: raw.prompts, times: raw.times ?? [] }, deps.now())
  if (!repaired) await dropFiles(raw.images, [], deps)
  return writePanel(repaired, deps)
}

/** The hourly expiry: old entries (and their files) go; returns what is left. */
export async function expirePanel(deps: ImageGenDeps): Promise<PanelHistory> {
  const raw = await readPanel(deps)
  const result = expirePanelHistory(raw, deps.now())
  if (result === 'none') return { images: [], prompts: [], times: [] }
  const next = result === 'clear' ? null : result
  await dropFiles(raw.images ?? [], next?.images ?? [], deps)
  return writePanel(next, deps)
}

/** Puts a new image at the front of the panel's history (data as a file). */
export async function addPanelImage(address: string, prompt: string, deps: ImageGenDeps): Promise<PanelHistory> {
  const now = deps.now()
  const kept = isDataUrl(address) ? await saveImageFile(address, `panel-${now}`, deps.files) : address
  const current = await readPanel(deps)
  const h = repairPanelHistory({ images: current.images ?? [], prompts: current.prompts, times: current.times ?? [] }, now) ?? { images: [], prompts: [], times: [] }
  // Outside the desktop shell an image made of data has no file and is not kept.
  if (!kept) return h
  return writePanel({ images: [kept, ...h.images], prompts: [prompt, ...h.prompts], times: [now, ...h.times] }, deps)
}

export async function clearPanel(deps: ImageGenDeps): Promise<void> {
  const raw = await readPanel(deps)
  await dropFiles(raw.images ?? [], [], deps)
  await writePanel(null, deps)
}

/** The address a panel image puts into the article. */
export function panelImageAddress(image: string, deps: ImageGenDeps): Promise<string> {
  return isImageFilePath(image) ? imageFileDataUrl(image, deps.files) : Promise.resolve(image)
}
