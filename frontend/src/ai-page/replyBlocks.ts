// The parts of a reply that are more than text: code (highlighted, with its language and a copy
// button), formulas (typeset as the article's are) and Mermaid diagrams (drawn once the reply is
// complete). The Markdown renderer leaves marks for them; these are filled in after the reply has
// been sanitised, from the marks' text only, so nothing of the reply's own markup gets through.

import type { TokenizerAndRendererExtension, Tokens } from 'marked'
import { escapeHtml } from '../typesetting/escape'
import { defaultHighlighter } from '../typesetting/highlight'
import { hasMathTypesetter, mathExtensions, renderMath } from '../typesetting/extensions/math'
import { runMermaidIn } from '../typesetting/extensions/mermaid'
import { sanitizeArticleHtml } from '../typesetting/sanitize'

// The languages a reply's code is coloured in; others show as plain code.
const LANGUAGE_ALIASES: Readonly<Record<string, string>> = {
  bash: 'bash', sh: 'bash', shell: 'shell', zsh: 'bash', css: 'css', html: 'xml', xml: 'xml', vue: 'xml',
  javascript: 'javascript', js: 'javascript', json: 'json', markdown: 'markdown', md: 'markdown', python: 'python', py: 'python',
  tsx: 'typescript', typescript: 'typescript', ts: 'typescript', yaml: 'yaml', yml: 'yaml',
}

/** Code and diagrams as marks: their text only, with the language as a data attribute. */
export function codeMark(token: Tokens.Code): string {
  const lang = (token.lang ?? '').trim().split(/\s+/)[0]!.toLowerCase()
  if (lang === 'mermaid') return `<pre data-reply-diagram="mermaid">${escapeHtml(token.text)}</pre>`
  return `<pre data-reply-code="${escapeHtml(lang)}"><code>${escapeHtml(token.text)}</code></pre>`
}

/** The article's formula syntax, kept as marks holding the TeX source. */
export const replyMathExtensions: TokenizerAndRendererExtension[] = mathExtensions.map((extension) => ({
  ...extension,
  renderer: (token: Tokens.Generic) =>
    `<span data-reply-tex="${extension.name === 'mathBlock' ? 'block' : 'inline'}">${escapeHtml(String(token.text ?? ''))}</span>`,
}))

function codeBlock(doc: Document, pre: Element): Element {
  const lang = pre.getAttribute('data-reply-code') ?? ''
  const text = pre.textContent ?? ''
  const language = LANGUAGE_ALIASES[lang]
  const box = doc.createElement('div')
  box.className = 'cq-code'
  const bar = doc.createElement('div')
  bar.className = 'cq-code__bar'
  const name = doc.createElement('span')
  name.className = 'cq-code__lang'
  name.textContent = lang || 'text'
  const copy = doc.createElement('button')
  copy.type = 'button'
  copy.className = 'cq-code__copy'
  copy.setAttribute('data-copy-code', '')
  copy.textContent = '复制'
  bar.append(name, copy)
  const out = doc.createElement('pre')
  const code = doc.createElement('code')
  code.className = 'hljs'
  // The highlighter escapes the text it is given and adds only its own spans.
  if (language && defaultHighlighter.getLanguage(language)) code.innerHTML = defaultHighlighter.highlight(text, { language, ignoreIllegals: true }).value
  else code.textContent = text
  out.append(code)
  box.append(bar, out)
  return box
}

function formula(doc: Document, mark: Element): Node {
  const display = mark.getAttribute('data-reply-tex') === 'block'
  const tex = mark.textContent ?? ''
  if (!hasMathTypesetter()) return doc.createTextNode(display ? `$$${tex}$$` : `$${tex}$`)
  const holder = doc.createElement(display ? 'div' : 'span')
  holder.className = display ? 'cq-formula is-block' : 'cq-formula'
  // Typeset as the article's formulas are, and cleaned as they are; the TeX's own ids, classes
  // and links (\cssId, \class, \href) do not come along: a reply names nothing of the page and
  // links only through its link rule.
  holder.innerHTML = sanitizeArticleHtml(renderMath(tex, display))
  for (const node of Array.from(holder.querySelectorAll('*'))) {
    for (const name of ['id', 'href', 'xlink:href']) node.removeAttribute(name)
    const kept = [...node.classList].filter((c) => c.startsWith('mjx-'))
    if (kept.length) node.setAttribute('class', kept.join(' '))
    else node.removeAttribute('class')
  }
  return holder
}

const delimiter = (mark: Element) => (mark.getAttribute('data-reply-tex') === 'block' ? '$$' : '$')

/**
 * Fills in the marks of a sanitised reply; answers whether it holds formulas or diagrams. A
 * reply still streaming in keeps its code plain and its formulas as TeX: they are highlighted and
 * typeset once, when it is complete, not again with every piece that arrives. (Its marks stay,
 * a formula's showing its TeX between its dollar signs, for `completeReplyBlocks`.)
 */
