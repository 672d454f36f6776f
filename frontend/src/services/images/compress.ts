// Optional shrinking of an image before upload: at most 1920 px on its longer side and 1 MB.

export const MAX_COMPRESSED_BYTES = 1024 * 1024
export const MAX_SIDE = 1920

export interface DecodedImage {
  width: number
  height: number
  close?(): void
}

/** Decoding and encoding of images; the browser's canvas in the page, a fake in tests. */
export interface ImageCodec {
  decode(file: Blob): Promise<DecodedImage>
  encode(image: DecodedImage, width: number, height: number, type: string, quality: number): Promise<Blob>
}

export const canvasCodec: ImageCodec = {
  async decode(file) {
    return createImageBitmap(file)
  },
  async encode(image, width, height, type, quality) {
    const canvas = document.createElement('canvas')
    canvas.width = width
    canvas.height = height
    const ctx = canvas.getContext('2d')
    if (!ctx) throw new Error('图片压缩失败：无法创建画布')
    if (type === 'image/jpeg') {
      // JPEG has no transparency; a white ground keeps transparent parts from turning black.
      ctx.fillStyle = '#fff'
      ctx.fillRect(0, 0, width, height)
    }
    ctx.drawImage(image as ImageBitmap, 0, 0, width, height)
    return new Promise<Blob>((resolve, reject) =>
      canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('图片压缩失败'))), type, quality),
    )
  },
}

const QUALITIES = [0.92, 0.8, 0.7, 0.6, 0.5, 0.4]

function renamed(name: string, type: string): string {
  if (type !== 'image/jpeg' || /\.jpe?g$/i.test(name)) return name
  const dot = name.lastIndexOf('.')
  return `${dot > 0 ? name.slice(0, dot) : name}.jpg`
}

/**
 * The image within the limits, or the file itself when it already is, when it is an animated
 * kind that a canvas would flatten (GIF), or when re-encoding at full size did not make it smaller.
 */
export async function compressImage(file: File, codec: ImageCodec = canvasCodec): Promise<File> {
  if (file.type === 'image/gif') return file
  const image = await codec.decode(file)
  try {
    let scale = Math.min(1, MAX_SIDE / Math.max(image.width, image.height, 1))
    const oversized = scale < 1
    if (!oversized && file.size <= MAX_COMPRESSED_BYTES) return file
    // PNG keeps its type when the resized image fits; otherwise JPEG with falling quality.
    let best: Blob | null = null
    let bestType = file.type
    for (let round = 0; round < 6; round++) {
      const w = Math.max(1, Math.round(image.width * scale))
      const h = Math.max(1, Math.round(image.height * scale))
      if (file.type === 'image/png') {
        const png = await codec.encode(image, w, h, 'image/png', 1)
        if (!best || png.size < best.size) [best, bestType] = [png, 'image/png']
        if (png.size <= MAX_COMPRESSED_BYTES) break
      }
      for (const quality of QUALITIES) {
        const jpeg = await codec.encode(image, w, h, 'image/jpeg', quality)
        if (!best || jpeg.size < best.size) [best, bestType] = [jpeg, 'image/jpeg']
        if (jpeg.size <= MAX_COMPRESSED_BYTES) break
      }
      if (best && best.size <= MAX_COMPRESSED_BYTES) break
      scale *= 0.8
    }
    if (!best || (!oversized && best.size >= file.size)) return file
    return new File([best], renamed(file.name, bestType), { type: bestType, lastModified: file.lastModified })
  } finally {
    image.close?.()
  }
}
