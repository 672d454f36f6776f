import { parse as parseYaml } from 'yaml'
import { estimateReadingTime, type ReadingTime } from './readingTime'

export interface FrontMatterSplit {
  yamlData: unknown
  markdownContent: string
  readingTime: ReadingTime
}

/**
 * Splits a leading YAML block ("---" or "= yaml =", closed by the same marker or "...") from the
 * article. The block must open the text: a marker further down is ordinary Markdown.
 */
export function parseFrontMatterAndContent(text: string): FrontMatterSplit {
  const firstLine = text.split('\n', 1)[0]
  const marker = firstLine.includes('= yaml =') ? '= yaml =' : firstLine.includes('---') ? '---' : null
  if (marker) {
    const m = escapeRegExp(marker)
    const block = new RegExp(`^\\uFEFF?${m}[ \\t]*\\r?\\n([\\s\\S]*?)^(?:${m}|\\.\\.\\.)[ \\t]*(?:\\r?\\n|$)`, 'm')
    const match = block.exec(text)
    if (match && match.index === 0) {
      try {
        const data = parseYaml(match[1], { schema: 'core' }) ?? {}
        const body = text.slice(match[0].length)
        return { yamlData: data, markdownContent: body, readingTime: estimateReadingTime(body) }
      } catch (error) {
        console.error('Error parsing front-matter:', error)
      }
    }
  }
  return { yamlData: {}, markdownContent: text, readingTime: estimateReadingTime(text) }
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}
