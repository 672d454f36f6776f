import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as renderer from '@antv/infographic'
import { Ajv } from 'ajv'
import { fakeEnv, installImageService, type FakeEnv } from '../../services/images/testEnv'
import { setInfographicLoader, type InfographicLibrary } from '../../typesetting/extensions/infographicRenderer'
import { resolveToolConfirmationLevel } from '../confirmation'
import type { ToolDefinition } from '../toolTypes'
import { infographicFileName, infographicTools, setInfographicHostEnv } from './infographicTools'

// The renderer measures text on a canvas the test DOM lacks; it falls back and says so.
vi.spyOn(console, 'error').mockImplementation(() => {})
vi.spyOn(console, 'warn').mockImplementation(() => {})

const byName = Object.fromEntries(infographicTools.map((t) => [t.name, t])) as Record<string, ToolDefinition>
const run = (name: string, args: unknown) => byName[name]!.execute(args as Record<string, unknown>, { source: 'ai-creation-agent', model: 'm' })

const DSL = ['infographic list-row-simple-horizontal-arrow', 'data', '  title 三步', '  items', '    - label 计划', '    - label 执行', '    - label 复盘'].join('\n')

// The real renderer draws the SVG; its PNG export needs a canvas the test DOM lacks, so the PNG
// is a data URL of the rendered SVG's own bytes.
const pngExports: { dpr?: number }[] = []
class TestInfographic extends renderer.Infographic {
  override async toDataURL(options?: { type: 'png'; dpr?: number } | { type: 'svg' }): Promise<string> {
    if (options?.type !== 'png') return super.toDataURL(options)
    pngExports.push({ dpr: options.dpr })
    return `data:image/png;base64,${btoa(unescape(encodeURIComponent(document.querySelector('svg')?.outerHTML ?? '')))}`
  }
}
const library = { ...renderer, Infographic: TestInfographic } as unknown as InfographicLibrary

let env: FakeEnv
let undoService: () => void
beforeEach(() => {
  pngExports.length = 0
  setInfographicLoader(async () => library)
  undoService = installImageService('https://img-service.test')
  env = fakeEnv({ imgHost: 'default' })
  env.routes.push([
    '/api/caldora/upload/image',
    (req) => {
      const file = (req.body as FormData).get('file') as File
      return { body: { code: 200, data: { url: `https://img.test/${file.name}` } } }
    },
  ])
  setInfographicHostEnv(env)
})
afterEach(() => {
  setInfographicLoader(null)
  setInfographicHostEnv(null)
  undoService()
  document.body.replaceChildren()
})

describe('the catalogue entries', () => {
  it.each([
    ['list_infographic_presets', 'silent'],
    ['render_infographic', 'silent'],
    ['upload_infographic_image', 'confirm'],
  ])('%s asks %s', (name, level) => {
    expect(resolveToolConfirmationLevel(byName[name]!)).toBe(level)
    expect(byName[name]!.scopes).toEqual(['agent'])
  })

  const ajv = new Ajv({ strict: false })
  it.each([
    ['render_infographic', {}, false],
    ['render_infographic', { dsl: DSL, formats: ['gif'] }, false],
    ['render_infographic', { dsl: DSL, extra: 1 }, false],
    ['render_infographic', { dsl: DSL, width: '800' }, false],
    ['render_infographic', { dsl: DSL, formats: ['png'], includeSvgText: true }, true],
    ['upload_infographic_image', { dsl: DSL, fileName: 'a' }, true],
    ['upload_infographic_image', { fileName: 'a' }, false],
    ['list_infographic_presets', { x: 1 }, false],
  ])('%s accepts %j: %s', (name, args, valid) => {
    expect(ajv.validate(byName[name]!.inputSchema, args)).toBe(valid)
  })
})

describe('list_infographic_presets', () => {
  it('lists the renderer templates sorted, themes and palettes after "default"', async () => {
    const result = await run('list_infographic_presets', {})
    const data = result.data as { templates: string[]; themes: string[]; palettes: string[] }
    expect(result.ok).toBe(true)
    expect(data.templates).toEqual([...renderer.getTemplates()].sort())
    expect(data.templates).toContain('list-row-simple-horizontal-arrow')
    expect(data.themes).toEqual(['default', ...renderer.getThemes()])
    expect(data.palettes).toEqual(['default', ...Object.keys(renderer.getPalettes()).sort()])
    expect(result.displayText).toContain(`模板 ${data.templates.length} 个`)
  })

  it('answers the renderer failure when it cannot be loaded', async () => {
    setInfographicLoader(async () => {
      throw new Error('chunk failed')
    })
    await expect(run('list_infographic_presets', {})).rejects.toThrow('Infographic 渲染器不可用')
  })
})

