// Infographics for the agent: the renderer's presets, a render that checks a description and can
// hand back PNG or SVG, and an upload of the PNG to the current image host.

import { builtinTool, clampInt, failed, objectSchema, trimmed } from './toolKit'
import type { ToolDefinition } from '../toolTypes'
import { prepareInfographicDsl } from '../../typesetting/extensions/infographicText'
import type { OffscreenResult } from '../../typesetting/extensions/infographicRenderer'
import type { ImageHostEnv } from '../../services/images/env'

export const INFOGRAPHIC_LIMITS = {
  width: { min: 320, max: 4096, fallback: 1200 },
  height: { min: 240, max: 4096, fallback: 720 },
  dpr: { min: 1, max: 4, fallback: 2 },
  waitMs: 2000,
  fileNameChars: 80,
} as const

// The image hosts reach the page's storage, so they load with the first upload.
let hostEnv: ImageHostEnv | null = null

/** Replaces the page's image-host environment (tests); `null` restores it. */
export function setInfographicHostEnv(next: ImageHostEnv | null): void {
  hostEnv = next
}

const DSL_RULE = '描述必须完整：首行为 `infographic <模板名>`，并包含 data/items；不要包裹代码块。'

const dslProperty = { type: 'string', description: `完整的信息图 DSL。${DSL_RULE}` }
const shapeProperties = {
  template: { type: 'string', description: '模板名，替换 DSL 首行的模板' },
  theme: { type: 'string', description: '主题名；"default" 移除主题' },
  palette: { type: 'string', description: '配色名或以空格分隔的颜色；"default" 移除配色' },
  width: { type: 'number', description: '宽度（320-4096，默认 1200）' },
  height: { type: 'number', description: '高度（240-4096，默认 720）' },
  dpr: { type: 'number', description: 'PNG 像素比（1-4，默认 2）' },
}

interface Shape {
  dsl: string
  width: number
  height: number
  dpr: number
}

// An input the tools cannot render answers its message instead of a shape.
function shapeOf(args: Record<string, unknown>): Shape | string {
  const dsl = prepareInfographicDsl(typeof args.dsl === 'string' ? args.dsl : '', {
    template: trimmed(args.template),
    theme: trimmed(args.theme),
    palette: trimmed(args.palette),
  })
  if (!dsl) return '请提供信息图 DSL 描述（首行为 infographic <模板名>，并包含 data/items）'
  const { width, height, dpr } = INFOGRAPHIC_LIMITS
  const ratio = typeof args.dpr === 'number' && Number.isFinite(args.dpr) ? Math.min(dpr.max, Math.max(dpr.min, args.dpr)) : dpr.fallback
  return {
    dsl,
    width: clampInt(args.width, width.min, width.max, width.fallback),
    height: clampInt(args.height, height.min, height.max, height.fallback),
    dpr: ratio,
  }
}

// The renderer (and its sanitiser) loads with the first tool call, not with the tool list.
const renderer = () => import('../../typesetting/extensions/infographicRenderer')

const render = async (shape: Shape, png: boolean, svg: boolean): Promise<OffscreenResult> =>
  (await renderer()).renderInfographicOffscreen({ ...shape, png, svg, waitMs: INFOGRAPHIC_LIMITS.waitMs })

