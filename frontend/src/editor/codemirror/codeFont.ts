// Code in the Markdown editor (inline code, fenced and indented blocks) is set in a monospaced
// font while the prose keeps the writer's editor font.

import { syntaxTree } from '@codemirror/language'
import { RangeSetBuilder, type Extension } from '@codemirror/state'
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view'
import { CODE_FONT, CODE_FONT_VAR } from '../../shell/appearance'

const BLOCKS = new Set(['FencedCode', 'CodeBlock'])
const codeLine = Decoration.line({ class: 'cq-code-line' })
const inlineCode = Decoration.mark({ class: 'cq-code-inline' })

function decorations(view: EditorView): DecorationSet {
  const found: { from: number; to: number; deco: Decoration }[] = []
  for (const { from, to } of [view.viewport]) {
    // Code the parser has not reached yet is marked once it has (see update), as it is highlighted:
    // the editor being created does not wait for the parser.
    syntaxTree(view.state).iterate({
      from,
      to,
      enter(node) {
        if (BLOCKS.has(node.name)) {
          const first = view.state.doc.lineAt(node.from).number
          const last = view.state.doc.lineAt(node.to).number
          for (let n = first; n <= last; n++) {
            const at = view.state.doc.line(n).from
            found.push({ from: at, to: at, deco: codeLine })
          }
          return false
        }
        if (node.name === 'InlineCode') {
          found.push({ from: node.from, to: node.to, deco: inlineCode })
          return false
        }
        return undefined
      },
    })
  }
  found.sort((a, b) => a.from - b.from || (a.deco === codeLine ? -1 : 1))
  const builder = new RangeSetBuilder<Decoration>()
  let lastLine = -1
  for (const { from, to, deco } of found) {
    // Each line is marked once.
    if (deco === codeLine) {
      if (from === lastLine) continue
      lastLine = from
    }
    builder.add(from, to, deco)
  }
  return builder.finish()
}

const codeFontPlugin = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet
    constructor(view: EditorView) {
      this.decorations = decorations(view)
    }
    update(update: ViewUpdate) {
      if (update.docChanged || update.viewportChanged || syntaxTree(update.startState) !== syntaxTree(update.state)) {
        this.decorations = decorations(update.view)
      }
    }
  },
  { decorations: (plugin) => plugin.decorations },
)

export function codeFont(): Extension {
  return [
    codeFontPlugin,
    EditorView.theme({
      // The page's root carries the face without the faces this machine lacks (see App.vue).
      '.cq-code-line, .cq-code-inline': { fontFamily: `var(${CODE_FONT_VAR}, ${CODE_FONT})` },
    }),
  ]
}
