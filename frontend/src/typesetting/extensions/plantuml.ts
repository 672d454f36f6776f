import type { TokenizerAndRendererExtension } from 'marked'
import { deflateSync, strToU8 } from 'fflate'
import DOMPurify from 'dompurify'
import { getTypesettingSettings } from '../settings'
import { escapeHtml } from '../escape'
import { startWithinParagraph } from './blockStart'
import { isPageWorkDeferred } from './deferred'

const ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_'
const CONTAINER_STYLE = 'text-align: center; margin: 16px 8px; overflow-x: auto'

function encode6bit(bytes: Uint8Array): string {
  let out = ''
  for (let i = 0; i < bytes.length; i += 3) {
    const b1 = bytes[i]
    const b2 = i + 1 < bytes.length ? bytes[i + 1] : 0
    const b3 = i + 2 < bytes.length ? bytes[i + 2] : 0
    out += ALPHABET[b1 >> 2]
    out += ALPHABET[((b1 & 0x3) << 4) | (b2 >> 4)]
    out += ALPHABET[((b2 & 0xf) << 2) | (b3 >> 6)]
    out += ALPHABET[b3 & 0x3f]
  }
  return out
}

function base64UrlNoPad(bytes: Uint8Array): string {
  let binary = ''
  for (const b of bytes) binary += String.fromCharCode(b)
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

/** PlantUML's text encoding of a diagram: raw DEFLATE, then its own 6-bit alphabet. */
export function encodePlantUml(source: string): string {
  const utf8 = strToU8(source)
  let bytes: Uint8Array
  try {
    bytes = deflateSync(utf8, { level: 9 })
  } catch (error) {
    console.error('Deflate compression failed:', error)
    bytes = Uint8Array.from(source, (ch) => ch.charCodeAt(0) & 0xff)
  }
  try {
    return encode6bit(bytes)
  } catch (error) {
    console.error('PlantUML encoding failed, using fallback:', error)
    return '~1' + base64UrlNoPad(utf8)
  }
}

export function wrapPlantUml(source: string): string {
  const code = source.trim()
  if (code.includes('@start') && code.includes('@end')) return code
  return `@startuml\n${code}\n@enduml`
}

export type SvgFetcher = (url: string) => Promise<Response>
let svgFetcher: SvgFetcher = (url) => fetch(url)

/** Replaces how diagram images are fetched (tests answer from memory). */
export function setPlantUmlFetcher(fetcher: SvgFetcher): void {
  svgFetcher = fetcher
}

function placeholderId(): string {
  let id = ''
  while (id.length < 9) id += Math.floor(Math.random() * 36).toString(36)
  return `plantuml-placeholder-${id}`
}

function replacePlaceholder(id: string, inner: string): void {
  if (typeof document === 'undefined') return
  const target = document.querySelector(`[data-placeholder="${id}"]`)
  if (target) fillPlaceholder(target, inner)
}

function fillPlaceholder(target: Element, inner: string): void {
  const replacement = target.ownerDocument.createElement('div')
  replacement.className = 'plantuml-diagram'
  replacement.setAttribute('style', CONTAINER_STYLE)
  replacement.innerHTML = inner
  target.replaceWith(replacement)
}

function stripSvgSize(svg: string): string {
  return svg.replace(/<svg\b[^>]*>/i, (tag) =>
    tag
      .replace(/\s(?:width|height)="[^"]*"/gi, '')
      .replace(/style="([^"]*)"/i, (_m, style: string) => {
        const kept = style
          .split(';')
          .filter((d) => !/^\s*(?:width|height)\s*:/i.test(d))
          .join(';')
        return `style="${kept}"`
      }),
  )
}

async function loadDiagram(url: string, fill: (inner: string) => void): Promise<void> {
  try {
    const response = await svgFetcher(url)
    if (!response.ok) throw new Error(`HTTP ${response.status}`)
    const svg = DOMPurify.sanitize(stripSvgSize(await response.text()), {
      USE_PROFILES: { svg: true, svgFilters: true },
    })
    fill(svg)
  } catch (error) {
    console.error(`Failed to fetch SVG content from ${url}:`, error)
    fill('<div style="color: #666; font-style: italic;">PlantUML图表加载失败</div>')
  }
}

/** Loads the diagrams of a render made away from the page, found under the given elements. */
export function loadPlantUmlIn(roots: readonly Element[]): void {
  for (const root of roots) {
    const found = root.matches('[data-plantuml-src]') ? [root] : Array.from(root.querySelectorAll('[data-plantuml-src]'))
    for (const target of found) {
      const url = target.getAttribute('data-plantuml-src') ?? ''
      void loadDiagram(url, (inner) => fillPlaceholder(target, inner))
    }
  }
}

export function renderPlantUml(source: string): string {
  const url = `${getTypesettingSettings().plantUmlServer}/svg/${encodePlantUml(wrapPlantUml(source))}`
  // Away from the page the block must render the same each time (unchanged blocks stay shown);
  // the page loads it by its address (loadPlantUmlIn).
  if (isPageWorkDeferred()) {
    return (
      `<div class="plantuml-diagram" style="${CONTAINER_STYLE}" data-plantuml-src="${escapeHtml(url)}">` +
      '<div style="color: #666; font-style: italic;">正在加载PlantUML图表...</div></div>'
    )
  }
  const id = placeholderId()
  // Only a page has a placeholder to fill; the render worker leaves it as it is.
  if (typeof document !== 'undefined') queueMicrotask(() => void loadDiagram(url, (inner) => replacePlaceholder(id, inner)))
  return (
    `<div class="plantuml-diagram" style="${CONTAINER_STYLE}" data-placeholder="${id}">` +
    '<div style="color: #666; font-style: italic;">正在加载PlantUML图表...</div></div>'
  )
}

export const plantUmlExtension: TokenizerAndRendererExtension = {
  name: 'plantuml',
  level: 'block',
  start: startWithinParagraph(/^```plantuml/m),
  tokenizer(src) {
    const match = /^```plantuml[ \t]*\n([\s\S]*?)\n```[ \t]*(?:\n+|$)/.exec(src)
    if (!match) return undefined
    return { type: 'plantuml', raw: match[0], text: match[1].trim() }
  },
  renderer: (token) => renderPlantUml(token.text),
}
