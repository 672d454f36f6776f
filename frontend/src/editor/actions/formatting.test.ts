import { describe, expect, it } from 'vitest'
import { applyChanges, formatText, type FormatCommand, type TextState } from './formatting'

// Notation: «…» is a selection, | a cursor; several may appear (the first is the main one).
function parse(marked: string): TextState {
  const ranges = []
  let doc = ''
  let open = -1
  for (const ch of marked) {
    if (ch === '«') open = doc.length
    else if (ch === '»') ranges.push({ anchor: open, head: doc.length })
    else if (ch === '|') ranges.push({ anchor: doc.length, head: doc.length })
    else doc += ch
  }
  return { doc, selection: { ranges, main: 0 } }
}

function show(doc: string, ranges: { anchor: number; head: number }[]): string {
  const marks: [number, string][] = []
  for (const r of ranges) {
    const a = Math.min(r.anchor, r.head)
    const b = Math.max(r.anchor, r.head)
    if (a === b) marks.push([a, '|'])
    else marks.push([a, '«'], [b, '»'])
  }
  marks.sort((x, y) => y[0] - x[0])
  let out = doc
  for (const [pos, m] of marks) out = out.slice(0, pos) + m + out.slice(pos)
  return out
}

function run(before: string, command: FormatCommand): string {
  const state = parse(before)
  const edit = formatText(state, command)
  return show(applyChanges(state.doc, edit.changes), edit.selection.ranges)
}

describe('formatText', () => {
  it('bold then italic on a selection gives bold italic text, still selected', () => {
    let state = parse('放«风筝»了')
    for (const command of ['bold', 'italic'] as const) {
      const edit = formatText(state, command)
      state = { doc: applyChanges(state.doc, edit.changes), selection: edit.selection }
    }
    expect(show(state.doc, state.selection.ranges)).toBe('放***«风筝»***了')
  })

  it.each<[FormatCommand, string, string]>([
    ['bold', 'a «word» b', 'a **«word»** b'],
    ['bold', 'a «**word**» b', 'a «word» b'],
    ['bold', 'x|y', 'x**|**y'],
    ['bold', '«*»', '**«*»**'],
    ['italic', '«word»', '*«word»*'],
    ['italic', '«*word*»', '«word»'],
    ['strikethrough', '«gone»', '~~«gone»~~'],
    ['underline', '«u»', '<u>«u»</u>'],
    ['underline', '«<u>u</u>»', '«u»'],
    ['code', '«x»', '`«x»`'],
    ['math', '«E=mc^2»', '$«E=mc^2»$'],
    ['link', '«site»', '[site](|)'],
    ['link', '|', '[](|)'],
    // Only the main selection is wrapped.
    ['bold', '«a» «b»', '**«a»** b'],
    // The selection stays on the text, so commands compose and toggle off again.
    ['italic', 'a **«风筝»** b', 'a ***«风筝»*** b'],
    ['bold', '*«风筝»*', '***«风筝»***'],
    ['italic', '***«风筝»***', '**«风筝»**'],
    ['bold', '***«风筝»***', '*«风筝»*'],
    ['bold', 'a **«风筝»** b', 'a «风筝» b'],
    ['italic', '*«风筝»*', '«风筝»'],
    ['strikethrough', '~~«x»~~', '«x»'],
    ['code', 'a `«x»` b', 'a «x» b'],
  ])('%s: %s', (command, before, after) => {
    expect(run(before, command)).toBe(after)
  })

  it.each<[FormatCommand, string, string]>([
    ['heading2', '### Ti|tle', '## |Title'],
    // The same level again makes paragraphs of them.
    ['heading2', '## Ti|tle', '|Title'],
    ['heading2', '«## a\n## b»', '|a\nb'],
    ['heading2', '«## a\nb»', '## |a\n## b'],
    ['heading2', '#|', '## |'],
    ['heading1', 'plain|', '# |plain'],
    ['heading3', '  indented|', '### |indented'],
    ['heading6', '#######x|', '###### |#x'],
    ['heading2', '«a\nb\nc»', '## |a\n## b\n## c'],
    ['heading4', 'x\n«a» y\n|b', 'x\n#### |a y\n#### b'],
    ['heading1', '|', '# |'],
  ])('%s: %j', (command, before, after) => {
    expect(run(before, command)).toBe(after)
  })

  it.each<[FormatCommand, string, string]>([
    ['orderedList', '«a\nb»', '«1. a\n2. b»'],
    ['orderedList', '«1. a\n2. b»', '«a\nb»'],
    ['orderedList', '«1. a\nb»', '«1. 1. a\n2. b»'],
    ['unorderedList', 'x\n«a\nb»\ny', 'x\n«- a\n- b»\ny'],
    ['unorderedList', '«- a\n  -   b»', '«a\n  b»'],
    ['unorderedList', 'a|', '«- a»'],
    ['quote', '«a\nb»', '«> a\n> b»'],
    ['quote', '«> a\n>  b»', '«a\nb»'],
    ['quote', '«> a\nb»', '«> > a\n> b»'],
  ])('%s: %j', (command, before, after) => {
    expect(run(before, command)).toBe(after)
  })

  it.each<[FormatCommand, string, string]>([
    ['codeBlock', 'x «let a» y', 'x ```\n«let a»\n``` y'],
    ['codeBlock', '|', '```\n|\n```'],
    ['mathBlock', '«a+b»', '$$\n«a+b»\n$$'],
    ['mathBlock', '| and |', '$$\n|\n$$ and $$\n|\n$$'],
    ['rule', 'a|b', 'a\n\n---\n\n|b'],
    ['rule', '«gone»', '\n\n---\n\n|'],
    ['table', 'a|', 'a\n\n| «列1» | 列2 |\n| --- | --- |\n| 内容 | 内容 |\n\n'],
    ['image', 'see «old» here', 'see ![图片描述](«url») here'],
    ['image', '| |', '![图片描述](«url») ![图片描述](«url»)'],
  ])('%s: %j', (command, before, after) => {
    expect(run(before, command)).toBe(after)
  })

  it('keeps the main range index and reversed selections', () => {
    const state: TextState = { doc: 'ab', selection: { ranges: [{ anchor: 2, head: 2 }, { anchor: 0, head: 0 }], main: 0 } }
    const edit = formatText(state, 'image')
    const doc = applyChanges(state.doc, edit.changes)
    const main = edit.selection.ranges[edit.selection.main]!
    expect(doc.slice(main.anchor, main.head)).toBe('url')
    expect(main.anchor).toBeGreaterThan(doc.indexOf('b'))
  })
})
