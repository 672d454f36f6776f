import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { toasts } from '../../shell/toast'
import { useRenderStore } from '../../typesetting'
import { installFakeShell, type FakeShell } from '../testShell'
import { useEditorStore } from './editor'
import { copyModeForAction, useExportStore } from './export'
import { useUIStore } from './ui'

let shell: FakeShell
let output: HTMLElement

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  toasts.splice(0)
  shell = installFakeShell()
  output = document.createElement('section')
  output.id = 'output'
  document.body.appendChild(output)
  const style = document.createElement('style')
  style.id = 'md-theme'
  style.textContent = '#output h1 { color: rgb(200, 0, 0); } #output p { margin: 0 0 1em; }'
  document.head.appendChild(style)
  const render = useRenderStore()
  render.initRendererInstance({})
  useEditorStore().importContent('# Title\n\nBody text.')
  output.innerHTML = render.render('# Title\n\nBody text.')
})

afterEach(() => {
  shell.uninstall()
  output.remove()
  document.getElementById('md-theme')?.remove()
  vi.useRealTimers()
})

async function copy(mode: Parameters<ReturnType<typeof useExportStore>['copy']>[0]) {
  vi.useFakeTimers()
  const done = useExportStore().copy(mode)
  await vi.advanceTimersByTimeAsync(2000)
  const ok = await done
  vi.useRealTimers()
  return ok
}

describe('copy', () => {
  it.each([
    ['wechat', 'txt'],
    ['md', 'md'],
    ['html', 'html'],
    ['html-no-style', 'html-without-style'],
    ['html-with-style', 'html-and-style'],
    ['anything', 'txt'],
  ])('the action %s copies in mode %s', (action, mode) => {
    expect(copyModeForAction(action)).toBe(mode)
  })

  it('copies WeChat HTML with inline styles, no style sheet and one footer, and restores the preview', async () => {
    const rendered = useRenderStore().output
    expect(await copy('txt')).toBe(true)
    expect(await copy('txt')).toBe(true)
    const { html, text } = shell.clipboard
    expect(html).toBeDefined()
    expect(html).not.toContain('<style')
    expect(html).toMatch(/<h1[^>]*style="[^"]*color/)
    expect(html!.match(/data-caldora-watermark/g)).toHaveLength(1)
    expect(text).toContain('Body text.')
    expect(output.innerHTML).toBe(rendered)
    expect(toasts.at(-1)?.text).toBe('已复制渲染后的内容到剪贴板，可直接到公众号后台粘贴。')
  })

  it('leaves the footer out when the setting is off', async () => {
    useUIStore().publishWatermarkEnabled = false
    await copy('txt')
    expect(shell.clipboard.html).not.toContain('data-caldora-watermark')
  })

  it('copies the Markdown source without touching the preview', async () => {
    const before = output.innerHTML
    expect(await copy('md')).toBe(true)
    expect(shell.clipboard).toEqual({ text: '# Title\n\nBody text.' })
    expect(output.innerHTML).toBe(before)
    expect(toasts.at(-1)?.text).toBe('已复制 Markdown 源码到剪贴板。')
  })

  it('falls back to the browser clipboard when the shell refuses', async () => {
    shell.failing.set('plugin:clipboard-manager|write_html', 'no display')
    const write = vi.fn(async () => {})
    vi.stubGlobal('ClipboardItem', class { constructor(public items: Record<string, Blob>) {} })
    Object.defineProperty(navigator, 'clipboard', { value: { write, writeText: vi.fn() }, configurable: true })
    expect(await copy('txt')).toBe(true)
    expect(write).toHaveBeenCalledTimes(1)
    vi.unstubAllGlobals()
  })
})
