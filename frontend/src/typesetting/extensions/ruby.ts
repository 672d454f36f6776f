import type { TokenizerAndRendererExtension } from 'marked'
import { escapeHtml } from '../escape'

const SEPARATORS = /[・．。-]/

function rubyElement(base: string, ruby: string, format: string): string {
  const b = escapeHtml(base)
  const r = escapeHtml(ruby)
  return `<ruby data-text="${b}" data-ruby="${r}" data-format="${format}">${b}<rp>(</rp><rt>${r}</rt><rp>)</rp></ruby>`
}

/** Splits "[base]{a・b・c}" so that each annotation part covers one base character. */
export function renderRuby(base: string, ruby: string, format: string): string {
  if (!SEPARATORS.test(ruby)) return rubyElement(base, ruby, format)
  const parts = ruby.split(SEPARATORS).filter((p) => p !== '')
  const chars = Array.from(base)
  if (parts.length === 0) return rubyElement(base, ruby, format)
  let html = ''
  if (chars.length >= parts.length) {
    parts.forEach((part, i) => {
      const piece = i === parts.length - 1 ? chars.slice(i).join('') : chars[i]
      html += rubyElement(piece, part, format)
    })
  } else {
    chars.forEach((ch, i) => {
      html += i < parts.length ? rubyElement(ch, parts[i], format) : escapeHtml(ch)
    })
  }
  return html
}

const BASIC = /^\[([^\]\n]+)\]\{([^}\n]+)\}/
const HAT = /^\[([^\]\n]+)\]\^\(([^)\n]+)\)/

export const rubyExtension: TokenizerAndRendererExtension = {
  name: 'ruby',
  level: 'inline',
  start: (src) => src.indexOf('['),
  tokenizer(src) {
    let match = BASIC.exec(src)
    let format = 'basic'
    if (!match) {
      match = HAT.exec(src)
      format = 'basic-hat'
    }
    if (!match) return undefined
    const base = match[1].trim()
    const ruby = match[2].trim()
    if (!base || !ruby) return undefined
    return { type: 'ruby', raw: match[0], base, ruby, format }
  },
  renderer: (token) => renderRuby(token.base, token.ruby, token.format),
}
