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
  const count = revealWordsIn(template.content, shownBefore)
  return { html: template.innerHTML, count }
}

/** Wraps the words of the nodes under `root` in place, as `revealWords` does; answers their number. */
export function revealWordsIn(root: Node, shownBefore: number): number {
  return walkWords(root, shownBefore, true)
}

/** The number of words `revealWordsIn` would wrap under `root`, leaving it unchanged. */
export function countWords(root: Node): number {
  return walkWords(root, 0, false)
}

function walkWords(root: Node, shownBefore: number, wrap: boolean): number {
  const doc = root.ownerDocument ?? document
  let count = 0
  const walk = (node: Node) => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === Node.ELEMENT_NODE) {
        if (!SKIPPED.has((child as Element).tagName)) walk(child)
        continue
      }
      if (child.nodeType !== Node.TEXT_NODE || !child.textContent?.trim()) continue
      const fragment = wrap ? doc.createDocumentFragment() : null
      for (const word of words(child.textContent)) {
        if (!word.trim()) {
          fragment?.append(word)
          continue
        }
        if (fragment) {
          const span = doc.createElement('span')
          span.className = count >= shownBefore ? 'cq-word is-new' : 'cq-word'
          span.textContent = word
          fragment.append(span)
        }
        count++
      }
      if (fragment) child.replaceWith(fragment)
    }
  }
  walk(root)
  return count
}
