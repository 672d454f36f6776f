// Model output shown in the editor's panels: Markdown rendered, then sanitised; links stay text,
// since nothing in these panels opens addresses.

import DOMPurify from 'dompurify'
import { Marked } from 'marked'
import { REPLY_FORBID_ATTR, REPLY_FORBID_TAGS } from '../../typesetting/inertContent'

const marked = new Marked({ gfm: true, breaks: false, async: false })

export function answerHtml(markdown: string): string {
  const raw = marked.parse(markdown ?? '') as string
  const fragment = DOMPurify.sanitize(raw, {
    RETURN_DOM_FRAGMENT: true,
    FORBID_TAGS: [...REPLY_FORBID_TAGS, 'img'],
    FORBID_ATTR: REPLY_FORBID_ATTR,
  }) as DocumentFragment
  for (const a of Array.from(fragment.querySelectorAll('a'))) a.replaceWith(a.ownerDocument.createTextNode(a.textContent ?? ''))
  const holder = document.createElement('div')
  holder.appendChild(fragment)
  return holder.innerHTML
}
