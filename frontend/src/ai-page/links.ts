// Links in the conversation open in the system browser, and only these kinds: web, mail and
// telephone. Anything else (javascript:, data:, file:, relative paths) stays plain text.

/** The address to open, or null when the link must render as text. */
export function usableHref(raw: string | null | undefined): string | null {
  const href = String(raw ?? '').trim()
  if (!href) return null
  if (/^https?:\/\/[^\s]/i.test(href) || /^mailto:[^\s]/i.test(href) || /^tel:[^\s]/i.test(href)) return href
  if (/^\/\/[^\s/]/.test(href)) return `https:${href}`
  if (/^www\.[^\s]/i.test(href)) return `https://${href}`
  return null
}

export type TextPart = { text: string; href?: string }

const MD_LINK = /\[([^\]\n]*)\]\(([^)\s]+)\)/
// An address ends at white space, brackets, quotes and full-width (Chinese) text or punctuation.
const BARE = /(?:https?:\/\/|\/\/|www\.|mailto:|tel:)[^\s<>()[\]"'“”‘’\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]+/i
const TRAILING = /[),.;:!?，。；：！？]+$/

/** A user's text cut into plain parts and links (Markdown links and bare addresses). */
export function linkifyText(text: string): TextPart[] {
  const parts: TextPart[] = []
  const pushText = (t: string) => {
    if (!t) return
    const last = parts[parts.length - 1]
    if (last && !last.href) last.text += t
    else parts.push({ text: t })
  }
  let rest = text
  while (rest) {
    const md = MD_LINK.exec(rest)
    const bare = BARE.exec(rest)
    const bareAt = bare && (bare.index === 0 || /[\s(（【「]/.test(rest[bare.index - 1]!) || !/[A-Za-z0-9/]/.test(rest[bare.index - 1]!)) ? bare : null
    const useMd = md && (!bareAt || md.index <= bareAt.index)
    if (useMd && md) {
      const href = usableHref(md[2])
      pushText(rest.slice(0, md.index))
      if (href) parts.push({ text: md[1] || md[2]!, href })
      else pushText(md[0])
      rest = rest.slice(md.index + md[0].length)
    } else if (bareAt) {
      let token = bareAt[0]
      const tail = TRAILING.exec(token)?.[0] ?? ''
      token = token.slice(0, token.length - tail.length)
      const href = usableHref(token)
      pushText(rest.slice(0, bareAt.index))
      if (href && token.length > 0) parts.push({ text: token, href })
      else pushText(token)
      pushText(tail)
      rest = rest.slice(bareAt.index + bareAt[0].length)
    } else {
      pushText(rest)
      rest = ''
    }
  }
  return parts
}
