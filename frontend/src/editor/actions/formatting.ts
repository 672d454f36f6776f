// Markdown formatting commands as plain functions of the text and its selection, so the menu,
// the palette and the keymap share one behaviour and tests need no editor view.

export interface SelectionRange {
  anchor: number
  head: number
}

export interface TextSelection {
  ranges: SelectionRange[]
  main: number
}

export interface TextState {
  doc: string
  selection: TextSelection
}

export interface TextChange {
  from: number
  to: number
  insert: string
}

/** Changes in the old text's positions (sorted, not overlapping) and the selection in the new text. */
export interface FormatEdit {
  changes: TextChange[]
  selection: TextSelection
}

export type InlineCommand = 'bold' | 'italic' | 'strikethrough' | 'underline' | 'code' | 'math' | 'link'
export type BlockCommand = 'quote' | 'orderedList' | 'unorderedList' | 'codeBlock' | 'mathBlock' | 'rule' | 'table' | 'image'
export type FormatCommand = InlineCommand | BlockCommand | `heading${1 | 2 | 3 | 4 | 5 | 6}`

const INLINE: Record<InlineCommand, { prefix: string; suffix: string; offset: number }> = {
  bold: { prefix: '**', suffix: '**', offset: -2 },
  italic: { prefix: '*', suffix: '*', offset: -1 },
  strikethrough: { prefix: '~~', suffix: '~~', offset: -2 },
  underline: { prefix: '<u>', suffix: '</u>', offset: -4 },
  code: { prefix: '`', suffix: '`', offset: -1 },
  math: { prefix: '$', suffix: '$', offset: -1 },
  link: { prefix: '[', suffix: ']()', offset: -1 },
}

export const TABLE_TEMPLATE = '| 列1 | 列2 |\n| --- | --- |\n| 内容 | 内容 |'
const IMAGE_TEMPLATE = '![图片描述](url)'

const from = (r: SelectionRange) => Math.min(r.anchor, r.head)
const to = (r: SelectionRange) => Math.max(r.anchor, r.head)
const cursor = (pos: number): SelectionRange => ({ anchor: pos, head: pos })
const span = (start: number, end: number): SelectionRange => ({ anchor: start, head: end })
const single = (range: SelectionRange): TextSelection => ({ ranges: [range], main: 0 })

function sortedRanges(selection: TextSelection): SelectionRange[] {
  return [...selection.ranges].sort((a, b) => from(a) - from(b))
}

function mainRange(selection: TextSelection): SelectionRange {
  return selection.ranges[selection.main] ?? selection.ranges[0] ?? cursor(0)
}

/** Applies an edit's changes to the old text. */
export function applyChanges(doc: string, changes: TextChange[]): string {
  let out = ''
  let at = 0
  for (const c of changes) {
    out += doc.slice(at, c.from) + c.insert
    at = c.to
  }
  return out + doc.slice(at)
}

function lineStartAt(doc: string, pos: number): number {
  return doc.lastIndexOf('\n', pos - 1) + 1
}

function lineEndAt(doc: string, pos: number): number {
  const end = doc.indexOf('\n', pos)
  return end < 0 ? doc.length : end
}

interface Line {
  from: number
  to: number
  text: string
}

/** The lines from the one holding `start` to the one holding `end`. */
function linesBetween(doc: string, start: number, end: number): Line[] {
  const lines: Line[] = []
  let pos = lineStartAt(doc, start)
  for (;;) {
    const lineEnd = lineEndAt(doc, pos)
    lines.push({ from: pos, to: lineEnd, text: doc.slice(pos, lineEnd) })
    if (lineEnd >= end || lineEnd >= doc.length) break
    pos = lineEnd + 1
  }
  return lines
}

function runOf(doc: string, at: number, step: 1 | -1, char: string): number {
  let n = 0
  for (let i = step > 0 ? at : at - 1; i >= 0 && i < doc.length && doc[i] === char; i += step) n++
  return n
}

// Whether the markers of the command already surround the selection. Bold and italic share the
// asterisk: of a run of three around the text, two are bold and one is italic.
function markedAround(doc: string, start: number, end: number, prefix: string, suffix: string): boolean {
  if (prefix === '*' || prefix === '**') {
    const run = Math.min(runOf(doc, start, -1, '*'), runOf(doc, end, 1, '*'))
    return prefix === '**' ? run >= 2 : run % 2 === 1
  }
  return doc.slice(start - prefix.length, start) === prefix && doc.slice(end, end + suffix.length) === suffix
}

// Formatting keeps the formatted text selected, so commands compose (bold, then italic) and the
// same command again takes its markers off.
function inline(state: TextState, command: InlineCommand): FormatEdit {
  const { prefix, suffix, offset } = INLINE[command]
  const range = mainRange(state.selection)
  const start = from(range)
  const end = to(range)
  const text = state.doc.slice(start, end)
  if (text.length >= prefix.length + suffix.length && text.startsWith(prefix) && text.endsWith(suffix)) {
    const inner = text.slice(prefix.length, text.length - suffix.length)
    return { changes: [{ from: start, to: end, insert: inner }], selection: single(span(start, start + inner.length)) }
  }
  if (text && markedAround(state.doc, start, end, prefix, suffix)) {
    const open = start - prefix.length
    return {
      changes: [
        { from: open, to: start, insert: '' },
        { from: end, to: end + suffix.length, insert: '' },
      ],
      selection: single(span(open, open + text.length)),
    }
  }
  const insert = prefix + text + suffix
  // A link waits for its address: the cursor goes between the parentheses.
  if (!text || command === 'link') return { changes: [{ from: start, to: end, insert }], selection: single(cursor(start + insert.length + offset)) }
  const inner = start + prefix.length
  return { changes: [{ from: start, to: end, insert }], selection: single(span(inner, inner + text.length)) }
}

