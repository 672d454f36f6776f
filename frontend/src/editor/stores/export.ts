import { defineStore } from 'pinia'
import { nextTick, ref } from 'vue'
import { errorMessage, isInShell } from '../../shell/ipc'
import { clipboard, dialog } from '../../shell/services'
import { toast } from '../../shell/toast'
import { appendCaldoraPublishWatermark, useRenderStore, useThemeStore } from '../../typesetting'
import { runMermaidIn } from '../../typesetting/extensions/mermaid'
import { article } from '../../services/article'
import { downloadAsCardImage as exportPng, downloadMD, exportHTML, exportPDF, getHtmlContent } from '../../services/exportFiles'
import { exportBaseName } from '../../services/names'
import { recordSaveUsage } from '../stats/dailyProgress'
import { useEditorStore } from './editor'
import { useFileBrowserStore } from './fileBrowser'
import { useUIStore } from './ui'
import { useUnsavedStore } from './unsaved'

export type CopyMode = 'txt' | 'md' | 'html' | 'html-without-style' | 'html-and-style'

const ACTION_MODES: Record<string, CopyMode> = {
  wechat: 'txt',
  md: 'md',
  html: 'html',
  'html-no-style': 'html-without-style',
  'html-with-style': 'html-and-style',
}

/** The copy mode of a sidebar "copy:" action. */
export function copyModeForAction(action: string): CopyMode {
  return ACTION_MODES[action] ?? 'txt'
}

const COPY_WAIT_MS = 350
const MASK_LINGER_MS = 800
// Long enough to be read beside the copy's own notice.
const LOCAL_IMAGES_TOAST_MS = 8000

/** The warning of a copy to WeChat holding local images. */
export const localImagesWarning = (count: number) => `文章含 ${count} 张本地图片，粘贴到公众号后将丢失，请先上传到图床或使用发布`

export async function writePlainText(text: string): Promise<void> {
  if (isInShell()) {
    try {
      await clipboard.writeText(text)
      return
    } catch (error) {
      console.warn('[Copy] shell clipboard failed:', errorMessage(error))
    }
  }
  await navigator.clipboard.writeText(text)
}

/** Rich copy through the browser's copy command, on white, with dark mode off for the moment. */
function copyWithCommand(html: string): void {
  const holder = document.createElement('div')
  holder.style.cssText =
    'position: fixed; left: -9999px; top: 0; opacity: 0; pointer-events: none; background: #ffffff !important; color: #000000 !important;'
  holder.innerHTML = html
  document.body.appendChild(holder)
  const root = document.documentElement
  const wasDark = root.classList.contains('dark')
  root.classList.remove('dark')
  try {
    const range = document.createRange()
    range.selectNodeContents(holder)
    const selection = window.getSelection()
    selection?.removeAllRanges()
    selection?.addRange(range)
    if (!document.execCommand('copy')) throw new Error('copy command refused')
    selection?.removeAllRanges()
  } finally {
    if (wasDark) root.classList.add('dark')
    holder.remove()
  }
}

/** HTML with its plain form as one clipboard item: the shell's, else the browser's, else the copy command. */
export async function writeRich(html: string, plain: string): Promise<void> {
  if (isInShell()) {
    try {
      await clipboard.writeHtml(html, plain)
      return
    } catch (error) {
      console.warn('[Copy] shell clipboard failed:', errorMessage(error))
    }
  }
  try {
    if (typeof ClipboardItem === 'undefined' || !navigator.clipboard?.write) throw new Error('no clipboard items')
    await navigator.clipboard.write([
      new ClipboardItem({
        'text/html': new Blob([html], { type: 'text/html' }),
        'text/plain': new Blob([plain], { type: 'text/plain' }),
      }),
    ])
  } catch {
    copyWithCommand(html)
  }
}

