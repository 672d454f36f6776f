import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { toasts } from '../../shell/toast'
import { article } from '../../services/article'
import { themeSheet } from '../../services/themeSheet'
import { useRenderStore } from '../../typesetting'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { useEditorStore } from './editor'
import { copyModeForAction, useExportStore } from './export'
import { localDateString } from '../stats/dailyProgress'
import { useFileBrowserStore } from './fileBrowser'
import { useUIStore } from './ui'
import { useUnsavedStore } from './unsaved'

// Diagrams are drawn by the page's Mermaid; here a drawing is an <svg> in place of the source.
vi.mock('../../typesetting/extensions/mermaid', async (original) => ({
  ...(await original<typeof import('../../typesetting/extensions/mermaid')>()),
  runMermaidIn: vi.fn(async (roots: Element[]) => {
    for (const root of roots)
      for (const node of Array.from(root.querySelectorAll('.mermaid:not([data-processed])'))) {
        node.setAttribute('data-processed', 'true')
        node.innerHTML = '<svg><text>drawn</text></svg>'
      }
  }),
}))

let shell: FakeShell
let output: HTMLElement

beforeEach(async () => {
  setActivePinia(createPinia())
  localStorage.clear()
  toasts.splice(0)
  shell = installFakeShell()
  output = document.createElement('section')
  output.id = 'output'
  document.body.appendChild(output)
  article.attach(output)
  themeSheet.write('#output h1 { color: rgb(200, 0, 0); } #output p { margin: 0 0 1em; }')
  const render = useRenderStore()
  render.initRendererInstance({})
  useEditorStore().importContent('# Title\n\nBody text.')
  output.innerHTML = await render.render('# Title\n\nBody text.')
})

