import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DOMWrapper, enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { addPrefix, storage } from '../../shell/storage'
import { toasts } from '../../shell/toast'
import {
  conversionErrorMessage,
  conversionRequestId,
  inlineImageUrls,
  suggestedMarkdownName,
  uploadFileName,
  uploadInlineImages,
  uploadStem,
} from '../documents/documentImport'
import { fileUpload } from '../../services/images/hosts'
import { useEditorStore } from '../stores/editor'
import { useFileBrowserStore } from '../stores/fileBrowser'
import { useUIStore } from '../stores/ui'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import DocumentImportDialog from './DocumentImportDialog.vue'

vi.mock('../../services/images/hosts', () => ({ fileUpload: vi.fn() }))
const upload = vi.mocked(fileUpload)

let shell: FakeShell
let storedToken: string | null

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  toasts.splice(0)
  shell = installFakeShell()
  storedToken = null
  shell.handlers.set('plugin:credentials|get', () => storedToken)
})
afterEach(async () => {
  upload.mockReset()
  storedToken = null
  await storage.credentials.refresh(addPrefix('mineru_api_token'))
  shell.uninstall()
})

describe('document conversion names and messages', () => {
  it('makes request ids of the time and hexadecimal digits', () => {
    expect(conversionRequestId(1767225600000, () => 0.999)).toBe('1767225600000_ffffffff')
    expect(conversionRequestId()).toMatch(/^\d{13}_[0-9a-f]{8}$/)
  })

  it.each([
    ['/docs/年度报告.pdf', '年度报告.md'],
    ['/docs/report.v2.docx', 'report.v2.md'],
    ['C:\\docs\\slides.pptx', 'slides.md'],
    ['/docs/.hidden', '.hidden.md'],
    ['/docs/ .pdf', 'converted.md'],
  ])('suggests a Markdown name for %s', (path, name) => {
    expect(suggestedMarkdownName(path)).toBe(name)
  })

  it.each([
    ['Token 无效', 'Token 无效'],
    [new Error('网络错误'), '网络错误'],
    [{ message: '额度不足' }, '额度不足'],
    [{ error: 'bad file' }, 'bad file'],
    [{ cause: 'timeout' }, 'timeout'],
    [42, '42'],
    [{}, '转换失败'],
    [null, '转换失败'],
  ])('turns %o into the message %s', (reason, message) => {
    expect(conversionErrorMessage(reason)).toBe(message)
  })
})

const PNG = 'data:image/png;base64,iVBORw0KGgo='
const JPEG = 'data:image/jpeg;base64,/9j/4AAQ'

describe('inline images of a converted document', () => {
  it('finds each inline image once, in order', () => {
    expect(inlineImageUrls(`![a](${PNG})\n![b](${JPEG})\n![c](${PNG})\n![d](https://x/y.png)`)).toEqual([PNG, JPEG])
  })

  it.each([
    ['png', 'png'],
    ['JPEG', 'jpg'],
    ['webp', 'webp'],
    ['gif', 'gif'],
    ['svg+xml', 'svg'],
    ['bmp', 'png'],
  ])('names an upload of type %s with the extension %s', (type, ext) => {
    expect(uploadFileName('报告', type, 1767225600000, () => 0.5)).toBe(`报告-1767225600000-88888888.${ext}`)
  })

  it.each([
    ['/docs/年度 报告.pdf', '年度 报告'],
    ['/docs/a:b??c.docx', 'a-b-c'],
    ['/docs/noext', 'noext'],
  ])('names uploads after %s as %s', (path, stem) => {
    expect(uploadStem(path)).toBe(stem)
  })

  it('uploads each image once and replaces every copy, reporting progress', async () => {
    const sent: [string, string, string][] = []
    const progress: string[] = []
    const text = await uploadInlineImages(
      `![a](${PNG})\n![b](${JPEG})\n![c](${PNG})`,
      'doc',
      async (base64, file) => {
        sent.push([base64, file.type, file.name.replace(/-\d+-[0-9a-f]{8}/, '')])
        return `https://img.example/${sent.length}`
      },
      (i, n) => progress.push(`${i}/${n}`),
    )
    expect(text).toBe('![a](https://img.example/1)\n![b](https://img.example/2)\n![c](https://img.example/1)')
    expect(sent).toEqual([
      ['iVBORw0KGgo=', 'image/png', 'doc.png'],
      ['/9j/4AAQ', 'image/jpeg', 'doc.jpg'],
    ])
    expect(progress).toEqual(['1/2', '2/2'])
  })

  it('fails on an upload that fails or gives no address', async () => {
    await expect(uploadInlineImages(`![a](${PNG})`, 'doc', async () => Promise.reject(new Error('401')))).rejects.toThrow('401')
    await expect(uploadInlineImages(`![a](${PNG})`, 'doc', async () => ' ')).rejects.toThrow('图床未返回图片地址')
  })
})

