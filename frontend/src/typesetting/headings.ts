// The article's outline: numbering its headings. Free of the parser, so the page reads the outline
// of a render without loading it.

export interface TitleEntry {
  url: string
  title: string
  level: number
}

export function sameTitle(a: TitleEntry, b: TitleEntry): boolean {
  return a.url === b.url && a.title === b.title && a.level === b.level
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
