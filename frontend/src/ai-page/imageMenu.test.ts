import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeShell, type FakeShell } from '../shell/testShell'
import { toasts } from '../shell/toast'
import ImageMenu from './ImageMenu.vue'
import { fetchImage, imageExtension, menuPosition, mimeOfUrl, type ImageFetchDeps } from './imageMenu'

describe('image menu rules', () => {
  it.each([
    [100, 100, { left: 100, top: 100 }],
    [1000, 700, { left: 1024 - 210 - 8, top: 768 - 170 - 8 }],
    [-5, 2, { left: 8, top: 8 }],
  ])('opens at %i,%i inside a 1024×768 window', (x, y, expected) => {
    expect(menuPosition(x, y, { width: 1024, height: 768 })).toEqual(expected)
  })

  it.each([
    ['https://img.example/a/b.WEBP?x=1', 'image/webp', 'webp'],
    ['https://img.example/photo.jpeg#top', 'image/jpeg', 'jpg'],
    ['data:image/gif;base64,R0lG', 'image/gif', 'gif'],
    ['https://img.example/render', 'image/png', 'png'],
  ])('%s is %s saved as .%s', (url, mime, ext) => {
    expect(mimeOfUrl(url)).toBe(mime)
    expect(imageExtension('', url)).toBe(ext)
  })

  const deps = (over: Partial<ImageFetchDeps>): ImageFetchDeps => ({
    desktop: true,
    nativeBytes: async () => [],
    fetch: async () => ({ ok: true, status: 200, blob: async () => new Blob([new Uint8Array([1, 2])], { type: 'image/png' }) }),
    ...over,
  })

  it('fetches web images through the core on the desktop, and falls back to the page when that fails', async () => {
    const viaCore = await fetchImage('https://img.example/a.gif', deps({ nativeBytes: async () => [7, 8, 9] }))
    expect([viaCore.type, viaCore.size]).toEqual(['image/gif', 3])
    const fallback = await fetchImage('https://img.example/a.gif', deps({ nativeBytes: async () => Promise.reject(new Error('refused')) }))
    expect(fallback.size).toBe(2)
  })

  it.each([
    ['an error status', { ok: false, status: 404, blob: async () => new Blob([]) }, '获取图片失败：HTTP 404'],
    ['an empty body', { ok: true, status: 200, blob: async () => new Blob([]) }, '获取图片失败：图片内容为空'],
  ])('refuses %s', async (_name, response, message) => {
    await expect(fetchImage('https://img.example/a.png', deps({ desktop: false, fetch: async () => response }))).rejects.toThrow(message)
  })
})

describe('image menu', () => {
  let shell: FakeShell
  beforeEach(() => {
    shell = installFakeShell()
    toasts.splice(0)
    document.body.innerHTML = '<div data-view="agent"><div class="cq-generated"><img src="https://img.example/cat.webp"></div></div><p id="outside">x</p>'
  })
  afterEach(() => shell.uninstall())

  function rightClick(target: Element, x = 50, y = 60) {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y })
    target.dispatchEvent(event)
    return event
  }

  it('opens on a right click of a page image only, copies its address, and closes on a press elsewhere', async () => {
    const w = mount(ImageMenu, { attachTo: document.body })
    expect(rightClick(document.getElementById('outside')!).defaultPrevented).toBe(false)
    await flushPromises()
    expect(document.querySelector('[data-testid="image-menu"]')).toBeNull()
    expect(rightClick(document.querySelector('.cq-generated img')!).defaultPrevented).toBe(true)
    await flushPromises()
    const menu = document.querySelector('[data-testid="image-menu"]') as HTMLElement
    expect([menu.style.left, menu.style.top]).toEqual(['50px', '60px'])
    ;(Array.from(menu.querySelectorAll('button')).find((b) => b.textContent === '复制图片地址') as HTMLElement).click()
    await flushPromises()
    expect(shell.clipboard.text).toBe('https://img.example/cat.webp')
    expect(toasts.map((t) => t.text)).toContain('图片地址已复制到剪切板')
    expect(document.querySelector('[data-testid="image-menu"]')).toBeNull()
    rightClick(document.querySelector('.cq-generated img')!)
    await flushPromises()
    document.getElementById('outside')!.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    await flushPromises()
    expect(document.querySelector('[data-testid="image-menu"]')).toBeNull()
    w.unmount()
  })

  it('downloads the image fetched through the core into the file chosen in the save dialog', async () => {
    shell.handlers.set('http_get_image_bytes', () => [82, 73, 70, 70])
    shell.handlers.set('plugin:fs|write_file', ({ path, data }) => void shell.files.set(String(path), JSON.stringify(data)))
    shell.dialogAnswers.push('/home/writer/cat.webp')
    const w = mount(ImageMenu, { attachTo: document.body })
    rightClick(document.querySelector('.cq-generated img')!)
    await flushPromises()
    ;(Array.from(document.querySelectorAll('[data-testid="image-menu"] button')).find((b) => b.textContent === '下载图片') as HTMLElement).click()
    while (!toasts.some((t) => t.text === '图片已下载' || t.text === '下载图片失败')) await new Promise((r) => setTimeout(r, 5))
    expect(shell.files.get('/home/writer/cat.webp')).toBe('[82,73,70,70]')
    const save = shell.calls.find((c) => c.cmd === 'plugin:dialog|save')!
    expect(String((save.args.options as { defaultPath: string }).defaultPath)).toMatch(/caldora-image-\d+\.webp$/)
    expect(toasts.map((t) => t.text)).toContain('图片已下载')
    w.unmount()
  })
})
