import { describe, expect, it } from 'vitest'
import type { ImageFileDoor } from '../../services/images/imageFiles'
import {
  addDialogEntry, addPanelImage, entryAddress, expirePanel, generateFirstImage, mountPanelHistory, panelImageAddress, purgeDialogHistory, readDialogHistory, type ImageGenDeps, uploadFileOf,
} from './generation'

const PNG_B64 = btoa(String.fromCharCode(0x89, 0x50, 0x4e, 0x47, ...new Array(3000).fill(7)))

const noRelay = async (): Promise<never> => {
  throw new Error('no relay here')
}

function rig(inShell = true) {
  const store = new Map<string, string>()
  const files = new Map<string, Uint8Array>()
  const requests: { url: string; body: any }[] = []
  let clock = 1_800_000_000_000
  const fileDoor: ImageFileDoor = {
    inShell: () => inShell,
    dataDir: async (sub) => `/data/${sub}`,
    mkdir: async () => {},
    write: async (p, b) => void files.set(p, b),
    read: async (p) => {
      const b = files.get(p)
      if (!b) throw new Error('No such file')
      return b
    },
    remove: async (p) => void files.delete(p),
  }
  const deps: ImageGenDeps = {
    store: { get: async (k) => store.get(k) ?? null, set: async (k, v) => void store.set(k, v), remove: async (k) => void store.delete(k), addPrefix: (n) => `MD__${n}` },
    door: {
      openaiImageApiRequest: noRelay,
      klingImageApiRequest: noRelay,
      httpGetImageBytes: noRelay,
      inShell: () => false,
      fetch: async (url, init) => {
        requests.push({ url: String(url), body: JSON.parse(String(init.body)) })
        return new Response(JSON.stringify({ images: [{ b64_json: PNG_B64 }] }))
      },
    },
    files: fileDoor,
    now: () => clock,
    recordUsage: async () => null,
  }
  return { store, files, requests, deps, tick: (ms: number) => (clock += ms) }
}

const used = (type: string) => ({ type, endpoint: '', model: 'm', apiKey: 'k', secretKey: '', size: '1024x1024', quality: 'standard', style: 'natural' })

describe('the dialog history keeps files, not data', () => {
  it('an image that arrives as data is written to the data folder; storage holds only its path', async () => {
    const { store, files, deps } = rig()
    const entry = await addDialogEntry(`data:image/png;base64,${PNG_B64}`, '猫', used('siliconflow-image'), deps)
    expect(entry).toMatchObject({ url: '', file: '/data/ai-images/dialog-1800000000000.png', prompt: '猫', expiresAt: 1_800_000_000_000 + 3_600_000 })
    const stored = store.get('MD__aiImageHistory')!
    expect(stored).not.toContain('base64')
    expect(stored.length).toBeLessThan(400)
    expect(files.get(entry.file!)?.slice(0, 4)).toEqual(Uint8Array.from([0x89, 0x50, 0x4e, 0x47]))
    // Insertion puts the image itself into the article.
    expect(await entryAddress(entry, deps)).toBe(`data:image/png;base64,${PNG_B64}`)
  })

  it('a web address is kept as it is, newest first', async () => {
    const { deps, tick } = rig()
    await addDialogEntry('https://img/1.png', 'one', used('openai'), deps)
    tick(1000)
    await addDialogEntry('https://img/2.png', 'two', used('openai'), deps)
    expect((await readDialogHistory(deps)).map((e) => e.url)).toEqual(['https://img/2.png', 'https://img/1.png'])
  })

  it('outside the desktop shell an image made of data is not stored at all', async () => {
    const { store, deps } = rig(false)
    await addDialogEntry(`data:image/png;base64,${PNG_B64}`, 'x', used('openai'), deps)
    expect(store.has('MD__aiImageHistory')).toBe(false)
  })

  it('expired entries and their files go; the rest stay', async () => {
    const { files, deps, tick } = rig()
    const short = await addDialogEntry(`data:image/png;base64,${PNG_B64}`, 'kling', used('kling'), deps)
    tick(1000)
    await addDialogEntry('https://img/long.png', 'long', used('openrouter'), deps)
    tick(3_600_000)
    expect((await purgeDialogHistory(deps)).map((e) => e.prompt)).toEqual(['long'])
    expect(files.has(short.file!)).toBe(false)
    expect((await readDialogHistory(deps)).map((e) => e.prompt)).toEqual(['long'])
  })
})

