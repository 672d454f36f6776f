/** The benchmark article: one table of contents, then the fixture's body repeated to 20,000 characters. */
export function benchmarkText(article: string, target = 20000): string {
  const body = article.replace(/^---[\s\S]*?\n---\n/, '').replace('[TOC]', '')
  let text = '[TOC]\n\n'
  while (text.length < target) text += body + '\n\n'
  return text.slice(0, target)
}
