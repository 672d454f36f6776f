import type { TokenizerAndRendererExtension } from 'marked'
import { escapeHtml } from '../escape'
import type { RenderContext } from './context'
import { startWithinParagraph } from './blockStart'

const DEFINITION = /^\[\^([^\]\n]+)\]:[ \t]*([^\n]*)(?:\n+|$)/
const REFERENCE = /^\[\^([^\]\n]+)\]/

export function footnoteExtensions(context: RenderContext): TokenizerAndRendererExtension[] {
  const definition: TokenizerAndRendererExtension = {
    name: 'footnoteDefinition',
    level: 'block',
    start: startWithinParagraph(/^\[\^[^\]\n]+\]:/m),
    tokenizer(src) {
      const match = DEFINITION.exec(src)
      if (!match) return undefined
      return { type: 'footnoteDefinition', raw: match[0], id: match[1], text: match[2] }
    },
    renderer(token) {
      const entry = context.footnotes.get(token.id)
      context.footnotesRendered++
      const first = context.footnotesRendered === 1
      const last = context.footnotesRendered === context.footnoteCount
      const id = escapeHtml(token.id)
      // A repeated id keeps its line but not the anchor, which belongs to the first definition.
      const owner = entry?.index === token.number
      const number = token.number as number
      const anchor = owner ? ` id="fnDef-${id}"` : ''
      const line =
        `<code>${number}.</code> <span>${escapeHtml(token.text)}</span> ` +
        `<a${anchor} href="#fnRef-${id}" style="color: var(--md-primary-color);">↩︎</a><br>`
      return (first ? '<p style="font-size: 80%;margin: 0.5em 8px;word-break:break-all;">' : '') + line + (last ? '</p>' : '')
    },
  }
  const reference: TokenizerAndRendererExtension = {
    name: 'footnoteReference',
    level: 'inline',
    start: (src) => src.indexOf('[^'),
    tokenizer(src) {
      const match = REFERENCE.exec(src)
      if (!match) return undefined
      return { type: 'footnoteReference', raw: match[0], id: match[1] }
    },
    renderer(token) {
      const entry = context.footnotes.get(token.id)
      if (!entry) return escapeHtml(token.raw)
      const id = escapeHtml(token.id)
      return `<sup style="color: var(--md-primary-color);"><a href="#fnDef-${id}" id="fnRef-${id}">[${entry.index}]</a></sup>`
    },
  }
  return [definition, reference]
}
