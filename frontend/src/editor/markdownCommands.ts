// Formatting commands of the editor's keymap.

import { EditorSelection, type EditorState, type TransactionSpec } from '@codemirror/state'
import type { EditorView } from '@codemirror/view'

type Command = (view: EditorView) => boolean

/** Wraps every selection in `before`/`after`; an empty selection gets `placeholder` selected inside. */
export function wrapSelection(before: string, after: string, placeholder = ''): Command {
  return (view) => {
    view.dispatch(
      view.state.changeByRange((range) => {
        const text = view.state.sliceDoc(range.from, range.to) || placeholder
        const insert = before + text + after
        const start = range.from + before.length
        return {
          changes: { from: range.from, to: range.to, insert },
          range: EditorSelection.range(start, start + text.length),
        }
      }),
    )
    view.focus()
    return true
  }
}

function lineStarts(state: EditorState): number[] {
  const starts = new Set<number>()
  for (const range of state.selection.ranges) {
    for (let pos = range.from; pos <= range.to; ) {
      const line = state.doc.lineAt(pos)
      starts.add(line.from)
      pos = line.to + 1
    }
  }
  return [...starts].sort((a, b) => a - b)
}

/** Sets the heading level of every selected line (an existing heading mark is replaced). */
export function heading(level: number): Command {
  return (view) => {
    const changes = lineStarts(view.state).map((from) => {
      const line = view.state.doc.lineAt(from)
      const mark = /^#{1,6}\s+/.exec(line.text)?.[0] ?? ''
      return { from, to: from + mark.length, insert: `${'#'.repeat(level)} ` }
    })
    view.dispatch({ changes })
    return true
  }
}

/** Prefixes every selected line; `numbered` counts 1., 2., … */
export function prefixLines(prefix: string, numbered = false): Command {
  return (view) => {
    const changes = lineStarts(view.state).map((from, i) => ({ from, insert: numbered ? `${i + 1}. ` : prefix }))
    view.dispatch({ changes })
    return true
  }
}

/** Inserts a block on its own lines at the main cursor. */
export function insertBlock(block: string, cursorOffset = block.length): Command {
  return (view) => {
    const { from, to } = view.state.selection.main
    const line = view.state.doc.lineAt(from)
    const lead = from === line.from ? '' : '\n'
    const spec: TransactionSpec = {
      changes: { from, to, insert: lead + block },
      selection: { anchor: from + lead.length + cursorOffset },
    }
    view.dispatch(spec)
    return true
  }
}

/** Tab: two blanks in place of every selection. */
export const insertTwoSpaces: Command = (view) => {
  view.dispatch(view.state.replaceSelection('  '))
  return true
}

export const bold = wrapSelection('**', '**')
export const italic = wrapSelection('*', '*')
export const strikethrough = wrapSelection('~~', '~~')
export const inlineCode = wrapSelection('`', '`')
export const underline = wrapSelection('<u>', '</u>')
export const inlineMath = wrapSelection('$', '$')
export const link = wrapSelection('[', '](https://)', '链接')
export const image = wrapSelection('![', '](https://)', '图片')
export const codeBlock = insertBlock('```\n\n```\n', 4)
export const mathBlock = insertBlock('$$\n\n$$\n', 3)
export const horizontalRule = insertBlock('\n---\n\n')
export const table = insertBlock('| 标题 | 标题 |\n| --- | --- |\n| 内容 | 内容 |\n')
