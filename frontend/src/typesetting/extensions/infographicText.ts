// The infographic text the product writes and reads: "infographic <template>", a `data` section
// with `items`, and an optional `theme` block with a `palette`, indented two blanks per level.
// Model answers come wrapped in fences or prose and with stray colons; these helpers bring them
// into the form the renderer reads, and read or set the template, theme and palette in it.

export interface InfographicSelections {
  template: string
  theme: string
  palette: string
}

const FENCED = /```[^\n]*\n([\s\S]*?)```/

// Blank lines around the text go, but not the first line's indentation: the common indentation
// of all lines is removed later, and trimming the first line alone would skew it.
const trimLines = (text: string): string => text.replace(/^(?:[ \t]*\r?\n)+/, '').replace(/\s+$/, '')

/** The description inside an answer: a fenced block's body, else from the "infographic" line on. */
export function extractInfographic(text: string): string {
  const source = trimLines(text.replace(/\r\n?/g, '\n'))
  if (!source) return ''
  const fenced = FENCED.exec(source)
  if (fenced) return trimLines(fenced[1] ?? '')
  const lines = source.split('\n')
  const start = lines.findIndex((line) => line.trim().startsWith('infographic'))
  return trimLines(start >= 0 ? lines.slice(start).join('\n') : source)
}

const expandIndent = (line: string): string => line.replace(/^[ \t]+/, (lead) => lead.replace(/\t/g, '  '))
const indentOf = (line: string): number => /^ */.exec(line)![0].length

/**
 * Trailing blanks and the common indentation go; a template name on the line after a bare
 * "infographic" joins it; "items:" above a deeper list loses its colon; empty lines go.
 */
export function cleanInfographicLayout(text: string): string {
  let lines = text.split('\n').map((line) => expandIndent(line.replace(/\s+$/, '')))
  const filled = lines.filter((line) => line.trim() !== '')
  const common = filled.length ? Math.min(...filled.map(indentOf)) : 0
  lines = lines.map((line) => line.slice(Math.min(common, indentOf(line))))
  const nextFilled = (from: number): number => {
    for (let i = from; i < lines.length; i++) if (lines[i]!.trim() !== '') return i
    return -1
  }
  const first = nextFilled(0)
  if (first >= 0 && lines[first]!.trim() === 'infographic') {
    const next = nextFilled(first + 1)
    const candidate = next >= 0 ? lines[next]!.trim() : ''
    if (next >= 0 && !candidate.includes('=') && !candidate.includes(':') && !candidate.startsWith('-')) {
      lines[first] = `infographic ${candidate}`
      lines.splice(next, 1)
    }
  }
  lines = lines.map((line, i) => {
    const key = /^(\s*)([A-Za-z_][\w-]*):$/.exec(line)
    if (!key) return line
    const next = nextFilled(i + 1)
    if (next < 0) return line
    const below = lines[next]!
    return indentOf(below) > indentOf(line) && below.trim().startsWith('-') ? `${key[1]}${key[2]}` : line
  })
  return lines.filter((line) => line.trim() !== '').join('\n')
}

/** What is rendered and exported: the extracted description in clean layout. */
export function normalizeInfographicText(text: string): string {
  return cleanInfographicLayout(extractInfographic(text))
}

const isTemplateLine = (line: string) => /^\s*infographic(?:\s|$)/.test(line)
const isThemeLine = (line: string) => /^\s*theme(?:\s|$)/.test(line)

/** Index of the theme line and the end (exclusive) of its block of deeper or blank lines. */
function themeBlock(lines: string[]): { at: number; end: number } | null {
  const at = lines.findIndex(isThemeLine)
  if (at < 0) return null
  const depth = indentOf(lines[at]!)
  let end = at + 1
  while (end < lines.length && (lines[end]!.trim() === '' || indentOf(lines[end]!) > depth)) end++
  return { at, end }
}

