import type { TokenizerAndRendererExtension } from 'marked'
import { escapeHtml } from '../escape'
import type { RenderContext } from './context'
import { startWithinParagraph } from './blockStart'

const UL_CLASSES = 'pl-4 border-l ml-2'

export function tocExtension(context: RenderContext): TokenizerAndRendererExtension {
  return {
    name: 'toc',
    level: 'block',
    start: startWithinParagraph(/^[ \t]*\[TOC\]/m),
    tokenizer(src) {
      const match = /^[ \t]*\[TOC\][ \t]*(?:\n+|$)/.exec(src)
      if (!match) return undefined
      return { type: 'toc', raw: match[0] }
    },
    renderer() {
      if (context.headings.length === 0) return ''
      let level = 1
      let html = `<nav class="markdown-toc"><ul class="toc-ul toc-level-1 ${UL_CLASSES}">`
      for (const heading of context.headings) {
        while (level < heading.depth) {
          level++
          html += `<ul class="toc-ul toc-level-${level} ${UL_CLASSES}">`
        }
        while (level > heading.depth) {
          level--
          html += '</ul>'
        }
        html +=
          `<li class="toc-li toc-level-${heading.depth} mb-1">` +
          `<a class="text-gray-700 hover:text-blue-600 underline transition-colors" href="#${heading.index}">${escapeHtml(heading.text)}</a></li>`
      }
      html += '</ul>'.repeat(level)
      return html + '</nav>'
    },
  }
}
