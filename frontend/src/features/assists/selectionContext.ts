// What an AI action on a selection learns about where the selection sits: the document's title,
// the headings above it and a bounded piece of text on each side.

export interface SelectionContext {
  documentTitle: string
  headingPath: string[]
  beforeText: string
  afterText: string
}

export const CONTEXT_CHARS = 1400
const HEADING = /^(#{1,6})\s+(.*)$/

/** The headings above a position: each heading sets the entry of its level and drops deeper ones. */
export function headingPathBefore(before: string): string[] {
  const levels: (string | undefined)[] = []
  for (const line of before.split('\n')) {
    const m = HEADING.exec(line)
    if (!m) continue
    const level = m[1]!.length
    levels.length = level
    levels[level - 1] = m[2]!.replace(/\s+#+\s*$/, '').trim()
  }
  return levels.filter((h): h is string => !!h)
}

function squeeze(text: string): string {
  return text.replace(/(\r?\n){3,}/g, '\n\n').trim()
}

/** The end of the text before a selection, starting at a full line. */
export function tailContext(before: string, limit = CONTEXT_CHARS): string {
  const text = squeeze(before)
  if (text.length <= limit) return text
  const cut = text.slice(-limit)
  if (text[text.length - limit - 1] === '\n') return cut
  const br = cut.indexOf('\n')
  return br < 0 ? cut : cut.slice(br + 1)
}

/** The start of the text after a selection, ending at a full line. */
export function headContext(after: string, limit = CONTEXT_CHARS): string {
  const text = squeeze(after)
  if (text.length <= limit) return text
  const cut = text.slice(0, limit)
  if (text[limit] === '\n') return cut
  const br = cut.lastIndexOf('\n')
  return br < 0 ? cut : cut.slice(0, br)
}

export function documentTitleOf(doc: string, headingPath: string[], filePath: string | null | undefined): string {
  if (headingPath[0]) return headingPath[0]
  const h1 = doc.split('\n').find((line) => line.startsWith('# '))
  if (h1) {
    const title = h1.slice(2).replace(/#+\s*$/, '').trim()
    if (title) return title
  }
  const name = (filePath ?? '').split(/[\\/]/).pop() ?? ''
  const base = name.replace(/\.(md|markdown|txt)$/i, '').trim()
  return base || '未命名文档'
}

export function buildSelectionContext(doc: string, from: number, to: number, filePath?: string | null): SelectionContext {
  const before = doc.slice(0, from)
  const headingPath = headingPathBefore(before)
  return {
    documentTitle: documentTitleOf(doc, headingPath, filePath),
    headingPath,
    beforeText: tailContext(before),
    afterText: headContext(doc.slice(to)),
  }
}