/** The template, theme and palette the text names ("default" where it names none). */
export function readInfographicSelections(text: string): InfographicSelections {
  const lines = text.split('\n').map(expandIndent)
  const head = lines.find((line) => line.trim() !== '')?.trim() ?? ''
  const template = /^infographic[ \t]+(.*)$/.exec(head)?.[1]?.trim() ?? ''
  const block = themeBlock(lines)
  if (!block) return { template, theme: 'default', palette: 'default' }
  const themeRest = lines[block.at]!.trim().slice('theme'.length).trim()
  const theme = themeRest === '' ? 'default' : /^(?!#)[\w-]+$/.test(themeRest) ? themeRest : ''
  const paletteLine = lines.slice(block.at + 1, block.end).find((line) => /^\s*palette\s/.test(line))
  const palette = paletteLine ? paletteLine.trim().slice('palette'.length).trim() : 'default'
  return { template, theme, palette: palette || 'default' }
}

/** Puts the template on the first "infographic" line, or in front as a new first line. */
export function withTemplate(text: string, template: string): string {
  const name = template.trim()
  if (!name) return text
  const lines = text.split('\n')
  const at = lines.findIndex(isTemplateLine)
  if (at >= 0) lines[at] = `infographic ${name}`
  else lines.unshift(`infographic ${name}`)
  return lines.join('\n')
}

const unset = (value: string | undefined) => value === undefined || value.trim() === '' || value.trim() === 'default'

/**
 * Writes the theme and palette into the text. Both unset or "default" removes the theme block;
 * an undefined value keeps what the text has, "default" for the palette removes its line.
 */
export function withThemeAndPalette(text: string, theme: string | undefined, palette: string | undefined): string {
  const lines = text.split('\n')
  const block = themeBlock(lines.map(expandIndent))
  if (unset(theme) && unset(palette)) {
    if (block) lines.splice(block.at, block.end - block.at)
    return lines.join('\n')
  }
  const themeName = theme?.trim() || 'default'
  const paletteValue = palette?.trim()
  if (!block) {
    // A trailing empty line would otherwise split the new block from the text it belongs to.
    while (lines.length && lines[lines.length - 1]!.trim() === '') lines.pop()
    lines.push(`theme ${themeName}`)
    if (paletteValue && paletteValue !== 'default') lines.push(`  palette ${paletteValue}`)
    return lines.join('\n')
  }
  const lead = /^\s*/.exec(expandIndent(lines[block.at]!))![0]
  if (theme !== undefined) lines[block.at] = `${lead}theme ${themeName}`
  if (palette === undefined) return lines.join('\n')
  const paletteAt = lines.findIndex((line, i) => i > block.at && i < block.end && /^\s*palette(?:\s|$)/.test(line))
  if (unset(palette)) {
    if (paletteAt >= 0) lines.splice(paletteAt, 1)
    return lines.join('\n')
  }
  const paletteLine = `${lead}  palette ${paletteValue}`
  if (paletteAt >= 0) lines[paletteAt] = paletteLine
  else {
    // At the end of the block, before any blank lines that close it.
    let end = block.end
    while (end > block.at + 1 && lines[end - 1]!.trim() === '') end--
    lines.splice(end, 0, paletteLine)
  }
  return lines.join('\n')
}

/** The dialog's choice applied: template, then the theme block. */
export function applyInfographicSelections(text: string, selections: InfographicSelections): string {
  return withThemeAndPalette(withTemplate(text, selections.template), selections.theme, selections.palette)
}

/**
 * A description handed to the agent tools made ready to render: extracted, with the given
 * template, theme and palette written in, and cleaned. Theme and palette change the text only when
 * one of them is given.
 */
export function prepareInfographicDsl(
  text: string,
  options: { template?: string; theme?: string; palette?: string } = {},
): string {
  let dsl = extractInfographic(text)
  if (!dsl) return ''
  dsl = withTemplate(dsl, options.template ?? '')
  const theme = options.theme?.trim() || undefined
  const palette = options.palette?.trim() || undefined
  if (theme !== undefined || palette !== undefined) dsl = withThemeAndPalette(dsl, theme, palette)
  return cleanInfographicLayout(dsl)
}
