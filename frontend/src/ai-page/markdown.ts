// Model output becomes HTML only through this function: Markdown (GFM) rendered by marked,
// then sanitised, then every link checked against the link rule. Links that fail the rule
// become plain text; usable ones carry their address in data-href and open through the shell.
// A reply is content: no form, no control, no style of its own, nothing outside its box (the
// views that show it contain it as well).

import DOMPurify from 'dompurify'
import { Marked, type Token, type TokensList } from 'marked'
import { lexBlocksAnchored } from '../typesetting/anchoredRules'
import { usableHref } from './links'
import { REPLY_FORBID_ATTR, REPLY_FORBID_TAGS } from '../typesetting/inertContent'
import { codeMark, fillReplyBlocks, replyMathExtensions } from './replyBlocks'

const marked = new Marked({ gfm: true, breaks: false, async: false })
marked.use({ extensions: replyMathExtensions, renderer: { code: codeMark } })

/** What a rendered reply holds beyond text, for the view to finish (formulas to load, diagrams to draw). */
export interface RenderedReply {
  html: string
  formulas: boolean
  diagrams: boolean
}

const IMAGE_SRC = /^(https?:\/\/|data:image\/(png|jpe?g|gif|webp);base64,)/i

export function renderMarkdown(text: string): string {
  return renderReply(text).html
}

/** Link definitions a reply's text has made so far, by their label. */
export type ReplyLinks = TokensList['links']

/** The reply's Markdown as tokens (the top-level blocks in order); `links` are definitions made before it. */
export function lexReply(text: string, links?: ReplyLinks): TokensList {
  const tokens = lexBlocksAnchored(text ?? '', marked.defaults, links)
  if (marked.defaults.walkTokens) marked.walkTokens(tokens, marked.defaults.walkTokens)
  return tokens
}

export function renderReply(text: string, { complete = true }: { complete?: boolean } = {}): RenderedReply {
  const { fragment, ...found } = replyFragment(lexReply(text), complete)
  const holder = fragment.ownerDocument.createElement('div')
  holder.appendChild(fragment)
  return { html: holder.innerHTML, ...found }
}

/** Blocks of a reply rendered, sanitised and filled in, as nodes to show. */
export function replyFragment(tokens: Token[], complete: boolean): { fragment: DocumentFragment; formulas: boolean; diagrams: boolean } {
  const raw = marked.parser(tokens)
  const fragment = DOMPurify.sanitize(raw, {
    RETURN_DOM_FRAGMENT: true,
    FORBID_TAGS: REPLY_FORBID_TAGS,
    FORBID_ATTR: REPLY_FORBID_ATTR,
  }) as DocumentFragment
  for (const a of Array.from(fragment.querySelectorAll('a'))) {
    const href = usableHref(a.getAttribute('href'))
    if (!href) {
      a.replaceWith(a.ownerDocument.createTextNode(a.textContent ?? ''))
      continue
    }
    for (const name of a.getAttributeNames()) a.removeAttribute(name)
    a.setAttribute('href', href)
    a.setAttribute('data-href', href)
    a.setAttribute('rel', 'noopener noreferrer')
  }
  for (const img of Array.from(fragment.querySelectorAll('img'))) {
    const src = img.getAttribute('src') ?? ''
    if (!IMAGE_SRC.test(src.trim())) img.replaceWith(img.ownerDocument.createTextNode(img.getAttribute('alt') ?? ''))
    else img.setAttribute('loading', 'lazy')
  }
  return { fragment, ...fillReplyBlocks(fragment, complete) }
}
