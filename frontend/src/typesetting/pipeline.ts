import { createRenderer, type ArticleRenderer } from './renderer'
import type { ReadingTime } from './readingTime'
import { sanitizeArticleHtml } from './sanitize'
export { articleFrame, postProcessHtml, type ArticleFrame } from './articleFrame'
export { numberHeadings, type TitleEntry } from './headings'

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

let pureRenderer: ArticleRenderer | null = null

/** The parser's output for the text as it stands: no front-matter split, no sanitising, no container. */
export function generatePureHTML(markdown: string, renderer?: ArticleRenderer): string {
  if (!renderer) {
    pureRenderer ??= createRenderer()
    pureRenderer.reset({})
  }
  return (renderer ?? pureRenderer!).parse(markdown)
}