describe('one generation', () => {
  it('uses the selected service with the stored settings', async () => {
    const { store, requests, deps } = rig()
    for (const [k, v] of Object.entries({ openai_image_type: 'siliconflow-image', 'openai_image_key_siliconflow-image': 'sf', 'openai_image_model_siliconflow-image': 'Qwen/Qwen-Image', openai_image_size: '928x1664' })) store.set(k, v)
    const { address, config } = await generateFirstImage('海', undefined, deps)
    expect(address).toBe(`data:image/png;base64,${PNG_B64}`)
    expect(config).toMatchObject({ type: 'siliconflow-image', model: 'Qwen/Qwen-Image' })
    expect(requests).toEqual([{ url: 'https://api.siliconflow.cn/v1/images/generations', body: { model: 'Qwen/Qwen-Image', prompt: '海', image_size: '928x1664', num_inference_steps: 50 } }])
  })
})

describe('the panel history keeps files, not data', () => {
  it('a new image goes first; data is a file; an hour later it and its file are gone', async () => {
    const { store, files, deps, tick } = rig()
    await addPanelImage('https://img/old.png', 'old', deps)
    tick(30 * 60_000)
    const h = await addPanelImage(`data:image/png;base64,${PNG_B64}`, '新', deps)
    expect(h).toEqual({ images: ['/data/ai-images/panel-1800001800000.png', 'https://img/old.png'], prompts: ['新', 'old'], times: [1_800_001_800_000, 1_800_000_000_000] })
    expect(store.get('ai_generated_images')).not.toContain('base64')
    expect(await panelImageAddress(h.images[0]!, deps)).toBe(`data:image/png;base64,${PNG_B64}`)
    tick(31 * 60_000)
    expect((await expirePanel(deps)).prompts).toEqual(['新'])
    tick(60 * 60_000)
    expect(await expirePanel(deps)).toEqual({ images: [], prompts: [], times: [] })
    expect([...store.keys()].filter((k) => k.startsWith('ai_'))).toEqual([])
    expect(files.size).toBe(0)
  })

  it('arrays that disagree are cleared on mounting, with their files', async () => {
    const { store, files, deps } = rig()
    files.set('/data/ai-images/panel-1.png', new Uint8Array([1]))
    store.set('ai_generated_images', JSON.stringify(['/data/ai-images/panel-1.png', 'https://x']))
    store.set('ai_image_timestamps', JSON.stringify([1, 2, 3]))
    expect(await mountPanelHistory(deps)).toEqual({ images: [], prompts: [], times: [] })
    expect(files.size).toBe(0)
    expect(store.has('ai_image_timestamps')).toBe(false)
  })
})

describe('the dialog\'s upload file', () => {
  const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
  const JPEG = Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 0, 0x10])
  const GIF = Uint8Array.from([0x47, 0x49, 0x46, 0x38, 0x39, 0x61])
  const WEBP = Uint8Array.from([0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x45, 0x42, 0x50])
  const redrawn = new Blob([PNG as BlobPart], { type: 'image/png' })
  it.each<[string, Uint8Array, string, string, boolean]>([
    ['PNG', PNG, 'image/png', 'ai-generated-7.png', false],
    ['JPEG named as PNG', JPEG, 'image/png', 'ai-generated-7.jpg', false],
    ['GIF', GIF, 'image/jpeg', 'ai-generated-7.gif', false],
    ['WebP', WEBP, 'image/webp', 'ai-generated-7.png', true],
    ['no image at all', Uint8Array.from([60, 104, 116, 109, 108]), 'image/jpeg', 'ai-generated-7.png', true],
  ])('%s', async (_, bytes, mime, name, redraws) => {
    const drawn: Blob[] = []
    const file = await uploadFileOf({ bytes, mime }, 7, async (b) => (drawn.push(b), redrawn))
    expect([file.name, file.type, drawn.length > 0]).toEqual([name, name.endsWith('.jpg') ? 'image/jpeg' : `image/${name.split('.').pop()}`, redraws])
  })
})
