// What surrounds the article body. Free of the page (the render worker builds it too).
import type { ArticleRenderer } from './renderer'
import type { ReadingTime } from './readingTime'

/** What surrounds the article body: container, count block before it, citation list and styles after it. */
export interface ArticleFrame {
  open: string
  head: string
  tail: string
  close: string
}

const BODY_MARK = '\u0000'

export function articleFrame(readingTime: ReadingTime, renderer: ArticleRenderer): ArticleFrame {
  const macSign = renderer.getOpts().isMacCodeBlock ? 'flex' : 'none'
  const tail =
    renderer.buildFootnotes() +
    renderer.buildAddition() +
    `<style>.hljs.code__pre > .mac-sign { display: ${macSign}; }</style>` +
    '<style>h2 strong { color: inherit !important; }</style>'
  const container = renderer.createContainer(BODY_MARK)
  const at = container.indexOf(BODY_MARK)
  return { open: container.slice(0, at), head: renderer.buildReadingTime(readingTime), tail, close: container.slice(at + 1) }
}

/** Count block, citation list, style blocks and the article container. */
export function postProcessHtml(html: string, readingTime: ReadingTime, renderer: ArticleRenderer): string {
  const frame = articleFrame(readingTime, renderer)
  return frame.open + frame.head + html + frame.tail + frame.close
}