describe('document import dialog', () => {
  enableAutoUnmount(afterEach)
  // The dialog is shown above the page, outside the element it was mounted in.
  const shown = (_wrapper: ReturnType<typeof mount>) => new DOMWrapper(document.querySelector<HTMLElement>('[data-testid=document-import]')!)
  const button = (wrapper: ReturnType<typeof mount>, text: string) => shown(wrapper).findAll('button').find((b) => b.text() === text)!

  it('converts the picked document, shows progress, then saves the Markdown and opens it', async () => {
    useUIStore().isShowDocumentImportDialog = true
    shell.dialogAnswers.push('/home/writer/季度报告.pdf', '/home/writer/季度报告.md')
    let finish: (markdown: string) => void = () => {}
    shell.handlers.set('mineru_convert_local_file_to_markdown', () => new Promise((resolve) => (finish = resolve)))
    const wrapper = mount(DocumentImportDialog)
    await shown(wrapper).find('select').setValue('vlm')
    await button(wrapper, '选择文件并转换').trigger('click')
    await flushPromises()
    expect(shown(wrapper).text()).toContain('正在转换中…')
    expect(shown(wrapper).text()).toContain('最近选择：/home/writer/季度报告.pdf')
    expect(button(wrapper, '转换中…').attributes('disabled')).toBeDefined()

    const call = shell.calls.find((c) => c.cmd === 'mineru_convert_local_file_to_markdown')!
    const requestId = String(call.args.requestId)
    expect(call.args).toEqual({
      filePath: '/home/writer/季度报告.pdf',
      token: null,
      modelVersion: 'vlm',
      inlineAssets: true,
      isOcr: null,
      enableTable: true,
      enableFormula: null,
      requestId,
    })
    shell.emit(`mineru_progress_${requestId}`, { message: '正在上传文件' })
    shell.emit(`mineru_progress_${requestId}`, { message: '' })
    await flushPromises()
    expect(shown(wrapper).text()).toContain('正在上传文件')

    finish('# 季度报告\n\n正文')
    await flushPromises()
    expect(shown(wrapper).text()).toContain('转换成功，等待保存')
    expect(shown(wrapper).text()).toContain('建议文件名：季度报告.md')
    await button(wrapper, '选择目录并保存').trigger('click')
    await flushPromises()
    expect(shell.files.get('/home/writer/季度报告.md')).toBe('# 季度报告\n\n正文')
    expect(toasts.map((t) => t.text)).toContain('已保存 Markdown 文件')
    expect(useFileBrowserStore().currentFilePath).toBe('/home/writer/季度报告.md')
    expect(useEditorStore().getContent()).toBe('# 季度报告\n\n正文')
    expect(useUIStore().isShowDocumentImportDialog).toBe(false)
    // The progress listener is gone with the conversion.
    shell.emit(`mineru_progress_${requestId}`, { message: 'late' })
    await flushPromises()
    expect(shown(wrapper).text()).not.toContain('late')
  })

  it('sends the stored token and keeps the result after a cancelled save, to be saved later', async () => {
    storedToken = ' tk-123 '
    await storage.credentials.refresh(addPrefix('mineru_api_token'))
    shell.dialogAnswers.push('/home/writer/a.docx')
    shell.handlers.set('mineru_convert_local_file_to_markdown', () => '# A')
    const wrapper = mount(DocumentImportDialog)
    await flushPromises()
    await button(wrapper, '选择文件并转换').trigger('click')
    await flushPromises()
    expect(shell.calls.find((c) => c.cmd === 'mineru_convert_local_file_to_markdown')!.args).toMatchObject({ token: 'tk-123', isOcr: null })
    await button(wrapper, '取消').trigger('click')
    expect(shown(wrapper).text()).not.toContain('建议文件名')
    await button(wrapper, '保存转换结果').trigger('click')
    expect(shown(wrapper).text()).toContain('建议文件名：a.md')
  })

  it.each([
    [() => '  \n', '转换结果为空'],
    [() => Promise.reject({ message: 'MinerU token 未配置' }), 'MinerU token 未配置'],
  ])('shows a failed conversion with the token hint', async (answer, message) => {
    shell.dialogAnswers.push('/home/writer/a.pdf')
    shell.handlers.set('mineru_convert_local_file_to_markdown', answer)
    const wrapper = mount(DocumentImportDialog)
    await button(wrapper, '选择文件并转换').trigger('click')
    await flushPromises()
    expect(shown(wrapper).text()).toContain(message)
    expect(shown(wrapper).text()).toContain('提示：如需默认 Token，请在启动应用前设置环境变量 MINERU_API_TOKEN。')
    expect(toasts.at(-1)).toMatchObject({ type: 'error', text: message })
    expect(button(wrapper, '选择文件并转换').attributes('disabled')).toBeUndefined()
  })

  it.each([
    [true, async () => 'https://img.example/1.png', '![a](https://img.example/1.png)', null],
    [true, async () => Promise.reject(new Error('请先配置 github 图床参数')), `![a](${PNG})`, '图片上传失败，已保留内联图片：请先配置 github 图床参数'],
    [false, async () => 'unused', `![a](${PNG})`, null],
  ])('with image upload %s puts the inline images on the image host', async (on, answer, saved, warning) => {
    localStorage.setItem(addPrefix('mineru_upload_assets'), String(on))
    upload.mockImplementation(answer)
    shell.dialogAnswers.push('/home/writer/a.pdf', '/home/writer/a.md')
    shell.handlers.set('mineru_convert_local_file_to_markdown', () => `![a](${PNG})`)
    const wrapper = mount(DocumentImportDialog)
    await button(wrapper, '选择文件并转换').trigger('click')
    await flushPromises()
    expect(upload).toHaveBeenCalledTimes(on ? 1 : 0)
    if (warning) expect(toasts.map((t) => t.text)).toContain(warning)
    await button(wrapper, '选择目录并保存').trigger('click')
    await flushPromises()
    expect(shell.files.get('/home/writer/a.md')).toBe(saved)
  })

  it('switches inline images on with image upload', async () => {
    localStorage.setItem(addPrefix('mineru_upload_assets'), 'false')
    localStorage.setItem(addPrefix('mineru_inline_assets'), 'false')
    const wrapper = mount(DocumentImportDialog)
    const box = (label: string) => shown(wrapper).findAll('input[type=checkbox]').find((i) => i.element.parentElement!.textContent!.includes(label))!
    await box('上传图片到图床').setValue(true)
    expect((box('内联图片').element as HTMLInputElement).checked).toBe(true)
    expect(localStorage.getItem(addPrefix('mineru_upload_assets'))).toBe('true')
  })

  it('does nothing when no file is picked, and switches OCR off for a model other than pipeline', async () => {
    const wrapper = mount(DocumentImportDialog)
    const ocr = shown(wrapper).findAll('input[type=checkbox]').find((i) => i.element.parentElement!.textContent!.includes('启用 OCR'))!
    await ocr.setValue(true)
    await shown(wrapper).find('select').setValue('vlm')
    expect((ocr.element as HTMLInputElement).checked).toBe(false)
    expect(ocr.attributes('disabled')).toBeDefined()
    await button(wrapper, '选择文件并转换').trigger('click')
    await flushPromises()
    expect(shell.calls.some((c) => c.cmd === 'mineru_convert_local_file_to_markdown')).toBe(false)
    vi.restoreAllMocks()
  })
})
