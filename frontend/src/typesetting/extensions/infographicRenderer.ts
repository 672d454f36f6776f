// The infographic renderer, loaded on demand: it draws a description into a container as SVG and
// exports PNG data URLs. Descriptions come from the model, so picture resources written inline
// in them are sanitised before the renderer sees them, and exported SVG is sanitised again.

import DOMPurify from 'dompurify'

/** The part of a renderer instance the product uses. */
export interface InfographicInstance {
  render(options: string | Record<string, unknown>): void
  toDataURL(options?: { type: 'png'; dpr?: number } | { type: 'svg' }): Promise<string>
  on(event: string, listener: (...args: unknown[]) => void): void
  destroy(): void
}

/** The part of the renderer module the product uses. */
export interface InfographicLibrary {
  Infographic?: new (options: Record<string, unknown>) => InfographicInstance
  getTemplates?: () => string[]
  getThemes?: () => string[]
  getPalettes?: () => Record<string, unknown>
  parseSyntax?: (input: string) => { options: Record<string, unknown>; errors: unknown[]; warnings: unknown[] }
  getFonts?: () => { fontFamily: string; name?: string }[]
  registerFont?: (font: { fontFamily: string; name: string; baseUrl: string; fontWeight: Record<string, string> }) => unknown
}

/**
 * The renderer's own fonts are style sheets on a remote server, fetched whenever a picture uses
 * them. They are registered again without an address, so text falls back to the system's fonts
 * and drawing an infographic contacts no third party.
 */
