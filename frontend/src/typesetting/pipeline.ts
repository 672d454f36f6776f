import { createRenderer, type ArticleRenderer } from './renderer'
import type { ReadingTime } from './readingTime'
import { sanitizeArticleHtml } from './sanitize'
import { articleFrame } from './articleFrame'

export { articleFrame, type ArticleFrame } from './articleFrame'

export interface RenderedMarkdown {
  html: string
  readingTime: ReadingTime
}

/** Front matter split, parse, sanitise. */
export function renderMarkdown(source: string, renderer: ArticleRenderer): RenderedMarkdown {
  const { markdownContent, readingTime } = renderer.parseFrontMatterAndContent(source)
  const html = sanitizeArticleHtml(renderer.parse(markdownContent))
  return { html, readingTime }
}

/** Count block, citation list, style blocks and the article container. */
export function postProcessHtml(html: string, readingTime: ReadingTime, renderer: ArticleRenderer): string {
  const frame = articleFrame(readingTime, renderer)
  return frame.open + frame.head + html + frame.tail + frame.close
}

let pureRenderer: ArticleRenderer | null = null

/** The parser's output for the text as it stands: no front-matter split, no sanitising, no container. */
export function generatePureHTML(markdown: string, renderer?: ArticleRenderer): string {
  if (!renderer) {
    pureRenderer ??= createRenderer()
    pureRenderer.reset({})
  }
  return (renderer ?? pureRenderer!).parse(markdown)
}

export interface TitleEntry {
  url: string
  title: string
  level: number
}

/** Numbers the article's headings (id = order from 0) and lists them for the outline. */
export function numberHeadings(html: string): { html: string; titleList: TitleEntry[] } {
  const template = document.createElement('template')
  template.innerHTML = html
  const titleList: TitleEntry[] = []
  template.content.querySelectorAll('[data-heading]').forEach((element, index) => {
    element.id = String(index)
    titleList.push({
      url: `#${index}`,
      title: element.textContent ?? '',
      level: Number(element.tagName.slice(1)) || 0,
    })
  })
  return { html: template.innerHTML, titleList }
}
