// Files taken out of the editor: the save helper, Markdown, HTML, PDF and PNG exports.

import { core } from '../shell/coreCommands'
import { errorMessage, isInShell } from '../shell/ipc'
import { dialog, webview } from '../shell/services'
import { article, releasePictures } from './article'
import { confineStylesIn } from './articleStyles'
import { disk, saveDialogStart } from './disk'
import { toast } from '../shell/toast'
import { sanitizeTitle } from './names'
import { themeSheet } from './themeSheet'

export const TRANSPARENT_PIXEL =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII='

export function saveFilter(fileName: string): { name: string; extensions: string[] } {
  const ext = /\.([^.]+)$/.exec(fileName)?.[1]?.toLowerCase() ?? ''
  if (ext === 'html' || ext === 'htm') return { name: 'HTML', extensions: ['html', 'htm'] }
  if (ext === 'json') return { name: 'JSON', extensions: ['json'] }
  if (ext === 'pdf') return { name: 'PDF', extensions: ['pdf'] }
  if (ext === 'md' || ext === 'markdown') return { name: 'Markdown', extensions: ['md', 'markdown'] }
  if (ext === 'png') return { name: 'PNG Image', extensions: ['png'] }
  if (ext === 'svg') return { name: 'SVG Image', extensions: ['svg'] }
  return { name: 'All Files', extensions: ['*'] }
}

export function dataUrlBytes(dataUrl: string): Uint8Array {
  const base64 = dataUrl.slice(dataUrl.indexOf(',') + 1)
  const binary = atob(base64)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 32768) binary += String.fromCharCode(...bytes.subarray(i, i + 32768))
  return btoa(binary)
}

/** A browser download of the data under the file name. */
export function downloadFile(data: string, fileName: string, mimeType: string): void {
  if (typeof document === 'undefined') throw new Error('downloadFile can only be used in browser environment')
  const link = document.createElement('a')
  link.download = fileName
  link.style.display = 'none'
  let objectUrl: string | null = null
  if (data.startsWith('data:')) link.href = data
  else if (mimeType.startsWith('text/html')) link.href = `data:text/html;charset=utf-8,${encodeURIComponent(data)}`
  else link.href = objectUrl = URL.createObjectURL(new Blob([data], { type: mimeType }))
  document.body.appendChild(link)
  link.click()
  link.remove()
  if (objectUrl) URL.revokeObjectURL(objectUrl)
}

/** Saves through the shell's save dialog; true when the file was written. */
export async function saveFileDesktop(data: string, fileName: string, mimeType: string): Promise<boolean> {
  if (!isInShell()) {
    downloadFile(data, fileName, mimeType)
    return true
  }
  try {
    const path = await dialog.save({ defaultPath: saveDialogStart(fileName), filters: [saveFilter(fileName)] })
    if (!path) return false
    if (data.startsWith('data:')) {
      await disk.writeBytes(path, dataUrlBytes(data))
    } else {
      await disk.writeText(path, data)
    }
    toast.success(`文件已保存: ${fileName}`)
    return true
  } catch (error) {
    console.error('[Export] saveFileDesktop failed:', errorMessage(error))
    toast.error('保存文件失败')
    return false
  }
}

export function downloadMD(text: string, name = 'untitled'): Promise<boolean> {
  return saveFileDesktop(text, `${sanitizeTitle(name)}.md`, 'text/markdown;charset=utf-8')
}

export function getHtmlContent(): string {
  return article.html()
}

// The box that holds the article in an exported document; it stands where "#output" stood.
const EXPORT_ARTICLE_CLASS = 'cq-export-article'

/**
 * Theme rules for a stand-alone document: "#output h1" becomes "h1", while "#output" on its own
 * (the article box, which carries the fonts and the colour variables) becomes the export's box,
 * so that no selector list is left with an empty member and dropped by the browser. With
 * `withinBox` the rules stay inside the export's box instead, for a copy that lives in this page.
 */
export function unscopeThemeCss(css: string, withinBox = false): string {
  const box = `.${EXPORT_ARTICLE_CLASS}`
  return css.replace(/#output(?![\w-])(\s+(?=[\w.*[:#]))?/g, (_match, descendant?: string) =>
    descendant ? (withinBox ? `${box} ` : '') : box,
  )
}

/** The article's styles for a stand-alone document: theme CSS unscoped, then the code theme. */
export async function exportStyles(withinBox = false): Promise<string> {
  const theme = unscopeThemeCss(themeSheet.text(), withinBox)
  let styles = `<style>${theme}</style>`
  const link = document.getElementById('hljs') as HTMLLinkElement | null
  if (link?.href) {
    try {
      const response = await fetch(link.href)
      if (response.ok) styles += `<style>${await response.text()}</style>`
    } catch {
      // the export goes out without code colours
    }
  }
  return styles
}

