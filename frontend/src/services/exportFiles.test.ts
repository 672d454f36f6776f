import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { toasts } from '../shell/toast'
import { article } from './article'
import { themeSheet } from './themeSheet'
import {
  TRANSPARENT_PIXEL,
  downloadAsCardImage,
  exportHTML,
  exportPDF,
  inferTitleFromMarkdown,
  inlineRemoteImages,
  saveFileDesktop,
  saveFilter,
  unscopeThemeCss,
} from './exportFiles'
import { installFakeShell, type FakeShell } from '../shell/testShell'
import { setSaveFolder } from './disk'

const toPng = vi.fn<(node: HTMLElement, options: Record<string, unknown>) => Promise<string>>()
vi.mock('html-to-image', () => ({ toPng: (node: HTMLElement, options: Record<string, unknown>) => toPng(node, options) }))

let shell: FakeShell
let written: Map<string, number[]>

beforeEach(() => {
  toasts.splice(0)
  setSaveFolder(() => null)
  shell = installFakeShell()
  written = new Map()
  shell.handlers.set('plugin:fs|write_file', ({ path, data }) => {
    written.set(String(path), data as number[])
    return null
  })
  document.body.innerHTML =
    '<div id="output-wrapper"><div class="preview" style="width: 375px"><section id="output"><h1>标题</h1><p>正文</p></section></div></div>'
  article.attach(document.getElementById('output')!)
  themeSheet.write('#output h1 { color: red; }\n#output  p { margin: 0; }')
})

afterEach(() => {
  shell.uninstall()
  document.head.innerHTML = ''
  document.body.innerHTML = ''
  vi.useRealTimers()
  vi.unstubAllGlobals()
  toPng.mockReset()
})

describe('saving files', () => {
  it.each([
    ['a.html', 'HTML', ['html', 'htm']],
    ['a.HTM', 'HTML', ['html', 'htm']],
    ['a.json', 'JSON', ['json']],
    ['a.pdf', 'PDF', ['pdf']],
    ['a.md', 'Markdown', ['md', 'markdown']],
    ['a.markdown', 'Markdown', ['md', 'markdown']],
    ['a.png', 'PNG Image', ['png']],
    ['a.svg', 'SVG Image', ['svg']],
    ['a.txt', 'All Files', ['*']],
    ['noext', 'All Files', ['*']],
  ])('the save dialog for %s filters %s', (name, filterName, extensions) => {
    expect(saveFilter(name)).toEqual({ name: filterName, extensions })
  })

  it('writes text as text and a data URL as its bytes, where the dialog says', async () => {
    shell.dialogAnswers.push('/home/writer/out.md', '/home/writer/pic.png')
    expect(await saveFileDesktop('# 标题\n', 'a.md', 'text/markdown;charset=utf-8')).toBe(true)
    expect(await saveFileDesktop('data:image/png;base64,AAEC/w==', 'pic.png', 'image/png')).toBe(true)
    expect(shell.files.get('/home/writer/out.md')).toBe('# 标题\n')
    expect(written.get('/home/writer/pic.png')).toEqual([0, 1, 2, 255])
    const save = shell.calls.find((c) => c.cmd === 'plugin:dialog|save')!
    expect(save.args).toEqual({ options: { defaultPath: 'a.md', filters: [{ name: 'Markdown', extensions: ['md', 'markdown'] }] } })
    expect(toasts.map((t) => t.text)).toEqual(['文件已保存: a.md', '文件已保存: pic.png'])
  })

  it('opens the save dialog in the project folder when one is open', async () => {
    setSaveFolder(() => '/home/writer/文章')
    await saveFileDesktop('x', 'a.md', 'text/markdown')
    await saveFileDesktop('x', '/tmp/b.md', 'text/markdown')
    const paths = shell.calls.filter((c) => c.cmd === 'plugin:dialog|save').map((c) => (c.args as { options: { defaultPath: string } }).options.defaultPath)
    expect(paths).toEqual(['/home/writer/文章/a.md', '/tmp/b.md'])
  })

  it('reports a cancelled dialog as not saved, and a failed write with a message', async () => {
    expect(await saveFileDesktop('x', 'a.md', 'text/markdown')).toBe(false)
    expect(toasts).toHaveLength(0)
    shell.dialogAnswers.push('/home/writer/a.md')
    shell.failing.set('plugin:fs|write_text_file', 'Permission denied (os error 13)')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await saveFileDesktop('x', 'a.md', 'text/markdown')).toBe(false)
    expect(toasts.at(-1)).toMatchObject({ type: 'error', text: '保存文件失败' })
  })

  it('downloads through a link outside the shell', async () => {
    shell.uninstall()
    const hrefs: string[] = []
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      hrefs.push(`${this.download} ${this.href}`)
    })
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:caldora/1', revokeObjectURL: vi.fn() }))
    expect(await saveFileDesktop('<p>a b</p>', 'a.html', 'text/html')).toBe(true)
    expect(await saveFileDesktop('# t', 'a.md', 'text/markdown')).toBe(true)
    expect(await saveFileDesktop('data:image/png;base64,AA==', 'a.png', 'image/png')).toBe(true)
    expect(hrefs).toEqual([
      'a.html data:text/html;charset=utf-8,%3Cp%3Ea%20b%3C%2Fp%3E',
      'a.md blob:caldora/1',
      'a.png data:image/png;base64,AA==',
    ])
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:caldora/1')
    expect(document.querySelectorAll('a')).toHaveLength(0)
    click.mockRestore()
  })
})

