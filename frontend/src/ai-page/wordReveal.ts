// Streamed replies appear word by word: the rendered text's words are wrapped, and those not
// shown by the previous render are marked to fade in.

const SKIPPED = new Set(['PRE', 'CODE', 'SCRIPT', 'STYLE', 'svg', 'SVG', 'math', 'MATH'])

type Segmenter = { segment(text: string): Iterable<{ segment: string }> }
let segmenter: Segmenter | null | undefined

function words(text: string): string[] {
  if (segmenter === undefined) {
    const Ctor = (Intl as unknown as { Segmenter?: new (locale: string, o: { granularity: 'word' }) => Segmenter }).Segmenter
    segmenter = Ctor ? new Ctor('zh-CN', { granularity: 'word' }) : null
  }
  return segmenter ? Array.from(segmenter.segment(text), (s) => s.segment) : Array.from(text)
}

/** The HTML with each word in a span; words from index `shownBefore` on are marked "is-new". */
export function revealWords(html: string, shownBefore: number): { html: string; count: number } {
  const template = document.createElement('template')
  template.innerHTML = html
  let count = 0
  const walk = (node: Node) => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === Node.ELEMENT_NODE) {
        if (!SKIPPED.has((child as Element).tagName)) walk(child)
        continue
      }
      if (child.nodeType !== Node.TEXT_NODE || !child.textContent?.trim()) continue
      const fragment = document.createDocumentFragment()
      for (const word of words(child.textContent)) {
        if (!word.trim()) {
          fragment.append(word)
          continue
        }
        const span = document.createElement('span')
        span.className = count >= shownBefore ? 'cq-word is-new' : 'cq-word'
        span.textContent = word
        fragment.append(span)
        count++
      }
      child.replaceWith(fragment)
    }
  }
  walk(template.content)
  return { html: template.innerHTML, count }
}
