// Marked asks every block extension where it could start each time it reads a paragraph. Searching
// all the remaining text there makes long documents quadratic; a paragraph never reaches past the
// next blank line, so looking up to it gives the same answer.
const BLANK_LINE = /\n[ \t]*\n/

export function startWithinParagraph(pattern: RegExp): (src: string) => number | undefined {
  return (src) => {
    const end = src.search(BLANK_LINE)
    return (end < 0 ? src : src.slice(0, end + 1)).match(pattern)?.index
  }
}