export function keepFontsLocal(library: InfographicLibrary): void {
  if (!library.getFonts || !library.registerFont) return
  for (const font of library.getFonts()) {
    const family = font.fontFamily.replace(/^(["'])(.*)\1$/, '$2')
    library.registerFont({ fontFamily: family, name: font.name ?? family, baseUrl: '', fontWeight: {} })
  }
}

export const RENDERER_UNAVAILABLE = 'Infographic 渲染器不可用'
export const RENDER_FAILED = '信息图渲染失败'

let loader: () => Promise<InfographicLibrary> = () => import('@antv/infographic') as Promise<InfographicLibrary>
let loaded: Promise<InfographicLibrary> | null = null

/** Replaces where the renderer comes from (tests); `null` restores the built-in one. */
export function setInfographicLoader(next: (() => Promise<InfographicLibrary>) | null): void {
  loader = next ?? (() => import('@antv/infographic') as Promise<InfographicLibrary>)
  loaded = null
}

export async function loadInfographicLibrary(): Promise<InfographicLibrary> {
  loaded ??= loader().then(
    (library) => {
      keepFontsLocal(library)
      return library
    },
  ).catch((error) => {
    loaded = null
    console.error('[infographic] the renderer failed to load:', error)
    throw new Error(RENDERER_UNAVAILABLE)
  })
  return loaded
}

export interface InfographicPresets {
  templates: string[]
  themes: string[]
  palettes: string[]
}

const distinct = (names: unknown[]): string[] => [
  ...new Set(names.filter((n): n is string => typeof n === 'string').map((n) => n.trim()).filter(Boolean)),
]

/** Templates sorted; themes and palettes each beginning with "default"; blanks and repeats dropped. */
export function infographicPresets(library: InfographicLibrary): InfographicPresets {
  const read = <T>(get: (() => T) | undefined, fallback: T): T => {
    try {
      return get ? get() ?? fallback : fallback
    } catch {
      return fallback
    }
  }
  const templates = distinct(read(library.getTemplates, [])).sort()
  const themes = distinct(['default', ...read(library.getThemes, [])])
  const palettes = distinct(['default', ...Object.keys(read(library.getPalettes, {})).sort()])
  return { templates, themes, palettes }
}

// ---------------------------------------------------------------------------------------------
// Resources written into a description

const SVG_PURIFY = { USE_PROFILES: { svg: true, svgFilters: true } }

function cleanSvgText(svg: string): string {
  return DOMPurify.sanitize(svg, SVG_PURIFY) as string
}

/**
 * A resource value as the renderer may use it: inline SVG (raw, "ref:svg:" or an unencoded SVG
 * data URL) is sanitised; raster data URLs and names pass; anything else that would make the
 * renderer fetch or parse foreign markup is dropped.
 */
export function safeResource(value: string): string | undefined {
  const text = value.trim()
  if (!text) return undefined
  if (/^<(?:\?xml|svg|symbol)/i.test(text)) {
    const svg = cleanSvgText(text.replace(/^<symbol/i, '<svg').replace(/<\/symbol>\s*$/i, '</svg>'))
    return svg.startsWith('<svg') ? svg : undefined
  }
  if (/^ref:svg:/i.test(text)) return safeResource(text.slice('ref:svg:'.length))
  const dataUrl = /^data:([^,;]+)((?:;[^,;]*)*),(.*)$/is.exec(text)
  if (dataUrl) {
    const mime = dataUrl[1]!.toLowerCase()
    const base64 = /;base64/i.test(dataUrl[2] ?? '')
    if (mime === 'image/svg+xml' && !base64) {
      let body = dataUrl[3] ?? ''
      try {
        body = decodeURIComponent(body)
      } catch {
        return undefined
      }
      return safeResource(body)
    }
    // A base64 SVG is drawn as an image, where scripts never run.
    return mime.startsWith('image/') ? text : undefined
  }
  if (/^(?:ref:|[a-z][a-z0-9+.-]*:)/i.test(text)) return undefined
  return text
}

const RESOURCE_KEYS = new Set(['icon', 'illus'])

function cleanResources(node: unknown): void {
  if (Array.isArray(node)) {
    node.forEach(cleanResources)
    return
  }
  if (!node || typeof node !== 'object') return
  const record = node as Record<string, unknown>
  for (const [key, value] of Object.entries(record)) {
    if (RESOURCE_KEYS.has(key)) {
      if (typeof value === 'string') {
        const safe = safeResource(value)
        if (safe === undefined) delete record[key]
        else record[key] = safe
      } else if (value !== undefined) delete record[key]
    } else cleanResources(value)
  }
}

// ---------------------------------------------------------------------------------------------
// A renderer bound to one container

export interface InfographicViewOptions {
  container: HTMLElement
  width: number
  height: number
  editable: boolean
}

export interface InfographicView {
  /** Renders a description; parse errors and warnings arrive as events. */
  render(dsl: string): void
  on(event: 'rendered' | 'error' | 'warning', listener: (payload: unknown) => void): void
  off(event: 'rendered' | 'error' | 'warning', listener: (payload: unknown) => void): void
  pngDataUrl(dpr: number): Promise<string>
  svgText(): string
  destroy(): void
}

/** Messages of an event payload: one error, a list of them, or text. */
export function eventMessages(payload: unknown): string[] {
  const list = Array.isArray(payload) ? payload : [payload]
  return list
    .map((item) => {
      if (typeof item === 'string') return item
      if (item && typeof item === 'object' && 'message' in item && typeof item.message === 'string') return item.message
      return ''
    })
    .filter(Boolean)
}

export function createInfographicView(library: InfographicLibrary, options: InfographicViewOptions): InfographicView {
  const Renderer = library.Infographic
  if (typeof Renderer !== 'function') throw new Error(RENDERER_UNAVAILABLE)
  const instance = new Renderer({
    container: options.container,
    width: Math.floor(options.width),
    height: Math.floor(options.height),
    editable: options.editable,
    data: {},
  })
  const listeners = new Map<string, Set<(payload: unknown) => void>>()
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((listener) => listener(payload))
  for (const event of ['rendered', 'error', 'warning']) instance.on(event, (payload: unknown) => emit(event, payload))
  return {
    render(dsl) {
      if (!library.parseSyntax) {
        instance.render(dsl)
        return
      }
      const parsed = library.parseSyntax(dsl)
      if (parsed.warnings.length) emit('warning', parsed.warnings)
      if (parsed.errors.length) emit('error', parsed.errors)
      const parsedOptions = parsed.options ?? {}
      cleanResources(parsedOptions.data)
      if (!parsedOptions.template && !parsedOptions.design) {
        // Nothing to draw: the renderer's own check names what is missing.
        instance.render(dsl)
        return
      }
      instance.render(parsedOptions)
    },
    on(event, listener) {
      if (!listeners.has(event)) listeners.set(event, new Set())
      listeners.get(event)!.add(listener)
    },
    off(event, listener) {
      listeners.get(event)?.delete(listener)
    },
    pngDataUrl(dpr) {
      return instance.toDataURL({ type: 'png', dpr })
    },
    svgText() {
      const svg = options.container.querySelector('svg')
      if (!svg) throw new Error('未找到 SVG 渲染结果')
      return svgDocumentText(svg)
    },
    destroy() {
      listeners.clear()
      instance.destroy()
    },
  }
}

const XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>'

/** A standalone SVG file of the element: sanitised, namespace added, with an XML declaration. */
export function svgDocumentText(svg: Element): string {
  const fragment = DOMPurify.sanitize(svg.outerHTML, {
    USE_PROFILES: { svg: true, svgFilters: true, html: true },
    ADD_TAGS: ['foreignObject', 'use'],
    ADD_ATTR: ['xlink:href'],
    RETURN_DOM_FRAGMENT: true,
  }) as DocumentFragment
  const clean = fragment.querySelector('svg')
  if (!clean) throw new Error('未找到 SVG 渲染结果')
  // The serialiser writes the SVG namespace declaration of an SVG element itself, exactly once.
  const text = new XMLSerializer().serializeToString(clean)
  return text.startsWith('<?xml') ? text : `${XML_DECLARATION}\n${text}`
}

/** Byte size of the data in a base64 data URL. */
export const dataUrlBytes = (dataUrl: string): number => Math.round((dataUrl.length - dataUrl.indexOf(',') - 1) * 3 / 4)

// ---------------------------------------------------------------------------------------------
// One render in a hidden container (the agent tools)

export interface OffscreenRender {
  dsl: string
  width: number
  height: number
  dpr: number
  png: boolean
  svg: boolean
  /** Time allowed for the renderer's signal before the container is looked at. */
  waitMs?: number
}

export interface OffscreenResult {
  pngDataUrl?: string
  svgText?: string
}

const nextFrame = () =>
  new Promise<void>((resolve) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 16)))

export const NOTHING_RENDERED = '未渲染出内容：请检查 DSL 是否包含 data/items'

/** Renders a description once, off screen, and takes the asked exports; always cleans up. */
export async function renderInfographicOffscreen(request: OffscreenRender): Promise<OffscreenResult> {
  if (typeof document === 'undefined' || !document.body) throw new Error('当前环境没有 DOM，无法渲染信息图')
  const container = document.createElement('div')
  container.setAttribute('aria-hidden', 'true')
  Object.assign(container.style, {
    position: 'fixed',
    left: '-100000px',
    top: '0',
    width: `${request.width}px`,
    height: `${request.height}px`,
    opacity: '0',
    pointerEvents: 'none',
  })
  document.body.appendChild(container)
  let view: InfographicView | null = null
  try {
    const library = await loadInfographicLibrary()
    view = createInfographicView(library, { container, width: request.width, height: request.height, editable: false })
    await new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => {
        if (container.querySelector('svg')) resolve()
        else reject(new Error(NOTHING_RENDERED))
      }, request.waitMs ?? 2000)
      view!.on('rendered', () => {
        clearTimeout(timer)
        resolve()
      })
      view!.on('error', (payload) => {
        clearTimeout(timer)
        reject(new Error(eventMessages(payload)[0] ?? RENDER_FAILED))
      })
      view!.render(request.dsl)
    })
    await nextFrame()
    const result: OffscreenResult = {}
    if (request.svg) result.svgText = view.svgText()
    if (request.png) result.pngDataUrl = await view.pngDataUrl(request.dpr)
    return result
  } finally {
    try {
      view?.destroy()
    } finally {
      container.remove()
    }
  }
}
