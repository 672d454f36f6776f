// The picture leaves the dialog: copied as PNG, saved as PNG or SVG, uploaded with its Markdown
// link copied, or the text itself copied.

import { normalizeInfographicText } from '../../typesetting/extensions/infographicText'
import type { InfographicPreview } from './infographicPreview'
import type { InfographicDeps } from './infographicSession'
import { exporting, setStatus, type InfographicState } from './infographicState'

type ExportFlag = 'copying' | 'downloading' | 'uploading'

async function runExport(state: InfographicState, flag: ExportFlag, start: string, work: () => Promise<string>, failure: string) {
  if (exporting(state)) return
  state[flag] = true
  setStatus(state, start)
  try {
    setStatus(state, await work(), 'success')
  } catch (error) {
    setStatus(state, error instanceof Error && error.message ? error.message : failure, 'error')
  } finally {
    state[flag] = false
  }
}

export const copyImage = (state: InfographicState, preview: InfographicPreview, deps: InfographicDeps) =>
  runExport(state, 'copying', '正在导出并复制图片…', async () => {
    const png = await (await preview.prepareExport()).pngDataUrl(2)
    if (!(await deps.copyPng(png))) throw new Error('当前环境不支持将图片写入剪贴板')
    return '图片已复制，可直接粘贴'
  }, '复制图片失败')

export const downloadPng = (state: InfographicState, preview: InfographicPreview, deps: InfographicDeps) =>
  runExport(state, 'downloading', '正在导出图片…', async () => {
    const png = await (await preview.prepareExport()).pngDataUrl(2)
    if (!png.startsWith('data:image/png')) throw new Error('读取图片数据失败')
    const saved = await deps.save(png, `infographic_${deps.now()}.png`, 'image/png')
    if (saved === false) return ''
    return saved === null ? '图片已下载' : '图片已保存'
  }, '下载图片失败')

export const downloadSvg = (state: InfographicState, preview: InfographicPreview, deps: InfographicDeps) =>
  runExport(state, 'downloading', '正在导出 SVG…', async () => {
    const svg = (await preview.prepareExport()).svgText()
    const saved = await deps.save(svg, `infographic_${deps.now()}.svg`, 'image/svg+xml;charset=utf-8')
    if (saved === false) return ''
    return saved === null ? 'SVG 已下载' : 'SVG 已保存'
  }, '下载 SVG 失败')

export const uploadAndCopy = (state: InfographicState, preview: InfographicPreview, deps: InfographicDeps) =>
  runExport(state, 'uploading', '正在导出并上传到图床…', async () => {
    const png = await (await preview.prepareExport()).pngDataUrl(2)
    const url = await deps.upload(pngFile(png, `infographic_${deps.now()}.png`))
    await deps.copyText(`![](${url})`)
    return '已上传并复制 Markdown 链接'
  }, '上传并复制失败')

export async function copyDsl(state: InfographicState, deps: InfographicDeps): Promise<void> {
  const dsl = normalizeInfographicText(state.text)
  if (!dsl) {
    setStatus(state, '没有可复制的 DSL', 'error')
    return
  }
  try {
    await deps.copyText(dsl)
    setStatus(state, 'DSL 已复制', 'success')
  } catch {
    setStatus(state, '复制 DSL 失败', 'error')
  }
}

function pngFile(dataUrl: string, name: string): File {
  const binary = atob(dataUrl.slice(dataUrl.indexOf(',') + 1))
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return new File([bytes], name, { type: 'image/png' })
}