describe('render_infographic', () => {
  it.each([
    { name: 'defaults: metadata only', args: {}, formats: ['png', 'svg'], png: false, svgText: false, pngUrl: false },
    { name: 'png asked but not included', args: { formats: ['png'] }, formats: ['png'], png: false, svgText: false, pngUrl: false },
    { name: 'png included', args: { formats: ['png'], includePngDataUrl: true }, formats: ['png'], png: true, svgText: false, pngUrl: true },
    { name: 'svg text included', args: { formats: ['svg', 'svg'], includeSvgText: true }, formats: ['svg'], png: false, svgText: true, pngUrl: false },
    { name: 'unknown format', args: { formats: ['jpg'] }, formats: [], png: false, svgText: false, pngUrl: false },
  ])('$name', async ({ args, formats, png, svgText, pngUrl }) => {
    const result = await run('render_infographic', { dsl: DSL, ...args })
    expect(result.ok).toBe(true)
    const data = result.data as Record<string, unknown>
    expect(data.formats).toEqual(formats)
    expect(data).toMatchObject({ dsl: DSL, width: 1200, height: 720, dpr: 2 })
    expect(pngExports.length > 0).toBe(png)
    expect('pngDataUrl' in data).toBe(pngUrl)
    expect('svgText' in data).toBe(svgText)
    expect(data.svgChars as number > 0).toBe(formats.includes('svg') || svgText)
    if (svgText) expect(String(data.svgText)).toMatch(/^<\?xml version="1.0" encoding="UTF-8"\?>\n<svg[^>]* xmlns="http:\/\/www.w3.org\/2000\/svg"/)
    expect(result.displayText).toBe(
      `信息图已渲染通过：1200x720，格式 ${formats.join('/')}` +
        (png ? `，PNG 约 ${data.pngBytes} bytes` : '') +
        (data.svgChars ? `，SVG ${data.svgChars} 字符` : '') +
        '。',
    )
    expect(document.body.querySelector('div, svg')).toBeNull()
  })

  it('prepares the description and clamps the size', async () => {
    const result = await run('render_infographic', {
      dsl: '好的：\n```infographic\n' + DSL + '\n```', template: 'list-row-horizontal-icon-arrow', theme: 'dark', palette: 'antv',
      width: 10, height: 99999, dpr: 2.5,
    })
    expect(result.data).toMatchObject({
      dsl: DSL.replace('list-row-simple-horizontal-arrow', 'list-row-horizontal-icon-arrow') + '\ntheme dark\n  palette antv',
      width: 320, height: 4096, dpr: 2.5,
    })
  })

  it.each([
    ['no description', { dsl: '  ' }, '请提供信息图 DSL 描述'],
    ['no data to draw', { dsl: 'infographic' }, ''],
  ])('%s fails', async (_name, args, message) => {
    const outcome = await run('render_infographic', args).then(
      (r) => r.error ?? '',
      (e: Error) => e.message,
    )
    expect(outcome).toContain(message)
    expect(outcome).not.toBe('')
    expect(document.body.querySelector('div, svg')).toBeNull()
  })

  it('sanitises inline pictures of the description before they reach the page', async () => {
    const hostile = `${DSL}\n      icon <svg viewBox="0 0 1 1" onload="window.__hit=1"><script>window.__hit=2</script><rect width="1" height="1"/></svg>`
    const result = await run('render_infographic', { dsl: hostile, includeSvgText: true })
    const svg = String((result.data as Record<string, unknown>).svgText)
    expect(svg).toContain('<rect')
    expect(svg).not.toMatch(/onload|<script|__hit/)
  })
})

describe('upload_infographic_image', () => {
  it('uploads the PNG to the current host and answers its Markdown', async () => {
    const result = await run('upload_infographic_image', { dsl: DSL, fileName: 'my: report/v2.png', dpr: 3 })
    expect(result.ok).toBe(true)
    expect(pngExports).toEqual([{ dpr: 3 }])
    const upload = env.requests.find((r) => r.url.includes('/api/caldora/upload/image'))!
    const file = (upload.body as FormData).get('file') as File
    expect(file.name).toBe('my--report-v2.png')
    expect(file.type).toBe('image/png')
    const data = result.data as Record<string, unknown>
    expect(data).toMatchObject({ url: 'https://img.test/my--report-v2.png', markdown: '![](https://img.test/my--report-v2.png)', fileName: 'my--report-v2.png', dpr: 3 })
    expect(Math.abs((data.pngBytes as number) - file.size)).toBeLessThanOrEqual(2)
    expect(result.displayText).toBe('信息图已上传：![](https://img.test/my--report-v2.png)')
  })

  it('fails with the host message when no host can be used', async () => {
    env.store.delete('imgHost')
    undoService()
    undoService = installImageService('')
    await expect(run('upload_infographic_image', { dsl: DSL })).rejects.toThrow('尚未选择图床')
  })

  it.each([
    ['', `infographic_${1000}.png`],
    ['  ', `infographic_${1000}.png`],
    ['.png', `infographic_${1000}.png`],
    ['a b\tc', 'a-b-c.png'],
    ['x<>|"?*y.jpeg', 'x-y.png'],
    ['长'.repeat(100), `${'长'.repeat(80)}.png`],
  ])('file name %j → %s', (requested, expected) => {
    expect(infographicFileName(requested, 1000)).toBe(expected)
  })
})