function heading(state: TextState, level: number): FormatEdit {
  const starts = new Set<number>()
  const lines: Line[] = []
  for (const range of sortedRanges(state.selection)) {
    for (const line of linesBetween(state.doc, from(range), to(range))) {
      if (starts.has(line.from)) continue
      starts.add(line.from)
      lines.push(line)
    }
  }
  lines.sort((a, b) => a.from - b.from)
  const marks = '#'.repeat(level) + ' '
  // The same level again turns the headings back into paragraphs.
  const isLevel = new RegExp(`^[ \\t]*#{${level}}(?:[ \\t]|$)`)
  const off = lines.every((line) => isLevel.test(line.text))
  const changes = lines.map((line) => {
    const bare = line.text.replace(/^[ \t]*#{1,6}[ \t]*/, '').replace(/^[ \t]+/, '')
    return { from: line.from, to: line.to, insert: off ? bare : marks + bare }
  })
  const first = sortedRanges(state.selection)[0] ?? cursor(0)
  return { changes, selection: single(cursor(lineStartAt(state.doc, from(first)) + (off ? 0 : level + 1))) }
}

interface LineToggle {
  marked: RegExp
  unmark: (text: string) => string
  mark: (text: string, index: number) => string
}

const LINE_TOGGLES: Record<'quote' | 'orderedList' | 'unorderedList', LineToggle> = {
  unorderedList: {
    marked: /^- /,
    unmark: (text) => text.replace(/^([ \t]*)- +/, '$1'),
    mark: (text) => `- ${text}`,
  },
  orderedList: {
    marked: /^\d+\. /,
    unmark: (text) => text.replace(/^([ \t]*)\d+\. +/, '$1'),
    mark: (text, index) => `${index + 1}. ${text}`,
  },
  quote: {
    marked: /^> /,
    unmark: (text) => text.replace(/^([ \t]*)> */, '$1'),
    mark: (text) => `> ${text}`,
  },
}

// Lists and quotes toggle on the lines of the main selection: all marked lines lose the mark,
// otherwise every line gets it. The changed lines stay selected.
function toggleLines(state: TextState, toggle: LineToggle): FormatEdit {
  const range = mainRange(state.selection)
  const lines = linesBetween(state.doc, from(range), to(range))
  const allMarked = lines.every((line) => toggle.marked.test(line.text.trimStart()))
  const changes = lines.map((line, i) => ({
    from: line.from,
    to: line.to,
    insert: allMarked ? toggle.unmark(line.text) : toggle.mark(line.text, i),
  }))
  const start = lines[0]!.from
  const length = changes.reduce((sum, c) => sum + c.insert.length, 0) + lines.length - 1
  return { changes, selection: single(span(start, start + length)) }
}

interface Replacement {
  insert: string
  // Where the new selection lies inside the inserted text.
  select: [number, number]
}

// Replaces every range on its own, keeping each range's new selection in the new text.
function perRange(state: TextState, replace: (text: string) => Replacement): FormatEdit {
  const ranges = state.selection.ranges.map((r, index) => ({ r, index })).sort((a, b) => from(a.r) - from(b.r))
  const changes: TextChange[] = []
  const newRanges: SelectionRange[] = new Array(ranges.length)
  let shift = 0
  for (const { r, index } of ranges) {
    const start = from(r)
    const end = to(r)
    const { insert, select } = replace(state.doc.slice(start, end))
    changes.push({ from: start, to: end, insert })
    const base = start + shift
    newRanges[index] = span(base + select[0], base + select[1])
    shift += insert.length - (end - start)
  }
  return { changes, selection: { ranges: newRanges, main: state.selection.main } }
}

function fenced(fence: string) {
  return (text: string): Replacement => {
    const open = `${fence}\n`
    return { insert: `${open}${text}\n${fence}`, select: [open.length, open.length + text.length] }
  }
}

const BLOCKS: Record<'codeBlock' | 'mathBlock' | 'rule' | 'table' | 'image', (text: string) => Replacement> = {
  codeBlock: fenced('```'),
  mathBlock: fenced('$$'),
  rule: () => {
    const insert = '\n\n---\n\n'
    return { insert, select: [insert.length, insert.length] }
  },
  table: () => {
    const insert = `\n\n${TABLE_TEMPLATE}\n\n`
    const at = insert.indexOf('列1')
    return { insert, select: [at, at + '列1'.length] }
  },
  image: () => {
    const at = IMAGE_TEMPLATE.indexOf('url')
    return { insert: IMAGE_TEMPLATE, select: [at, at + 3] }
  },
}

/** Runs a formatting command; the result is applied by the caller (an editor view or a test). */
export function formatText(state: TextState, command: FormatCommand): FormatEdit {
  if (state.selection.ranges.length === 0) state = { ...state, selection: single(cursor(0)) }
  if (command in INLINE) return inline(state, command as InlineCommand)
  if (command in LINE_TOGGLES) return toggleLines(state, LINE_TOGGLES[command as keyof typeof LINE_TOGGLES])
  if (command in BLOCKS) return perRange(state, BLOCKS[command as keyof typeof BLOCKS])
  const level = /^heading([1-6])$/.exec(command)
  if (level) return heading(state, Number(level[1]))
  throw new Error(`unknown formatting command: ${command}`)
}