afterEach(() => {
  shell.uninstall()
  article.detach(output)
  output.remove()
  themeSheet.remove()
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

  it.each([
    ['two local images and a web one', '<img src="data:image/png;base64,iVBORw0KGgo="><img src="https://mmbiz.qpic.cn/a.png"><img src="images/b.png">', 2],
    ['only web images', '<img src="https://x.test/a.png"><img src="//x.test/b.png">', 0],
  ])('a copy to WeChat with %s says how many images the paste will drop', async (_label, images, count) => {
    output.innerHTML = `<h1>Title</h1><p>${images}</p>`
    useRenderStore().output = output.innerHTML
    expect(await copy('txt')).toBe(true)
    const warnings = toasts.filter((t) => t.type === 'warning').map((t) => t.text)
    expect(warnings).toEqual(count ? [`文章含 ${count} 张本地图片，粘贴到公众号后将丢失，请先上传到图床或使用发布`] : [])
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

  it.each([
    ['html', '已复制 HTML 源码，请进行下一步操作。'],
    ['html-without-style', '已复制渲染后的内容到剪贴板，可直接到公众号后台粘贴。'],
    ['html-and-style', '已复制渲染后的内容到剪贴板，可直接到公众号后台粘贴。'],
  ] as const)('copies the source in mode %s as plain text and hands it on', async (mode, message) => {
    const rendered = useRenderStore().output
    const handedOn: string[] = []
    const onCopy = (e: Event) => handedOn.push((e as CustomEvent<{ content: string }>).detail.content)
    window.addEventListener('copyToMp', onCopy)
    expect(await copy(mode)).toBe(true)
    window.removeEventListener('copyToMp', onCopy)
    const { html, text } = shell.clipboard
    expect(html).toBeUndefined()
    if (mode === 'html') expect(text).toMatch(/^<.*<h1[^>]*style="[^"]*color/s)
    if (mode === 'html-without-style') expect(text).toMatch(/<h1[^>]*>Title<\/h1>/)
    if (mode === 'html-without-style') expect(text).not.toContain('style=')
    if (mode === 'html-and-style') expect(text).toBe(rendered)
    expect(text).not.toContain('data-caldora-watermark')
    expect(handedOn).toEqual([text])
    expect(output.innerHTML).toBe(rendered)
    expect(toasts.at(-1)?.text).toBe(message)
  })

  it('says so when the WeChat conversion fails to load, and restores the preview', async () => {
    const rendered = useRenderStore().output
    vi.doMock('../../typesetting/wechat/inline', () => {
      throw new Error('chunk failed to load')
    })
    try {
      expect(await copy('txt')).toBe(false)
    } finally {
      vi.doUnmock('../../typesetting/wechat/inline')
    }
    expect(toasts.at(-1)?.type).toBe('error')
    expect(toasts.at(-1)?.text).toMatch(/^处理 HTML 失败，请联系开发者。./)
    expect(output.innerHTML).toBe(rendered)
    expect(shell.clipboard.html).toBeUndefined()
    expect(await copy('txt')).toBe(true)
  })

  it('says so when the preview is gone', async () => {
    output.remove()
    expect(await copy('txt')).toBe(false)
    expect(toasts.at(-1)).toMatchObject({ type: 'error', text: '未找到复制输出区域，请刷新页面后重试。' })
    expect(useExportStore().isCopying).toBe(false)
  })

  it('gives up with a message when no clipboard takes the copy, and restores the preview', async () => {
    const rendered = useRenderStore().output
    shell.failing.set('plugin:clipboard-manager|write_html', 'no display')
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true })
    document.execCommand = () => false
    try {
      expect(await copy('txt')).toBe(false)
      expect(toasts.at(-1)).toMatchObject({ type: 'error', text: '复制失败，请联系开发者。copy command refused' })
      expect(output.innerHTML).toBe(rendered)
      expect(document.body.children).toHaveLength(1)
    } finally {
      delete (document as { execCommand?: unknown }).execCommand
      vi.restoreAllMocks()
    }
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

describe('exports', () => {
  const saveCount = () => JSON.parse(localStorage.getItem('MD__dailyProgress') ?? '{}')[localDateString()]?.saveCount ?? 0
  const savePath = () => (shell.calls.find((c) => c.cmd === 'plugin:dialog|save')?.args.options as { defaultPath: string }).defaultPath

  it.each([
    [null, 'untitled.html'],
    ['/home/writer/report.v2.md', 'report.v2.html'],
    ['/home/writer/.notes', '.notes.html'],
  ])('the file %s exports as %s, counts one save and leaves the preview as rendered', async (current, name) => {
    useFileBrowserStore().currentFilePath = current
    const rendered = output.innerHTML
    shell.dialogAnswers.push(`/home/writer/${name}`)
    expect(await useExportStore().exportEditorContent2HTML()).toBe(true)
    expect(savePath()).toBe(name)
    expect(shell.files.get(`/home/writer/${name}`)).toContain('<h1')
    expect(output.innerHTML).toBe(rendered)
    expect(saveCount()).toBe(1)
  })

  it('exports Mermaid diagrams drawn, the ones still being drawn too, and leaves them drawn in the preview', async () => {
    output.innerHTML +=
      '<pre class="mermaid" data-processed="true"><svg><text>drawn before</text></svg></pre><pre class="mermaid">flowchart LR\n A --&gt; B</pre>'
    shell.dialogAnswers.push('/home/writer/a.html', '/home/writer/b.html')
    for (const file of ['/home/writer/a.html', '/home/writer/b.html']) {
      expect(await useExportStore().exportEditorContent2HTML()).toBe(true)
      const html = shell.files.get(file)!
      expect(html.match(/<svg>/g)).toHaveLength(2)
      expect(html).not.toContain('flowchart')
    }
    expect(output.querySelectorAll('.mermaid svg')).toHaveLength(2)
  })

  it('counts nothing when the save dialog is cancelled', async () => {
    expect(await useExportStore().exportEditorContent2HTML()).toBe(false)
    expect(await useExportStore().exportEditorContent2MD('# x')).toBe(false)
    expect(saveCount()).toBe(0)
  })

  it('exports the Markdown text under the file name', async () => {
    useFileBrowserStore().currentFilePath = '/home/writer/周报.md'
    shell.dialogAnswers.push('/home/writer/out/周报.md')
    shell.dirs.add('/home/writer/out')
    expect(await useExportStore().exportEditorContent2MD('# 周报\n')).toBe(true)
    expect(savePath()).toBe('周报.md')
    expect(shell.files.get('/home/writer/out/周报.md')).toBe('# 周报\n')
    expect(saveCount()).toBe(1)
  })
})

describe('importing a Markdown file', () => {
  async function openFile(path: string, text: string) {
    shell.files.set(path, text)
    useFileBrowserStore().startEmptyDocument()
    await useFileBrowserStore().openFileByPath(path)
  }
  const edit = (text: string) => {
    useEditorStore().importContent(text)
    useUnsavedStore().updateCurrentContent(text)
  }

  it('saves the open file first and opens the import as a new untitled document', async () => {
    await openFile('/home/writer/a.md', '# A\n')
    edit('# A\n\nedited')
    expect(await useExportStore().importMarkdown('# Imported\n')).toBe(true)
    expect(shell.files.get('/home/writer/a.md')).toBe('# A\n\nedited')
    expect(useFileBrowserStore().currentFilePath).toBeNull()
    expect(useEditorStore().getContent()).toBe('# Imported\n')
    expect(toasts.at(-1)?.text).toBe('文档导入成功')
  })

  it('leaves everything as it is when the open file cannot be saved', async () => {
    await openFile('/home/writer/a.md', '# A\n')
    edit('# A\n\nedited')
    shell.failing.set('plugin:fs|write_text_file', 'disk full')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await useExportStore().importMarkdown('# Imported\n')).toBe(false)
    expect(useFileBrowserStore().currentFilePath).toBe('/home/writer/a.md')
    expect(useEditorStore().getContent()).toBe('# A\n\nedited')
  })

  it.each([
    [true, '# Imported\n'],
    [false, 'draft words'],
  ])('asks before replacing unsaved untitled text (answer %s)', async (answer, after) => {
    useFileBrowserStore().startEmptyDocument()
    edit('draft words')
    shell.handlers.set('plugin:dialog|ask', () => answer)
    expect(await useExportStore().importMarkdown('# Imported\n')).toBe(answer)
    expect(useEditorStore().getContent()).toBe(after)
  })

  it('asks about untitled text typed just before the import, before the editor reported it', async () => {
    useFileBrowserStore().startEmptyDocument()
    useEditorStore().importContent('typed a moment ago')
    shell.handlers.set('plugin:dialog|ask', () => false)
    expect(await useExportStore().importMarkdown('# Imported\n')).toBe(false)
    expect(useEditorStore().getContent()).toBe('typed a moment ago')
  })
})
