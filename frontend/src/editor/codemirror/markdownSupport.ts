// The full Markdown support of the editor, loaded after the editor shows: highlighting of HTML and
// fenced code in their own languages, list continuation on Enter, a pasted link over a selection,
// and the other occurrences of a selected word marked.

import type { Extension } from '@codemirror/state'
import { LanguageDescription } from '@codemirror/language'
import { markdown, markdownLanguage } from '@codemirror/lang-markdown'
import { highlightSelectionMatches } from '@codemirror/search'

// Languages of fenced code, loaded when a block first uses them.
const codeLanguages = [
  LanguageDescription.of({ name: 'JavaScript', alias: ['js', 'jsx', 'ts', 'typescript', 'tsx'], load: async () => (await import('@codemirror/lang-javascript')).javascript({ typescript: true, jsx: true }) }),
  LanguageDescription.of({ name: 'CSS', alias: ['css', 'less', 'scss'], load: async () => (await import('@codemirror/lang-css')).css() }),
  LanguageDescription.of({ name: 'HTML', alias: ['html', 'xml', 'vue', 'svg'], load: async () => (await import('@codemirror/lang-html')).html() }),
]

export function markdownSupport(): Extension {
  return [
    markdown({ base: markdownLanguage, codeLanguages }),
    highlightSelectionMatches({ minSelectionLength: 2, highlightWordAroundCursor: false }),
  ]
}
