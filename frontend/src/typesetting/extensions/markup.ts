import type { TokenizerAndRendererExtension } from 'marked'

function mark(name: string, startChar: string, rule: RegExp, className: string): TokenizerAndRendererExtension {
  return {
    name,
    level: 'inline',
    start: (src) => src.indexOf(startChar),
    tokenizer(src) {
      const match = rule.exec(src)
      if (match) return { type: name, raw: match[0], text: match[1] }
      return undefined
    },
    // The enclosed text is taken as written: no Markdown inside a mark.
    renderer: (token) => `<span class="${className}">${token.text}</span>`,
  }
}

export const markupExtensions: TokenizerAndRendererExtension[] = [
  mark('markupHighlight', '=', /^==((?:[^=\n]|=(?!=))+)==/, 'markup-highlight'),
  mark('markupUnderline', '+', /^\+\+((?:[^+\n]|\+(?!\+))+)\+\+/, 'markup-underline'),
  mark('markupWavyline', '~', /^~([^~\n]+)~(?!~)/, 'markup-wavyline'),
]
