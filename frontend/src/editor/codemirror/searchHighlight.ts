// Marks of the find panel's matches in the editor.

import { StateEffect, StateField, type Extension } from '@codemirror/state'
import { Decoration, EditorView, type DecorationSet } from '@codemirror/view'
import type { Match } from './search'

export const setSearchMarks = StateEffect.define<{ matches: Match[]; current: number }>()

const matchMark = Decoration.mark({ class: 'cm-searchMatch' })
const currentMark = Decoration.mark({ class: 'cm-searchMatch cm-searchMatch-selected' })

const searchMarks = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(marks, tr) {
    let next = marks.map(tr.changes)
    for (const effect of tr.effects) {
      if (!effect.is(setSearchMarks)) continue
      const { matches, current } = effect.value
      const length = tr.state.doc.length
      next = Decoration.set(
        matches
          .filter((m) => m.to <= length && m.from < m.to)
          .map((m, i) => (i === current ? currentMark : matchMark).range(m.from, m.to)),
        true,
      )
    }
    return next
  },
  provide: (field) => EditorView.decorations.from(field),
})

export const searchMarksExtension: Extension = [
  searchMarks,
  EditorView.baseTheme({
    '.cm-searchMatch': { backgroundColor: 'rgba(255, 213, 0, 0.35)' },
    '.cm-searchMatch-selected': { backgroundColor: 'rgba(255, 150, 0, 0.6)' },
  }),
]
