import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { toasts } from '../../shell/toast'
import type { ImageCodec } from './compress'
import { CHOOSE_HOST_MESSAGE } from './hostChoice'
import { fakeEnv, imageFile, installImageService, type FakeEnv } from './testEnv'
import { imageUpload, importDroppedFolder, uploadClipboardImage, uploadImageFiles, type DroppedEntry, type UploadTarget } from './upload'

function editorTarget(initial = '') {
  const target = {
    doc: initial,
    replaceSelection(text: string) {
      target.doc += text
    },
    importContent(text: string) {
      target.doc = text
    },
  }
  return target satisfies UploadTarget
}

const toastTexts = () => toasts.map((t) => `${t.type}:${t.text}`)

// The built-in host answers each upload with an address made from the uploaded file's name.
function builtinEnv(settings: Record<string, unknown> = {}): FakeEnv {
  const env = fakeEnv({ imgHost: 'default', ...settings })
  env.routes.push([
    '/api/caldora/upload/image',
    (req) => {
      const file = (req.body as FormData).get('file') as File
      if (file.name.startsWith('bad')) return { status: 500, body: '服务暂不可用' }
      return { body: { code: 200, data: { url: `https://img.test/${file.name}` } } }
    },
  ])
  return env
}

let undoService: () => void
beforeEach(() => {
  toasts.splice(0)
  undoService = installImageService('https://img-service.test')
})
afterEach(() => {
  vi.useRealTimers()
  undoService()
})

describe('pasted images', () => {
  it('uploads the images that pass the check one by one, each on its own line', async () => {
    const env = builtinEnv()
    const target = editorTarget('Intro')
    await uploadImageFiles([imageFile('a.png'), imageFile('b.webp'), imageFile('bad.png'), imageFile('c.gif', 4, 'image/gif')], target, { env })
    expect(target.doc).toBe('Intro\n![](https://img.test/a.png)\n\n![](https://img.test/c.gif)\n')
    expect(env.requests.map((r) => ((r.body as FormData).get('file') as File).name)).toEqual(['a.png', 'bad.png', 'c.gif'])
    expect(toastTexts()).toEqual([
      'error:请上传 JPG/PNG/GIF 格式的图片',
      'success:图片上传成功',
      'error:服务暂不可用',
      'success:图片上传成功',
    ])
    expect(imageUpload.busy).toBe(false)
  })

  it.each([
    ['the built-in host cannot be reached', 'default', 'Caldora 内置图床上传失败: Failed to fetch'],
    ['another host cannot be reached', 'github', '图片上传失败: Failed to fetch'],
  ])('when %s says so with the reason, logs it, and leaves the text alone', async (_label, host, text) => {
    vi.useFakeTimers()
    const env = fakeEnv({ imgHost: host, githubConfig: { repo: 'o/r', accessToken: 't' } })
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    const target = editorTarget('keep')
    const running = uploadImageFiles([imageFile('a.png')], target, { env })
    await vi.waitFor(() => expect(toastTexts()).toEqual([`error:${text}`]))
    await running
    expect(target.doc).toBe('keep')
    expect(logged).toHaveBeenCalledWith('[ImageUpload]', text)
    // Still there after the usual three seconds of a toast.
    await vi.advanceTimersByTimeAsync(4000)
    expect(toastTexts()).toEqual([`error:${text}`])
    await vi.advanceTimersByTimeAsync(4000)
    expect(toastTexts()).toEqual([])
    logged.mockRestore()
  })

  it('with no host to use, asks once for a choice, opens the settings and leaves the text alone', async () => {
    undoService()
    undoService = () => {}
    const env = fakeEnv()
    const opened: number[] = []
    env.openHostSettings = () => opened.push(1)
    const target = editorTarget('keep')
    await uploadImageFiles([imageFile('a.png'), imageFile('b.png')], target, { env })
    expect(target.doc).toBe('keep')
    expect(toastTexts()).toEqual([`error:${CHOOSE_HOST_MESSAGE}`])
    expect(opened).toHaveLength(1)
    expect(env.requests).toHaveLength(0)
  })

  it('names an unnamed clipboard image after its type so it passes the check', async () => {
    const env = builtinEnv()
    const target = editorTarget()
    await uploadImageFiles([new File([new Uint8Array(8)], '', { type: 'image/png' })], target, { env })
    expect(target.doc).toBe('\n![](https://img.test/image.png)\n')
  })

  it('refused by the check uploads nothing and leaves the text alone', async () => {
    const env = builtinEnv({ imgHost: 'github' })
    const target = editorTarget('keep')
    await uploadImageFiles([imageFile('a.png')], target, { env })
    expect(target.doc).toBe('keep')
    expect(env.requests).toHaveLength(0)
    expect(toastTexts()).toEqual(['error:请先配置 GitHub 图床参数'])
  })

  it('shows progress while uploading, ignores pastes meanwhile, and hides the bar a second after', async () => {
    vi.useFakeTimers()
    const env = builtinEnv()
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    const send = env.fetch.bind(env)
    env.fetch = async (input, init) => {
      await gate
      return send(input, init)
    }
    const target = editorTarget()
    const running = uploadImageFiles([imageFile('a.png')], target, { env })
    await vi.waitFor(() => expect(imageUpload.busy).toBe(true))
    const before = imageUpload.progress
    await vi.advanceTimersByTimeAsync(300)
    expect(imageUpload.progress).toBe(before + 3)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(imageUpload.progress).toBe(99)

    await uploadImageFiles([imageFile('second.png')], target, { env })
    release()
    await running
    expect(imageUpload.progress).toBe(100)
    expect(target.doc).toBe('\n![](https://img.test/a.png)\n')
    expect(env.requests).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1000)
    expect(imageUpload.progress).toBe(0)
  })

  it.each([
    ['"true"', 'true', 1],
    ['"false"', 'false', 0],
    ['absent', undefined, 0],
  ])('compresses before upload only when the setting reads %s', async (_label, setting, expectedDecodes) => {
    const env = builtinEnv(setting === undefined ? {} : { useCompression: setting })
    const decode = vi.fn(async () => ({ width: 4000, height: 3000 }))
    const codec: ImageCodec = { decode, encode: async (_i, _w, _h, type) => new Blob([new Uint8Array(10)], { type }) }
    const target = editorTarget()
    await uploadImageFiles([imageFile('p.jpg', 2048, 'image/jpeg')], target, { env, codec })
    expect(decode).toHaveBeenCalledTimes(expectedDecodes)
    const sent = (env.requests[0]!.body as FormData).get('file') as File
    expect(sent.size).toBe(expectedDecodes ? 10 : 2048)
  })
})

