import { afterEach, describe, expect, it, vi } from 'vitest'
import * as renderer from '@antv/infographic'
import {
  infographicPresets,
  renderInfographicOffscreen,
  safeResource,
  setInfographicLoader,
  svgDocumentText,
  type InfographicLibrary,
} from './infographicRenderer'

vi.spyOn(console, 'error').mockImplementation(() => {})
vi.spyOn(console, 'warn').mockImplementation(() => {})

afterEach(() => {
  setInfographicLoader(null)
  document.head.querySelectorAll('link').forEach((l) => l.remove())
})

describe('resources written into a description', () => {
  it.each([
    ['a name', 'rocket', 'rocket'],
    ['blank', '  ', undefined],
    ['raster data URL', 'data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['base64 SVG drawn as an image', 'data:image/svg+xml;base64,PHN2Zz4=', 'data:image/svg+xml;base64,PHN2Zz4='],
    ['script data URL', 'data:text/html,<script>1</script>', undefined],
    ['remote address', 'https://evil.test/x.svg', undefined],
    ['remote reference', 'ref:remote:https://evil.test/x.svg', undefined],
    ['javascript address', 'javascript:alert(1)', undefined],
    ['inline SVG with handlers', '<svg onload="alert(1)"><script>alert(2)</script><circle r="1" onclick="x()"/></svg>', '<svg><circle r="1"></circle></svg>'],
    ['encoded SVG data URL', `data:image/svg+xml,${encodeURIComponent('<svg><a href="javascript:x()"><rect/></a></svg>')}`, '<svg><a><rect></rect></a></svg>'],
    ['inline symbol', 'ref:svg:<symbol><rect/></symbol>', '<svg><rect></rect></svg>'],
  ])('%s', (_name, value, expected) => {
    expect(safeResource(value)).toBe(expected)
  })
})

describe('presets', () => {
  it('fall back to their minimum when the renderer offers nothing', () => {
    expect(infographicPresets({})).toEqual({ templates: [], themes: ['default'], palettes: ['default'] })
    expect(infographicPresets({ getTemplates: () => ['b', ' ', 'a', 'b'], getThemes: () => ['default', 'dark', ''], getPalettes: () => ({ z: [], a: [] }) })).toEqual({
      templates: ['a', 'b'], themes: ['default', 'dark'], palettes: ['default', 'a', 'z'],
    })
  })
})

describe('exported SVG', () => {
  it.each([
    ['without namespace attribute', '<svg viewBox="0 0 2 2" onload="x()"><script>1</script><rect width="2" height="2"></rect></svg>'],
    ['with namespace attribute', '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2 2"><rect width="2" height="2" onclick="x()"></rect><script>1</script></svg>'],
  ])('is a standalone, sanitised file (%s)', (_name, markup) => {
    const holder = document.createElement('div')
    holder.innerHTML = markup
    const text = svgDocumentText(holder.querySelector('svg')!)
    expect(text.startsWith('<?xml version="1.0" encoding="UTF-8"?>\n<svg')).toBe(true)
    expect(text.match(/xmlns="http:\/\/www.w3.org\/2000\/svg"/g)).toHaveLength(1)
    expect(new DOMParser().parseFromString(text, 'image/svg+xml').querySelector('parsererror')).toBeNull()
    expect(text).toContain('<rect')
    expect(text).not.toMatch(/onload|onclick|<script/)
  })
})

describe('rendering off screen', () => {
  it('renders with the renderer fonts registered without their remote style sheets', async () => {
    const remote = () => renderer.getFonts().filter((font) => Object.values(font.fontWeight).some(Boolean))
    expect(remote().length).toBeGreaterThan(0)
    setInfographicLoader(async () => renderer as unknown as InfographicLibrary)
    const { svgText } = await renderInfographicOffscreen({
      dsl: 'infographic list-row-simple-horizontal-arrow\ndata\n  title T\n  items\n    - label A',
      width: 600, height: 400, dpr: 1, png: false, svg: true,
    })
    expect(svgText).toContain('<svg')
    expect(remote()).toEqual([])
  })

  it('fails with the renderer error and leaves nothing behind', async () => {
    setInfographicLoader(async () => renderer as unknown as InfographicLibrary)
    await expect(renderInfographicOffscreen({ dsl: 'infographic no-such-template\ndata', width: 600, height: 400, dpr: 1, png: false, svg: true })).rejects.toThrow()
    expect(document.body.querySelector('div')).toBeNull()
  })
})