describe('HTML export', () => {
  it('saves a whole document with the unscoped theme, the code colours and the preview', async () => {
    const link = document.createElement('link')
    link.id = 'hljs'
    link.href = 'https://assets.example/hljs.css'
    document.head.appendChild(link)
    vi.stubGlobal('fetch', vi.fn(async () => new Response('.hljs { color: #333; }')))
    shell.dialogAnswers.push('/home/writer/report.v2.html')
    expect(await exportHTML('report.v2')).toBe(true)
    expect(shell.calls.find((c) => c.cmd === 'plugin:dialog|save')!.args).toMatchObject({ options: { defaultPath: 'report.v2.html' } })
    expect(shell.files.get('/home/writer/report.v2.html')).toBe(
      '<!DOCTYPE html><html><head><meta charset="utf-8"><title>report.v2</title>' +
        '<style>h1 { color: red; }\np { margin: 0; }</style><style>.hljs { color: #333; }</style></head>' +
        '<body><div class="cq-export-article" style="width: 750px; margin: auto; padding: 20px;"><h1>标题</h1><p>正文</p></div></body></html>',
    )
  })

  it('goes out without code colours when they cannot be fetched, named untitled by default', async () => {
    const link = document.createElement('link')
    link.id = 'hljs'
    link.href = 'https://assets.example/hljs.css'
    document.head.appendChild(link)
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('offline'))))
    shell.dialogAnswers.push('/home/writer/untitled.html')
    expect(await exportHTML()).toBe(true)
    const html = shell.files.get('/home/writer/untitled.html')!
    expect(html).toContain('<title>untitled</title><style>h1 { color: red; }\np { margin: 0; }</style></head>')
  })
})

describe('theme rules of an exported document', () => {
  it.each([
    ['#output h1 { color: red; }', 'h1 { color: red; }'],
    ['#output  p,\n#output li { margin: 0; }', 'p,\nli { margin: 0; }'],
    // The article box keeps its fonts and colour variables instead of losing the whole rule.
    ['#output,\n#output section { font-size: 16px; }', '.cq-export-article,\nsection { font-size: 16px; }'],
    ['#output,\n.dark #output { --md-primary-color: #0F4C81; }', '.cq-export-article,\n.dark .cq-export-article { --md-primary-color: #0F4C81; }'],
    ['.dark #output h2 { color: #fff; }', '.dark h2 { color: #fff; }'],
    ['#output > p:first-child { margin: 0; }', '.cq-export-article > p:first-child { margin: 0; }'],
    ['#output-wrapper p { margin: 0; }', '#output-wrapper p { margin: 0; }'],
  ])('%j becomes %j', (scoped, unscoped) => {
    expect(unscopeThemeCss(scoped)).toBe(unscoped)
  })

  it.each([
    ['#output h1 { color: red; }', '.cq-export-article h1 { color: red; }'],
    ['#output,\n#output section { font-size: 16px; }', '.cq-export-article,\n.cq-export-article section { font-size: 16px; }'],
    ['.dark #output h2 { color: #fff; }', '.dark .cq-export-article h2 { color: #fff; }'],
  ])('inside the export box %j becomes %j', (scoped, boxed) => {
    expect(unscopeThemeCss(scoped, true)).toBe(boxed)
  })
})