describe('an image only the shell can read from the clipboard', () => {
  it('is uploaded as image.png', async () => {
    const env = builtinEnv()
    const target = editorTarget()
    await uploadClipboardImage(target, { env, readImage: async () => [137, 80, 78, 71] })
    expect(target.doc).toBe('\n![](https://img.test/image.png)\n')
    const sent = (env.requests[0]!.body as FormData).get('file') as File
    expect([sent.type, sent.size]).toEqual(['image/png', 4])
  })

  it.each([
    ['no image', async () => Promise.reject('the clipboard holds no image')],
    ['an empty image', async () => []],
  ])('with %s does nothing and says nothing', async (_label, readImage) => {
    const env = builtinEnv()
    const target = editorTarget('keep')
    await uploadClipboardImage(target, { env, readImage })
    expect(target.doc).toBe('keep')
    expect(env.requests).toHaveLength(0)
    expect(toastTexts()).toEqual([])
  })
})

// A dropped folder as the browser's file-system entries: each reader hands out one batch per call.
function folderEntry(name: string, tree: Record<string, string | Uint8Array | Record<string, unknown>>): DroppedEntry {
  const children = Object.entries(tree).map(([child, content]) =>
    typeof content === 'string' || content instanceof Uint8Array
      ? { name: child, isFile: true, isDirectory: false, file: (ok: (f: File) => void) => ok(new File([content as BlobPart], child)) }
      : folderEntry(child, content as Record<string, string>),
  )
  return {
    name,
    isFile: false,
    isDirectory: true,
    createReader() {
      const batches = [children.slice(0, 2), children.slice(2), []]
      return { readEntries: (ok: (entries: DroppedEntry[]) => void) => ok(batches.shift() ?? []) }
    },
  } as DroppedEntry
}

describe('dropped folder', () => {
  it('replaces the document by its Markdown with every image of the folder uploaded', async () => {
    const env = builtinEnv()
    const markdown = [
      '# 标题',
      '![a](./img/a.png) and ![again](img/a.png)',
      '![b](<img/b c.png> "caption")',
      '![gone](img/missing.png)',
      '![broken](img/bad.png)',
      '![web](https://example.com/x.png)',
    ].join('\n')
    const folder = folderEntry('post', {
      img: { 'a.png': new Uint8Array(4), 'b c.png': new Uint8Array(4), 'bad.png': new Uint8Array(4) },
      'notes.txt': 'x',
      'article.md': markdown,
      'zz.md': 'second',
    })
    const target = editorTarget('old text')
    await importDroppedFolder(folder as never, target, { env })
    expect(target.doc).toBe(
      [
        '# 标题',
        '![a](https://img.test/a.png) and ![again](https://img.test/a.png)',
        '![b](https://img.test/b c.png "caption")',
        '![gone](img/missing.png)',
        '![broken](img/bad.png)',
        '![web](https://example.com/x.png)',
      ].join('\n'),
    )
    expect(env.requests).toHaveLength(3)
    expect(toastTexts()).toEqual(['error:img/bad.png: 服务暂不可用'])
  })

  it('a folder without Markdown leaves the document alone', async () => {
    const target = editorTarget('old text')
    await importDroppedFolder(folderEntry('pics', { 'a.png': new Uint8Array(1) }) as never, target, { env: builtinEnv() })
    expect(target.doc).toBe('old text')
    expect(toastTexts()).toEqual(['error:文件夹中没有 Markdown 文件'])
  })
})