export function fillReplyBlocks(root: DocumentFragment | Element, complete = true): { formulas: boolean; diagrams: boolean } {
  const doc = root.ownerDocument
  const marks = Array.from(root.querySelectorAll('[data-reply-tex]'))
  if (!complete) {
    for (const mark of marks) mark.textContent = `${delimiter(mark)}${mark.textContent}${delimiter(mark)}`
    return { formulas: marks.length > 0, diagrams: false }
  }
  for (const pre of Array.from(root.querySelectorAll('pre[data-reply-code]'))) pre.replaceWith(codeBlock(doc, pre))
  for (const mark of marks) mark.replaceWith(formula(doc, mark))
  const diagrams = Array.from(root.querySelectorAll('pre[data-reply-diagram]'))
  for (const pre of diagrams) {
    const box = doc.createElement('div')
    box.className = 'cq-reply-diagram mermaid'
    box.textContent = pre.textContent ?? ''
    pre.replaceWith(box)
  }
  return { formulas: marks.length > 0, diagrams: diagrams.length > 0 }
}

/** Fills in, in place, the marks of a reply shown as it streamed (see `fillReplyBlocks`), now that it is complete. */
export function completeReplyBlocks(root: DocumentFragment | Element): { formulas: boolean; diagrams: boolean } {
  for (const mark of Array.from(root.querySelectorAll('[data-reply-tex]'))) {
    const text = mark.textContent ?? ''
    const cut = delimiter(mark).length
    mark.textContent = text.slice(cut, Math.max(cut, text.length - cut))
  }
  return fillReplyBlocks(root, true)
}

const ZOOM_STEP = 1.25
const ZOOM_MIN = 0.5
const ZOOM_MAX = 4

/**
 * Draws the diagrams of a complete reply under `root` in the page's look ("neutral", or "dark" on
 * a dark page) and gives each drawn one its zoom controls. The look goes in as the last init
 * directive of the diagram's text: the last one wins, so a look the model wrote does not.
 */
export async function drawReplyDiagrams(root: Element): Promise<void> {
  const theme = root.ownerDocument.documentElement.classList.contains('dark') ? 'dark' : 'neutral'
  const boxes = Array.from(root.querySelectorAll('.cq-reply-diagram')).filter((box) => !box.hasAttribute('data-diagram-theme'))
  for (const box of boxes) {
    box.setAttribute('data-diagram-theme', theme)
    box.append(`\n%%{init: {"theme": "${theme}"}}%%`)
  }
  await runMermaidIn(boxes)
  for (const box of boxes) if (box.isConnected) addDiagramControls(box)
}

/**
 * Zoom in, zoom out and reset (back to the box's width) at the bottom right of a drawn diagram, and
 * dragging to pan while it is zoomed. Made here, after the reply was sanitised, with their handlers
 * on the buttons themselves: nothing of the reply's own markup can act as one of them.
 */
function addDiagramControls(box: Element): void {
  const svg = box.querySelector<SVGSVGElement>(':scope > svg')
  if (!svg || box.querySelector(':scope > .cq-reply-diagram__controls')) return
  const doc = box.ownerDocument
  let scale = 1
  let x = 0
  let y = 0
  const apply = () => {
    svg.style.transform = `translate(${x}px, ${y}px) scale(${scale})`
    box.classList.toggle('is-zoomed', scale > 1)
  }
  const zoom = (to: number) => {
    scale = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, to))
    // Panning is for a diagram larger than its box; at its width or smaller it sits centred.
    if (scale <= 1) x = y = 0
    apply()
  }
  const controls = doc.createElement('div')
  controls.className = 'cq-reply-diagram__controls'
  const actions: Array<[string, string, () => void]> = [
    ['放大', '+', () => zoom(scale * ZOOM_STEP)],
    ['缩小', '−', () => zoom(scale / ZOOM_STEP)],
    ['重置', '⟲', () => zoom(1)],
  ]
  for (const [title, sign, act] of actions) {
    const button = doc.createElement('button')
    button.type = 'button'
    button.className = 'cq-reply-diagram__control'
    button.title = title
    button.setAttribute('aria-label', title)
    button.textContent = sign
    button.addEventListener('click', act)
    controls.append(button)
  }
  box.append(controls)
  apply()

  box.addEventListener('pointerdown', (event) => {
    const down = event as PointerEvent
    if (scale <= 1 || down.button !== 0 || controls.contains(down.target as Node)) return
    down.preventDefault()
    const from = { clientX: down.clientX, clientY: down.clientY, x, y }
    if (down.pointerId !== undefined) box.setPointerCapture?.(down.pointerId)
    const move = (event: Event) => {
      const m = event as PointerEvent
      x = from.x + m.clientX - from.clientX
      y = from.y + m.clientY - from.clientY
      apply()
    }
    const end = () => {
      box.removeEventListener('pointermove', move)
      box.removeEventListener('pointerup', end)
      box.removeEventListener('pointercancel', end)
    }
    box.addEventListener('pointermove', move)
    box.addEventListener('pointerup', end)
    box.addEventListener('pointercancel', end)
  })
}
