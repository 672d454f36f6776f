import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, type FakeShell } from '../shell/testShell'
import ImageMenu from './ImageMenu.vue'

let shell: FakeShell
afterEach(() => {
  shell?.uninstall()
  document.body.innerHTML = ''
})

describe('image menu in the shell', () => {
  it('copies the picture through the shell\'s clipboard service, not the page\'s clipboard', async () => {
    shell = installFakeShell()
    const png = [137, 80, 78, 71, 13, 10, 26, 10, 1, 2, 3]
    shell.handlers.set('http_get_image_bytes', () => png)
    shell.handlers.set('plugin:clipboard-manager|write_image_png', () => null)
    const write = vi.fn()
    Object.defineProperty(navigator, 'clipboard', { value: { write, writeText: write }, configurable: true })
    document.body.innerHTML = '<div data-view="agent"><div class="cq-generated"><img src="https://img.test/a.png"></div></div>'
    const w = mount(ImageMenu, { attachTo: document.body })
    document.querySelector('img')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }))
    await flushPromises()
    const copy = w.findAll('button').find((b) => b.text() === '复制图片')!
    await copy.trigger('click')
    // Reading the picture's bytes takes more than a turn of promises (and, with every worker busy,
    // more than the default second).
    await vi.waitFor(() => expect(shell.calls.map((c) => c.cmd)).toContain('plugin:clipboard-manager|write_image_png'), { timeout: 10000 })
    const call = shell.calls.find((c) => c.cmd === 'plugin:clipboard-manager|write_image_png')!
    expect(Array.from(call.args.bytes as Uint8Array)).toEqual(png)
    expect(write).not.toHaveBeenCalled()
    w.unmount()
  })
})