export function htmlDocument(title: string, styles: string, body: string): string {
  return (
    `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${title.replace(/</g, '&lt;')}</title>${styles}</head>` +
    `<body><div class="${EXPORT_ARTICLE_CLASS}" style="width: 750px; margin: auto; padding: 20px;">${body}</div></body></html>`
  )
}

export async function exportHTML(name = 'untitled'): Promise<boolean> {
  const safe = sanitizeTitle(name)
  return saveFileDesktop(htmlDocument(safe, await exportStyles(), getHtmlContent()), `${safe}.html`, 'text/html')
}

const PRINT_CONTAINER = 'print-export-container'
const PRINT_STYLE = 'print-style-temp'

/** Prints the article; true once a print dialog was opened for it. */
export async function exportPDF(name = 'untitled'): Promise<boolean> {
  const safe = sanitizeTitle(name)
  // The print copy in the shell sits in this page: its theme rules must not restyle the editor.
  const styles = await exportStyles(isInShell())
  const body = getHtmlContent()
  if (isInShell()) {
    try {
      document.getElementById(PRINT_CONTAINER)?.remove()
      document.getElementById(PRINT_STYLE)?.remove()
      const container = document.createElement('div')
      container.id = PRINT_CONTAINER
      container.innerHTML = `${styles}<div class="${EXPORT_ARTICLE_CLASS}" style="padding: 20px; max-width: 750px; margin: 0 auto;">${body}</div>`
      const style = document.createElement('style')
      style.id = PRINT_STYLE
      style.textContent =
        `#${PRINT_CONTAINER} { display: none; }\n` +
        `@media print {\n  body > *:not(#${PRINT_CONTAINER}) { display: none !important; }\n` +
        `  #${PRINT_CONTAINER} { display: block !important; position: absolute; left: 0; top: 0; width: 100%; background: #fff; }\n` +
        `  * { -webkit-print-color-adjust: exact !important; print-color-adjust: exact !important; }\n` +
        `  @page { margin: 10mm; }\n}`
      document.body.appendChild(container)
      // The article's own style sheets style the print copy, not the editor around it.
      const printed = container.querySelector(`.${EXPORT_ARTICLE_CLASS}`)
      if (printed) confineStylesIn(printed, { scopeId: PRINT_CONTAINER })
      document.head.appendChild(style)
      const cleanup = () => {
        container.remove()
        style.remove()
        window.removeEventListener('afterprint', cleanup)
      }
      window.addEventListener('afterprint', cleanup)
      await new Promise((resolve) => setTimeout(resolve, 100))
      // macOS names the choice "存储为 PDF", the Linux print dialog "Print to File".
      toast.info('请在打印对话框中选择“存储为 PDF”或“Print to File”')
      try {
        await webview.print()
      } finally {
        // The print dialog holds the call until it closes; the copy must outlive a slow user.
        setTimeout(cleanup, 30000)
      }
      return true
    } catch (error) {
      console.error('[Export] exportPDF failed:', errorMessage(error))
      toast.error('导出 PDF 失败')
      return false
    }
  }
  const page =
    `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${safe.replace(/</g, '&lt;')}</title>${styles}` +
    `<style>body { background: #fff; padding: 20px; margin: 0; -webkit-print-color-adjust: exact; print-color-adjust: exact; }` +
    ` .pdf-content { width: 100%; max-width: 750px; margin: 0 auto; }</style></head>` +
    `<body><div class="pdf-content ${EXPORT_ARTICLE_CLASS}">${body}</div></body></html>`
  const win = window.open('', '_blank')
  if (win) {
    win.document.write(page)
    win.document.close()
    win.onload = () => {
      win.onafterprint = () => win.close()
      win.print()
    }
    return true
  }
  const frame = document.createElement('iframe')
  frame.style.cssText = 'position: fixed; width: 0; height: 0; border: 0;'
  document.body.appendChild(frame)
  frame.contentDocument?.write(page)
  frame.contentDocument?.close()
  frame.contentWindow?.addEventListener('afterprint', () => frame.remove())
  frame.contentWindow?.print()
  return true
}