/** The file name an upload gets: no extension, no path or reserved characters, at most 80 characters. */
export function infographicFileName(requested: unknown, now: number): string {
  const fallback = `infographic_${now}`
  const name = trimmed(requested)
    .replace(/\.[A-Za-z0-9]{1,8}$/, '')
    .replace(/[\\/:*?"<>|]+/g, '-')
    .replace(/\s+/g, '-')
    .slice(0, INFOGRAPHIC_LIMITS.fileNameChars)
  return `${name || fallback}.png`
}

/** Uploads a PNG data URL to the current image host and answers its address. */
async function uploadPng(dataUrl: string, name: string, env: ImageHostEnv | null): Promise<string> {
  const [{ pageEnv }, { fileUpload }] = await Promise.all([import('../../services/images/env'), import('../../services/images/hosts')])
  const base64 = dataUrl.slice(dataUrl.indexOf(',') + 1)
  const binary = atob(base64)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return fileUpload(env ?? pageEnv, base64, new File([bytes], name, { type: 'image/png' }))
}

const listInfographicPresets = builtinTool(
  'list_infographic_presets',
  '列出信息图渲染器可用的模板、主题和配色名称。用户提到信息图风格、模板或配色但不清楚可选项时，先调用本工具。',
  objectSchema({}),
  async () => {
    const { infographicPresets, loadInfographicLibrary } = await renderer()
    const presets = infographicPresets(await loadInfographicLibrary())
    return {
      ok: true,
      data: presets,
      displayText: `已读取信息图预设：模板 ${presets.templates.length} 个，主题 ${presets.themes.length} 个，配色 ${presets.palettes.length} 个。`,
    }
  },
)

const renderInfographic = builtinTool(
  'render_infographic',
  [
    '渲染并校验信息图 DSL，可导出 PNG data URL 或 SVG 文本。',
    DSL_RULE,
    '默认只返回渲染元数据；仅在明确需要时设置 includePngDataUrl / includeSvgText 返回 PNG data URL 或 SVG 文本。',
  ].join('\n'),
  objectSchema(
    {
      dsl: dslProperty,
      ...shapeProperties,
      formats: { type: 'array', items: { type: 'string', enum: ['png', 'svg'] }, description: '导出格式，默认 png 和 svg' },
      includePngDataUrl: { type: 'boolean', description: '返回 PNG data URL（默认 false）' },
      includeSvgText: { type: 'boolean', description: '返回 SVG 文本（默认 false）' },
    },
    ['dsl'],
  ),
  async (args) => {
    const shape = shapeOf(args)
    if (typeof shape === 'string') return failed(shape)
    const listed = Array.isArray(args.formats) && args.formats.length > 0
    const formats = listed
      ? [...new Set((args.formats as unknown[]).filter((f): f is 'png' | 'svg' => f === 'png' || f === 'svg'))]
      : ['png', 'svg']
    const includePng = args.includePngDataUrl === true
    const includeSvg = args.includeSvgText === true
    const wantPng = formats.includes('png') && includePng
    const wantSvg = formats.includes('svg') || includeSvg
    const result = await render(shape, wantPng, wantSvg)
    const { dataUrlBytes } = await renderer()
    const pngBytes = result.pngDataUrl ? dataUrlBytes(result.pngDataUrl) : 0
    const svgChars = result.svgText?.length ?? 0
    const data: Record<string, unknown> = { ...shape, formats, pngBytes, svgChars }
    if (includePng && result.pngDataUrl) data.pngDataUrl = result.pngDataUrl
    if (includeSvg && result.svgText !== undefined) data.svgText = result.svgText
    let text = `信息图已渲染通过：${shape.width}x${shape.height}，格式 ${formats.join('/')}`
    if (result.pngDataUrl) text += `，PNG 约 ${pngBytes} bytes`
    if (result.svgText !== undefined) text += `，SVG ${svgChars} 字符`
    return { ok: true, data, displayText: `${text}。` }
  },
)

const uploadInfographicImage = builtinTool(
  'upload_infographic_image',
  [
    '将信息图 DSL 渲染为 PNG，上传到当前图床，返回图片 URL 和 Markdown 图片语法。',
    '适合“把信息图放进文章”或“给我信息图的 Markdown 链接”这类请求。',
    DSL_RULE,
  ].join('\n'),
  objectSchema(
    {
      dsl: dslProperty,
      ...shapeProperties,
      fileName: { type: 'string', description: '文件名（不含扩展名），默认 infographic_ 加时间戳' },
    },
    ['dsl'],
  ),
  async (args) => {
    const shape = shapeOf(args)
    if (typeof shape === 'string') return failed(shape)
    const { pngDataUrl } = await render(shape, true, false)
    if (!pngDataUrl) throw new Error('PNG 导出失败')
    const { dataUrlBytes } = await renderer()
    const fileName = infographicFileName(args.fileName, hostEnv?.now() ?? Date.now())
    const url = await uploadPng(pngDataUrl, fileName, hostEnv)
    const markdown = `![](${url})`
    return {
      ok: true,
      data: { url, markdown, fileName, width: shape.width, height: shape.height, dpr: shape.dpr, pngBytes: dataUrlBytes(pngDataUrl), dsl: shape.dsl },
      displayText: `信息图已上传：${markdown}`,
    }
  },
)

export const infographicTools: ToolDefinition[] = [listInfographicPresets, renderInfographic, uploadInfographicImage]
