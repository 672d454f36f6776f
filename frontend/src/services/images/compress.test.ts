import { describe, expect, it } from 'vitest'
import { compressImage, MAX_COMPRESSED_BYTES, type ImageCodec } from './compress'
import { imageFile } from './testEnv'

const MB = 1024 * 1024

// Encoded sizes grow with the pixel count and the quality, as real encoders' roughly do.
function fakeCodec(width: number, height: number, bytesPerPixel: { png: number; jpeg: number }) {
  const encodes: { width: number; height: number; type: string; quality: number }[] = []
  const codec: ImageCodec = {
    async decode() {
      return { width, height }
    },
    async encode(_image, w, h, type, quality) {
      encodes.push({ width: w, height: h, type, quality })
      const size = Math.round(w * h * (type === 'image/png' ? bytesPerPixel.png : bytesPerPixel.jpeg * quality))
      return new Blob([new Uint8Array(size)], { type })
    },
  }
  return { codec, encodes }
}

describe('image compression', () => {
  it.each([
    ['a small photo', imageFile('a.jpg', 200 * 1024, 'image/jpeg'), 800, 600],
    ['a large GIF (animation would be lost)', imageFile('a.gif', 3 * MB, 'image/gif'), 4000, 3000],
  ])('leaves %s as it is', async (_label, file, w, h) => {
    const { codec, encodes } = fakeCodec(w, h, { png: 1, jpeg: 1 })
    expect(await compressImage(file, codec)).toBe(file)
    expect(encodes).toHaveLength(0)
  })

  it('shrinks a large photo to 1920 px and lowers the quality until it fits in 1 MB', async () => {
    const { codec, encodes } = fakeCodec(4000, 3000, { png: 1, jpeg: 0.5 })
    const out = await compressImage(imageFile('photo.jpeg', 2 * MB, 'image/jpeg'), codec)
    expect(out.size).toBeLessThanOrEqual(MAX_COMPRESSED_BYTES)
    expect(out.name).toBe('photo.jpeg')
    expect(out.type).toBe('image/jpeg')
    expect(encodes.at(-1)).toMatchObject({ width: 1920, height: 1440, quality: 0.7 })
  })

  it('keeps a wide PNG a PNG when the resized picture fits', async () => {
    const { codec, encodes } = fakeCodec(3000, 1000, { png: 0.3, jpeg: 0.1 })
    const out = await compressImage(imageFile('chart.png', 2 * MB), codec)
    expect(out).toMatchObject({ name: 'chart.png', type: 'image/png' })
    expect(encodes).toEqual([{ width: 1920, height: 640, type: 'image/png', quality: 1 }])
  })

  it('turns a PNG that stays too large into a JPEG named accordingly', async () => {
    const { codec } = fakeCodec(1920, 1920, { png: 1, jpeg: 0.4 })
    const out = await compressImage(imageFile('shot.png', 3 * MB), codec)
    expect(out).toMatchObject({ name: 'shot.jpg', type: 'image/jpeg' })
    expect(out.size).toBeLessThanOrEqual(MAX_COMPRESSED_BYTES)
  })
})