function imageMime(url: string): string {
  const ext = /\.([a-z0-9]+)(?:[?#]|$)/i.exec(url)?.[1]?.toLowerCase()
  if (ext === 'jpg' || ext === 'jpeg') return 'image/jpeg'
  if (ext === 'webp') return 'image/webp'
  if (ext === 'gif') return 'image/gif'
  if (ext === 'svg') return 'image/svg+xml'
  return 'image/png'
}

/** Remote images of the clone become data URLs (the picture cannot load them itself). */
export async function inlineRemoteImages(root: HTMLElement, fetchBytes: (url: string) => Promise<Uint8Array>): Promise<void> {
  const images = Array.from(root.querySelectorAll('img')).filter((img) => /^https?:\/\//i.test(img.getAttribute('src') ?? ''))
  await Promise.all(
    images.map(async (img) => {
      const url = img.getAttribute('src')!
      try {
        img.src = `data:${imageMime(url)};base64,${bytesToBase64(await fetchBytes(url))}`
      } catch {
        img.src = TRANSPARENT_PIXEL
      }
      img.removeAttribute('srcset')
      img.crossOrigin = 'anonymous'
    }),
  )
}

export async function fetchImageBytes(url: string): Promise<Uint8Array> {
  const data = await core.httpGetImageBytes({ url })
  return Uint8Array.from(data)
}

/** The preview as a PNG picture; true when saved. */
export async function downloadAsCardImage(name: string, dark: boolean): Promise<boolean> {
  const preview = article.previewBox()
  if (!preview) {
    console.error('[Export] preview element not found')
    toast.error('导出失败：未找到预览区域')
    return false
  }
  const holder = document.createElement('div')
  holder.style.cssText = `position: fixed; left: -100000px; top: 0; width: ${preview.offsetWidth}px; opacity: 0; pointer-events: none;`
  const clone = preview.cloneNode(true) as HTMLElement
  // Out of view, a picture held back would never load.
  releasePictures(preview, clone)
  holder.appendChild(clone)
  document.body.appendChild(holder)
  // The copy's style elements are parsed anew: confined again to the article (the copy's own).
  confineStylesIn(clone)
  try {
    if (isInShell()) await inlineRemoteImages(clone, fetchImageBytes)
    // Pictures the preview held back got their addresses only in the copy: drawn before they
    // were decoded, they came out as empty boxes.
    await Promise.all(Array.from(clone.getElementsByTagName('img'), (img) => img.decode?.().catch(() => {})))
    const { toPng } = await import('html-to-image')
    const dataUrl = await toPng(clone, {
      backgroundColor: dark ? 'transparent' : '#ffffff',
      skipFonts: true,
      pixelRatio: Math.max(window.devicePixelRatio || 1, 2),
      style: { margin: '0', opacity: '1' },
      cacheBust: true,
      includeQueryParams: true,
      imagePlaceholder: TRANSPARENT_PIXEL,
      filter: (node) => !(node instanceof HTMLScriptElement) && !(node instanceof HTMLLinkElement && node.rel === 'stylesheet'),
    })
    holder.remove()
    return await saveFileDesktop(dataUrl, `${sanitizeTitle(name)}.png`, 'image/png')
  } catch (error) {
    holder.remove()
    const message = error instanceof Error ? error.message : ''
    toast.error(`导出图片失败: ${message || '未知错误'}`)
    return false
  }
}

/** Plain text of one line of Markdown: images, links, code and emphasis reduced to their words. */
function plainLine(line: string): string {
  return line
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/`([^`]*)`/g, '$1')
    .replace(/(\*\*|__|\*|_|~~)(.+?)\1/g, '$2')
    .replace(/<[^>]+>/g, '')
    .trim()
}

/** A title for a text: its first heading, else its first line with words, else the fallback. */
export function inferTitleFromMarkdown(text: string, fallback = 'AI 创作内容'): string {
  const body = text.replace(/^---\r?\n[\s\S]*?\r?\n---(?:\r?\n|$)/, '')
  const lines = body.split(/\r?\n/)
  let inFence = false
  const prose: string[] = []
  for (const line of lines) {
    if (/^\s*(```|~~~)/.test(line)) {
      inFence = !inFence
      continue
    }
    if (inFence) continue
    const heading = /^ {0,3}#{1,6}(?:[ \t]+(.*))?$/.exec(line)
    if (heading) {
      const title = plainLine((heading[1] ?? '').replace(/(?:^|[ \t]+)#+[ \t]*$/, ''))
      if (title) return title
      continue
    }
    prose.push(line)
  }
  for (const line of prose) {
    const title = plainLine(line.replace(/^\s*(?:>\s*)+/, '').replace(/^\s*(?:[-*+]|\d+[.)])\s+/, ''))
    if (title) return title
  }
  return fallback
}
