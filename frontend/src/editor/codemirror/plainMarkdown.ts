// The Markdown syntax the editor shows first: the same parse and highlighting as the full Markdown
// support (markdownSupport.ts), without what that support brings along (the HTML, CSS and
// JavaScript languages for embedded code, list continuation, pasting links), so the first view
// does not wait for them. The full support replaces it as soon as it has loaded.

import { Language, defineLanguageFacet, indentNodeProp } from '@codemirror/language'
import { Emoji, GFM, Subscript, Superscript, parser } from '@lezer/markdown'

const syntax = parser.configure([GFM, Subscript, Superscript, Emoji, { props: [indentNodeProp.add({ Document: () => null })] }])

export const plainMarkdown = new Language(
  defineLanguageFacet({ commentTokens: { block: { open: '<!--', close: '-->' } } }),
  syntax,
  [],
  'markdown',
)
