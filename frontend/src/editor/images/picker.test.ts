import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { toasts } from '../../shell/toast'
import { fakeEnv, imageFile, installImageService } from '../../services/images/testEnv'
import { pickAndUploadImage, pickImageFiles } from './picker'

let undo = () => {}
beforeEach(() => {
  toasts.splice(0)
  undo = installImageService('https://img-service.test')
})
afterEach(() => undo())

function target() {
  const t = { doc: '', replaceSelection: (text: string) => void (t.doc += text), importContent: (text: string) => void (t.doc = text) }
  return t
}

describe('picked images', () => {
  it('the picker offers the image types and hands over the picked file, leaving nothing behind', async () => {
    let clicked: HTMLInputElement | null = null
    const click = HTMLInputElement.prototype.click
    HTMLInputElement.prototype.click = function (this: HTMLInputElement) {
      clicked = this
      Object.defineProperty(this, 'files', { value: [imageFile('shot.png')] })
      this.dispatchEvent(new Event('change'))
    }
    try {
      const files = await pickImageFiles()
      expect(files.map((f) => f.name)).toEqual(['shot.png'])
      expect([clicked!.type, clicked!.accept]).toEqual(['file', 'image/png,image/jpeg,image/gif,.png,.jpg,.jpeg,.gif'])
      expect(document.querySelectorAll('input[type=file]')).toHaveLength(0)
    } finally {
      HTMLInputElement.prototype.click = click
    }
  })

  it.each([
    ['a picked image is uploaded and its address inserted', [imageFile('a.png')], '\n![](https://img.test/a.png)\n', 1],
    ['only the first of several is taken', [imageFile('a.png'), imageFile('b.png')], '\n![](https://img.test/a.png)\n', 1],
    ['a cancelled pick does nothing', [], '', 0],
    ['a WebP image is refused', [imageFile('a.webp')], '', 0],
  ])('%s', async (_label, picked, doc, requests) => {
    const env = fakeEnv({ imgHost: 'default' })
    env.routes.push(['/api/caldora/upload/image', (req) => ({ body: { code: 200, data: { url: `https://img.test/${((req.body as FormData).get('file') as File).name}` } } })])
    const t = target()
    await pickAndUploadImage(t, { env, pick: async () => picked })
    expect(t.doc).toBe(doc)
    expect(env.requests).toHaveLength(requests)
  })
})
