export interface ReadingTime {
  words: number
  /** words / 200 */
  minutes: number
  /** milliseconds */
  time: number
  text: string
}

const WORDS_PER_MINUTE = 200

function isCjk(code: number): boolean {
  return (
    (code >= 0x3040 && code <= 0x309f) ||
    (code >= 0x4e00 && code <= 0x9fff) ||
    (code >= 0xac00 && code <= 0xd7a3)
  )
}

function isBlank(ch: string | undefined): boolean {
  return ch === ' ' || ch === '\n' || ch === '\r' || ch === '\t'
}

const PUNCTUATION = /[\p{P}\p{S}]/u

/**
 * Counts words the way the article's reading time is shown: each CJK character is a word (the
 * punctuation and blanks right after it are skipped), and any other run of characters is a word
 * once it is ended by a blank, by a CJK character, or by the end of the text.
 */
export function estimateReadingTime(text: string): ReadingTime {
  let start = 0
  let end = text.length - 1
  while (start <= end && isBlank(text[start])) start++
  while (end >= start && isBlank(text[end])) end--

  let words = 0
  for (let i = start; i <= end; i++) {
    const code = text.charCodeAt(i)
    if (isCjk(code)) {
      words++
      while (i < end && (isBlank(text[i + 1]) || PUNCTUATION.test(text[i + 1]))) i++
    } else if (!isBlank(text[i])) {
      const next = i + 1
      if (next > end || isBlank(text[next]) || isCjk(text.charCodeAt(next))) words++
    }
  }
  const minutes = words / WORDS_PER_MINUTE
  return {
    words,
    minutes,
    time: Math.round(minutes * 60000),
    text: `${Math.ceil(minutes)} min read`,
  }
}

// An image written into the text as a data: URL (or a local image inlined for the preview) is not
// the writer's text. It starts with a media type; its payload ends at the first blank, bracket or quote.
const DATA_URL = /\bdata:[a-z]+\/[\w.+-]+[^\s()"'<>]*/gi

/** The number of characters the writer wrote: the text without the payload of data: URLs. */
export function countWriterChars(markdown: string): number {
  return markdown.replace(DATA_URL, '').length
}