/** Copy and export of the typeset article. */
export const useExportStore = defineStore('export', () => {
  const isCopying = ref(false)
  let rerender: () => void = () => {}

  const render = () => useRenderStore()
  const baseName = () => exportBaseName(useFileBrowserStore().currentFilePath)

  function restoreOutput(): void {
    const output = article.element()
    // The live preview's HTML, else (large-file mode) the full render's.
    if (output) output.innerHTML = render().output || render().fullOutput
  }

  function setRerender(callback: () => void): void {
    rerender = callback
  }

  function editorContent2HTML(): string {
    const html = getHtmlContent()
    restoreOutput()
    return html
  }

  // Every export the user took away counts as a save of the day.
  async function counted(saved: Promise<boolean>): Promise<boolean> {
    const ok = await saved
    if (ok) await recordSaveUsage()
    return ok
  }

  // The exports read the preview as it is shown (they change nothing in it, so nothing is put back:
  // putting the rendered markup back turned every drawn diagram into its source again). What they
  // read is current first: the text typed last, and every Mermaid diagram drawn.
  async function previewComplete(): Promise<void> {
    await render().whenCurrent()
    const output = article.element()
    if (output) await runMermaidIn([output])
  }

  async function exportEditorContent2HTML(): Promise<boolean> {
    await previewComplete()
    return counted(exportHTML(baseName()))
  }

  async function exportEditorContent2PDF(): Promise<boolean> {
    await previewComplete()
    return counted(exportPDF(baseName()))
  }

  const exportEditorContent2MD = (text: string) => counted(downloadMD(text, baseName()))
  async function downloadAsCardImage(): Promise<boolean> {
    await previewComplete()
    return counted(exportPng(baseName(), useUIStore().isDark))
  }

  /** Whether the unsaved text of an untitled document may be replaced. */
  async function mayReplaceUntitled(): Promise<boolean> {
    if (!useUnsavedStore().document.untitledHasText(useEditorStore().getContent())) return true
    const question = '当前未命名文档尚未保存，导入后其内容将被替换。是否继续？'
    if (!isInShell()) return window.confirm(question)
    return dialog.ask(question, { title: '导入 .md', kind: 'warning' }).catch(() => false)
  }

  /**
   * An imported Markdown file opens as a new untitled document: the open file is saved first
   * and never receives the imported text, so no later save can write it over that file.
   */
  async function importMarkdown(text: string): Promise<boolean> {
    const files = useFileBrowserStore()
    if (!files.currentFilePath && !(await mayReplaceUntitled())) return false
    if (!(await files.openTextAsNewDocument(text, { untitledMayGo: true }))) return false
    toast.success('文档导入成功')
    return true
  }

  /**
   * Images of the copy that WeChat's editor cannot fetch (the article's local files, inlined as
   * data: URLs): the paste drops them, while publishing uploads them.
   */
  function localImageCount(root: ParentNode): number {
    return Array.from(root.querySelectorAll('img')).filter((img) => !/^(?:https?:)?\/\//i.test((img.getAttribute('src') ?? '').trim())).length
  }

  function endCopy(): void {
    setTimeout(() => (isCopying.value = false), MASK_LINGER_MS)
  }

  async function copy(mode: CopyMode = 'txt'): Promise<boolean> {
    const editor = useEditorStore()
    if (mode === 'md') {
      try {
        await writePlainText(editor.getContent())
        toast.success('已复制 Markdown 源码到剪贴板。')
        return true
      } catch (error) {
        toast.error(`复制失败，请联系开发者。${errorMessage(error)}`)
        return false
      }
    }
    isCopying.value = true
    // The WeChat conversion loads while the preview catches up.
    const conversion = import('../../typesetting/wechat/inline')
    conversion.catch(() => {})
    // Text typed just before the copy is in the preview first.
    await render().whenCurrent()
    await new Promise((resolve) => setTimeout(resolve, COPY_WAIT_MS))
    await nextTick()
    try {
      try {
        const { processClipboardContent } = await conversion
        await processClipboardContent(useThemeStore().primaryColor)
      } catch (error) {
        toast.error(`处理 HTML 失败，请联系开发者。${errorMessage(error)}`)
        restoreOutput()
        rerender()
        return false
      }
      const output = article.element()
      if (!output) {
        toast.error('未找到复制输出区域，请刷新页面后重试。')
        rerender()
        return false
      }
      window.getSelection()?.removeAllRanges()
      let html = output.innerHTML
      if (mode === 'txt') {
        const local = localImageCount(output)
        if (local) toast.warning(localImagesWarning(local), { duration: LOCAL_IMAGES_TOAST_MS })
        if (useUIStore().publishWatermarkEnabled) html = appendCaldoraPublishWatermark(html)
        output.innerHTML = html
        const plain = output.innerText || output.textContent || ''
        try {
          await writeRich(html, plain)
        } catch (error) {
          restoreOutput()
          rerender()
          toast.error(`复制失败，请联系开发者。${errorMessage(error)}`)
          return false
        }
      }
      restoreOutput()
      // What went to the clipboard is what is handed on.
      let copied = html
      if (mode === 'html-without-style') {
        const [renderer, { generatePureHTML }] = await Promise.all([render().loadRenderer(), import('../../typesetting/pipeline')])
        copied = generatePureHTML(editor.getContent(), renderer)
      } else if (mode === 'html-and-style') copied = editorContent2HTML()
      if (mode !== 'txt') await writePlainText(copied)
      toast.success(mode === 'html' ? '已复制 HTML 源码，请进行下一步操作。' : '已复制渲染后的内容到剪贴板，可直接到公众号后台粘贴。')
      window.dispatchEvent(new CustomEvent('copyToMp', { detail: { content: copied } }))
      rerender()
      return true
    } catch (error) {
      restoreOutput()
      rerender()
      toast.error(`复制失败，请联系开发者。${errorMessage(error)}`)
      return false
    } finally {
      endCopy()
    }
  }

  return {
    isCopying,
    setRerender,
    copy,
    editorContent2HTML,
    exportEditorContent2HTML,
    exportEditorContent2PDF,
    exportEditorContent2MD,
    downloadAsCardImage,
    importMarkdown,
  }
})