describe('PDF export', () => {
  it('prints a print-only copy of the preview and removes it again', async () => {
    vi.useFakeTimers()
    let printed = ''
    shell.handlers.set('plugin:webview|print', () => {
      printed = document.getElementById('print-export-container')?.innerHTML ?? ''
      return null
    })
    const done = exportPDF('文章')
    await vi.advanceTimersByTimeAsync(200)
    expect(await done).toBe(true)
    expect(printed).toContain('<div class="cq-export-article" style="padding: 20px; max-width: 750px; margin: 0 auto;"><h1>标题</h1>')
    // The copy lives in the page, so its rules stay inside it.
    expect(printed).toContain('<style>.cq-export-article h1 { color: red; }\n.cq-export-article p { margin: 0; }</style>')
    expect(document.getElementById('print-style-temp')?.textContent).toContain('@page { margin: 10mm; }')
    expect(toasts.at(-1)?.text).toBe('请在打印对话框中选择“存储为 PDF”或“Print to File”')
    await vi.advanceTimersByTimeAsync(30000)
    expect(document.getElementById('print-export-container')).toBeNull()
    expect(document.getElementById('print-style-temp')).toBeNull()
  })

  it('says so when printing fails', async () => {
    vi.useFakeTimers()
    shell.failing.set('plugin:webview|print', 'no printer')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const done = exportPDF('文章')
    await vi.advanceTimersByTimeAsync(200)
    expect(await done).toBe(false)
    expect(toasts.at(-1)).toMatchObject({ type: 'error', text: '导出 PDF 失败' })
  })
})

describe('PNG export', () => {
  it('inlines remote images, with a transparent pixel for one that cannot be fetched', async () => {
    const root = document.createElement('div')
    root.innerHTML =
      '<img src="https://img.example/a.JPG?x=1" srcset="a2.jpg 2x"><img src="https://img.example/gone.webp">' +
      '<img src="./local.png"><img src="data:image/gif;base64,R0lG">'
    const fetched: string[] = []
    await inlineRemoteImages(root, async (url) => {
      fetched.push(url)
      if (url.includes('gone')) throw new Error('404')
      return new Uint8Array([1, 2, 3])
    })
    const images = Array.from(root.querySelectorAll('img'))
    expect(fetched.sort()).toEqual(['https://img.example/a.JPG?x=1', 'https://img.example/gone.webp'])
    expect(images.map((i) => i.getAttribute('src'))).toEqual([
      'data:image/jpeg;base64,AQID',
      TRANSPARENT_PIXEL,
      './local.png',
      'data:image/gif;base64,R0lG',
    ])
    expect(images[0]!.hasAttribute('srcset')).toBe(false)
    expect(images[0]!.crossOrigin).toBe('anonymous')
  })

  it('saves the rendered picture of a copy of the preview as {name}.png', async () => {
    document.querySelector('#output')!.insertAdjacentHTML('beforeend', '<img src="https://img.example/unreachable.png">')
    shell.handlers.set('http_get_image_bytes', () => {
      throw 'connection refused'
    })
    toPng.mockImplementation(async (node) => {
      expect(node.querySelector('img')!.getAttribute('src')).toBe(TRANSPARENT_PIXEL)
      return 'data:image/png;base64,iVBORw0K'
    })
    shell.dialogAnswers.push('/home/writer/文章.png')
    expect(await downloadAsCardImage('文章', true)).toBe(true)
    expect(toPng.mock.calls[0]![1]).toMatchObject({ backgroundColor: 'transparent', skipFonts: true, imagePlaceholder: TRANSPARENT_PIXEL })
    expect(written.get('/home/writer/文章.png')).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a])
    // The page's preview keeps its remote image; only the copy was changed, and it is gone.
    expect(document.querySelector('#output img')!.getAttribute('src')).toBe('https://img.example/unreachable.png')
    expect(document.body.children).toHaveLength(1)
  })

  it.each([
    [new Error('canvas too large'), '导出图片失败: canvas too large'],
    ['no reason', '导出图片失败: 未知错误'],
  ])('reports a picture that cannot be rendered (%s)', async (failure, message) => {
    toPng.mockRejectedValue(failure)
    expect(await downloadAsCardImage('文章', false)).toBe(false)
    expect(toasts.at(-1)).toMatchObject({ type: 'error', text: message })
    expect(document.body.children).toHaveLength(1)
  })

  it('needs the preview', async () => {
    document.body.innerHTML = ''
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await downloadAsCardImage('文章', false)).toBe(false)
    expect(toasts.at(-1)?.text).toBe('导出失败：未找到预览区域')
    expect(toPng).not.toHaveBeenCalled()
  })
})

describe('titles of a text', () => {
  it.each([
    ['# 春天的 **第一篇** 文章\n\n正文', '春天的 第一篇 文章'],
    ['前言一句话\n\n## 小节 ##', '小节'],
    ['---\ntitle: x\n---\n\n> 引用里的 [链接](https://a.example) 文字\n', '引用里的 链接 文字'],
    ['```\n# not a heading\n```\n- 列表 `代码`', '列表 代码'],
    ['#\n\n![](https://a.example/i.png)\n', 'AI 创作内容'],
    ['', 'AI 创作内容'],
  ])('%j is titled %j', (text, title) => {
    expect(inferTitleFromMarkdown(text)).toBe(title)
  })

  it('uses the given fallback', () => {
    expect(inferTitleFromMarkdown('   \n', 'untitled')).toBe('untitled')
  })
})
