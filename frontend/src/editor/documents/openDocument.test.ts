import { describe, expect, it } from 'vitest'
import { OpenDocument, type SaveTicket } from './openDocument'

type Step =
  | ['open', string | null, string]
  | ['type', string]
  | ['changed']
  | ['letGo', string]
  | ['saveStarts', string]
  | ['saveAsStarts', string, string]
  | ['saveEnds', string]
  | ['rename', string]
  | ['holdConflict']

interface Outcome {
  dirty?: boolean
  path?: string | null
  savedText?: string
  /** What each finished save answered, in order. */
  marked?: boolean[]
  /** [path, text read from it, whether that is another program's change]. */
  diskDiffers?: [string, string, boolean][]
  untitledHasText?: [string, boolean][]
  diskConflict?: boolean
}

function run(steps: Step[]) {
  const doc = new OpenDocument()
  const saves = new Map<string, SaveTicket>()
  const marked: boolean[] = []
  let text = ''
  for (const step of steps) {
    switch (step[0]) {
      case 'open':
        text = step[2]
        doc.show(step[1], text)
        break
      case 'type':
        text = step[1]
        doc.noteText(text)
        break
      case 'changed':
        doc.markChanged()
        break
      case 'letGo':
        doc.markSaved(step[1])
        break
      case 'saveStarts':
        saves.set(step[1], doc.beginSave(text, doc.state.path!))
        break
      case 'saveAsStarts':
        saves.set(step[1], doc.beginSave(text, step[2], true))
        break
      case 'saveEnds':
        marked.push(doc.finishSave(saves.get(step[1])!))
        break
      case 'rename':
        doc.movePath(step[1])
        break
      case 'holdConflict':
        doc.holdConflict()
        break
    }
  }
  return { doc, marked }
}

describe('the open document', () => {
  it.each<[string, Step[], Outcome]>([
    [
      'a save that finishes after a switch marks nothing of the new document',
      [['open', '/p/a.md', 'A'], ['type', 'A typed'], ['saveStarts', 's'], ['open', '/p/b.md', 'B'], ['type', 'B typed'], ['saveEnds', 's']],
      { marked: [false], path: '/p/b.md', dirty: true, savedText: 'B' },
    ],
    [
      'an auto-save during a switch leaves the new document and its disk stamp alone',
      [['open', '/p/a.md', 'A'], ['type', 'A typed'], ['saveStarts', 's'], ['open', '/p/b.md', 'B'], ['saveEnds', 's']],
      { marked: [false], dirty: false, diskDiffers: [['/p/b.md', 'B', false], ['/p/b.md', 'A typed', true]] },
    ],
    [
      'a save of version N while the text is at N+2 leaves it dirty',
      [['open', '/p/a.md', 'A'], ['type', 'A1'], ['saveStarts', 's'], ['type', 'A12'], ['type', 'A123'], ['saveEnds', 's']],
      { marked: [true], dirty: true, savedText: 'A1' },
    ],
    [
      'an older save finishing after a newer one: the file holds the older text, so the document is unsaved',
      [['open', '/p/a.md', 'A'], ['type', 'A1'], ['saveStarts', 'old'], ['type', 'A12'], ['saveStarts', 'new'], ['saveEnds', 'new'], ['saveEnds', 'old']],
      { marked: [true, true], dirty: true, savedText: 'A1', diskDiffers: [['/p/a.md', 'A1', false]] },
    ],
    [
      'a save that finishes after the file was renamed marks nothing: its text went to the old name',
      [['open', '/p/a.md', 'A'], ['type', 'A1'], ['saveStarts', 's'], ['rename', '/p/c.md'], ['saveEnds', 's']],
      { marked: [false], path: '/p/c.md', dirty: true },
    ],
    [
      'the disk changed by another program, then a save: the question, until the editor text is written',
      [['open', '/p/a.md', 'mine'], ['type', 'mine edited'], ['holdConflict']],
      { dirty: true, diskConflict: true, diskDiffers: [['/p/a.md', 'theirs', true], ['/p/a.md', 'mine', false], ['/p/other.md', 'theirs', false]] },
    ],
    [
      'a finished save settles a known conflict: the file now holds the editor text',
      [['open', '/p/a.md', 'mine'], ['type', 'mine edited'], ['holdConflict'], ['saveStarts', 's'], ['saveEnds', 's']],
      { dirty: false, diskConflict: false, diskDiffers: [['/p/a.md', 'mine edited', false], ['/p/a.md', 'mine', true]] },
    ],
    [
      'untitled text, then a file is opened: the question; blank text or text let go asks nothing',
      [['open', null, ''], ['type', '刚写的一行']],
      { dirty: true, untitledHasText: [['刚写的一行', true], ['  \n', false], ['again', true]] },
    ],
    [
      'untitled text let go on purpose is not asked about again',
      [['open', null, ''], ['type', 'draft'], ['letGo', 'draft']],
      { dirty: false, untitledHasText: [['draft', false]] },
    ],
    [
      'an open file with edits is never the untitled question',
      [['open', '/p/a.md', 'A'], ['type', 'A typed']],
      { untitledHasText: [['A typed', false]] },
    ],
    [
      'a save-as makes the untitled text a saved file',
      [['open', null, ''], ['type', 'draft'], ['saveAsStarts', 's', '/p/draft.md'], ['saveEnds', 's']],
      { marked: [true], path: '/p/draft.md', dirty: false, diskDiffers: [['/p/draft.md', 'draft', false]] },
    ],
    [
      'typing back to the saved text leaves nothing unsaved',
      [['open', '/p/a.md', 'A'], ['type', 'AB'], ['type', 'A']],
      { dirty: false },
    ],
    [
      'a change not read yet is unsaved until its text is noted',
      [['open', '/p/a.md', 'A'], ['changed']],
      { dirty: true },
    ],
    [
      'reopening the same file starts it anew: an earlier save of it marks nothing',
      [['open', '/p/a.md', 'A'], ['type', 'A1'], ['saveStarts', 's'], ['open', '/p/a.md', 'from disk'], ['saveEnds', 's']],
      { marked: [false], savedText: 'from disk', diskDiffers: [['/p/a.md', 'from disk', false]] },
    ],
  ])('%s', (_, steps, outcome) => {
    const { doc, marked } = run(steps)
    if (outcome.marked) expect(marked).toEqual(outcome.marked)
    if (outcome.dirty !== undefined) expect(doc.isDirty()).toBe(outcome.dirty)
    if (outcome.path !== undefined) expect(doc.state.path).toBe(outcome.path)
    if (outcome.savedText !== undefined) expect(doc.state.savedText).toBe(outcome.savedText)
    if (outcome.diskConflict !== undefined) expect(doc.state.diskConflict).toBe(outcome.diskConflict)
    for (const [path, text, differs] of outcome.diskDiffers ?? []) expect([path, text, doc.diskDiffers(path, text)]).toEqual([path, text, differs])
    for (const [text, has] of outcome.untitledHasText ?? []) expect([text, doc.untitledHasText(text)]).toEqual([text, has])
  })
})
