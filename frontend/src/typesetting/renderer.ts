import {
  Lexer,
  Marked,
  Parser,
  type MarkedExtension,
  type Token,
  type TokenizerAndRendererExtension,
  type Tokens,
  type TokensList,
} from 'marked'
import { lexBlocksAnchored } from './anchoredRules'
import { escapeCode, escapeHtml } from './escape'
import { parseFrontMatterAndContent, type FrontMatterSplit } from './frontMatter'
import type { ReadingTime } from './readingTime'
import { defaultHighlighter, type Highlighter } from './highlight'
import { renderCodeBlock, renderMermaidBlock } from './codeBlock'
import { getTypesettingSettings } from './settings'
import { createRenderContext, resetRenderContext, type RenderContext } from './extensions/context'
import { markupExtensions } from './extensions/markup'
import { tocExtension } from './extensions/toc'
import { sliderExtension } from './extensions/slider'
import { alertContainerExtension, renderAlert, splitAlertMarker } from './extensions/alerts'
import { mathExtensions } from './extensions/math'
import { footnoteExtensions } from './extensions/footnotes'
import { plantUmlExtension, renderPlantUml } from './extensions/plantuml'
import { rubyExtension } from './extensions/ruby'
import { createMermaidScheduler } from './extensions/mermaid'

/** The Markdown extensions of an article, in the order marked tries them. */
export function articleExtensions(context: RenderContext): TokenizerAndRendererExtension[] {
  return [
    ...markupExtensions,
    tocExtension(context),
    sliderExtension,
    alertContainerExtension,
    ...mathExtensions,
    ...footnoteExtensions(context),
    plantUmlExtension,
    rubyExtension,
  ]
}

/** How an article is rendered; built from the style settings by the theme store's `renderOptions`. */
export interface RendererOptions {
  citeStatus: boolean
  legend: string
  countStatus: boolean
  isMacCodeBlock: boolean
  isShowLineNumber: boolean
}

/**
 * Options as a render request may name them: the two switches also under the style settings' own
 * names (`isCiteStatus`, `isCountStatus`). The renderer's names win where both are given.
 */
export function withRendererNames(options: object): Partial<RendererOptions> {
  const { isCiteStatus, isCountStatus, ...rest } = options as Partial<RendererOptions> & {
    isCiteStatus?: unknown
    isCountStatus?: unknown
  }
  if (rest.citeStatus === undefined && typeof isCiteStatus === 'boolean') rest.citeStatus = isCiteStatus
  if (rest.countStatus === undefined && typeof isCountStatus === 'boolean') rest.countStatus = isCountStatus
  return rest
}

export interface LinkCitation {
  number: number
  title: string
  href: string
}

export interface ArticleRenderer {
  reset: (options?: Partial<RendererOptions>) => void
  setOptions: (options: Partial<RendererOptions>) => void
  getOpts: () => RendererOptions
  parseFrontMatterAndContent: (text: string) => FrontMatterSplit
  buildReadingTime: (readingTime: ReadingTime) => string
  buildFootnotes: () => string
  buildAddition: () => string
  createContainer: (html: string) => string
  /** Parses and renders Markdown with every renderer and extension of the article. */
  parse: (markdown: string) => string
  /**
   * What `parse` renders, one string per top-level token. `rendered` is told after each one, with
   * the list so far and the number of top-level tokens.
   */
  parseBlocks: (markdown: string, rendered?: (blocks: readonly string[], tokens: number) => void) => string[]
  /** The block tokens `parse` renders, without rendering them. */
  lex: (markdown: string) => TokensList
  citations: () => readonly LinkCitation[]
  /** Takes over the citations of a render done elsewhere (the render worker), for the footnotes. */
  adoptCitations: (list: readonly LinkCitation[]) => void
}

const BLOCK_TAG = /<(?:p|div|ul|ol|pre|figure|table|blockquote|h[1-6])[\s>]/i

/** Wraps the first character of markup-free inline content (blanks before it stay outside). */
function wrapFirstCharacter(html: string, className: string): string {
  if (html.includes('<')) return html
  const match = /^(\s*)(&[#a-zA-Z0-9]+;|[\s\S])/u.exec(html)
  if (!match || !match[2].trim()) return html
  return `${match[1]}<span class="${className}">${match[2]}</span>${html.slice(match[0].length)}`
}

function isWechatArticle(href: string): boolean {
  try {
    const url = new URL(href)
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname === getTypesettingSettings().wechatArticleHost
  } catch {
    return false
  }
}

function cleanUrl(href: string): string | null {
  try {
    return encodeURI(href).replace(/%25/g, '%')
  } catch {
    return null
  }
}

function caption(legend: string, alt: string, title: string | null | undefined): string {
  for (const source of legend.split('-')) {
    if (source === 'alt' && alt) return alt
    if (source === 'title' && title) return title
  }
  return ''
}

/** What a renderer keeps between renders: its options and the citations of the last render. */
interface RendererState {
  opts: RendererOptions
  citations: LinkCitation[]
}

type MarkupRenderers = NonNullable<MarkedExtension['renderer']>

/** The article's markup of inline content: code spans, emphasis, images and links (with citations). */
function inlineMarkup(state: RendererState): MarkupRenderers {
  const { opts } = state
  return {
    codespan({ text }) {
      return `<code class="codespan">${escapeCode(text)}</code>`
    },
    strong({ tokens }) {
      return `<strong class="strong">${this.parser.parseInline(tokens)}</strong>`
    },
    em({ tokens }) {
      return `<em class="em">${this.parser.parseInline(tokens)}</em>`
    },
    image({ href, title, text }) {
      const src = cleanUrl(href)
      if (src === null) return escapeHtml(text)
      const titleAttr = title ? ` title="${escapeHtml(title)}"` : ''
      const figcaption = escapeHtml(caption(opts.legend, text, title))
      return `<figure><img src="${escapeHtml(src)}"${titleAttr} alt="${escapeHtml(text)}"><figcaption class="figcaption">${figcaption}</figcaption></figure>`
    },
    link({ href, title, tokens, text }) {
      const inner = this.parser.parseInline(tokens)
      const url = cleanUrl(href)
      if (url === null) return inner
      const attrs = (t: string) => `href="${escapeHtml(url)}" title="${escapeHtml(t)}"`
      if (isWechatArticle(href)) return `<a ${attrs(title || text)}>${inner}</a>`
      if (href === text) return inner
      if (opts.citeStatus) {
        let entry = state.citations.find((c) => c.href === href)
        if (!entry) {
          entry = { number: state.citations.length + 1, title: title || text, href }
          state.citations.push(entry)
        }
        return `<a ${attrs(title || text)}>${inner}<sup>[${entry.number}]</sup></a>`
      }
      return `<a ${attrs(title || text)}>${inner}</a>`
    },
  }
}

/** The article's markup of blocks: headings, paragraphs, quotes and alerts, lists, tables, rules and code. */
function blockMarkup(state: RendererState, context: RenderContext, highlighter: Highlighter): MarkupRenderers {
  const { opts } = state
  return {
    heading({ tokens, depth }) {
      const inline = this.parser.parseInline(tokens)
      const content = depth === 2 ? `<span class="md-h2-label">${wrapFirstCharacter(inline, 'md-h2-first')}</span>` : inline
      return `<h${depth} class="h${depth}" data-heading="true">${content}</h${depth}>`
    },
    paragraph({ tokens }) {
      const inline = this.parser.parseInline(tokens)
      if (!inline.trim() || /<figure[\s>][\s\S]*<img/i.test(inline)) return inline
      return `<p class="p">${wrapFirstCharacter(inline, 'md-p-first')}</p>`
    },
    blockquote({ tokens }) {
      const first = tokens[0]
      if (first?.type === 'paragraph') {
        const alert = splitAlertMarker((first as Tokens.Paragraph).text)
        if (alert) {
          const rest = tokens.slice(1)
          let content = ''
          if (alert.rest !== null) {
            const paragraph: Tokens.Paragraph = {
              type: 'paragraph',
              raw: alert.rest,
              text: alert.rest,
              tokens: Lexer.lexInline(alert.rest, this.parser.options),
            }
            content += this.parser.parse([paragraph])
          }
          content += this.parser.parse(rest)
          return renderAlert(alert.type, alert.title, content)
        }
      }
      const dots = '<span class="md-blockquote-dot"></span>'.repeat(3)
      return `<blockquote class="blockquote"><span class="md-blockquote-decoration">${dots}</span>${this.parser.parse(tokens)}</blockquote>`
    },
    list(token) {
      const tag = token.ordered ? 'ol' : 'ul'
      const items = token.items.map((item) => this.listitem(item)).join('')
      return `<${tag} class="${tag}">${items}</${tag}>`
    },
    listitem(item) {
      if (item.task) {
        const checked = item.checked ? ' checked=""' : ''
        let label: string
        try {
          label = this.parser.parseInline(item.tokens)
        } catch {
          label = this.parser.parse(item.tokens, false).replace(/^<p class="p">([\s\S]*?)<\/p>/, '$1')
        }
        return (
          `<li class="listitem md-task-item"><input class="md-task-checkbox" type="checkbox" disabled=""${checked}>` +
          `<span class="md-task-label">${label}</span></li>`
        )
      }
      let content: string
      try {
        content = this.parser.parseInline(item.tokens)
      } catch {
        content = this.parser.parse(item.tokens, !!item.loose).replace(/<p class="p">([\s\S]*?)<\/p>/, '$1')
      }
      if (!BLOCK_TAG.test(content)) {
        const bold = /^<strong class="strong">([\s\S]*?)<\/strong>/.exec(content)
        if (bold) {
          const rest = content.slice(bold[0].length)
          content = `<strong class="strong"><span>${bold[1]}</span></strong>` + (rest ? `<span>${rest}</span>` : '')
        }
        content = `<section class="md-li-content">${content}</section>`
      }
      return `<li class="listitem">${content}</li>`
    },
    table(token) {
      const cell = (c: Tokens.TableCell, tag: 'th' | 'td') => {
        const style = c.align ? ` style="text-align: ${c.align};"` : ''
        return `<${tag} class="${tag}"${style}>${this.parser.parseInline(c.tokens)}</${tag}>`
      }
      const head = token.header.map((c) => cell(c, 'th')).join('')
      const rows = token.rows.map((row) => `<tr class="tr">${row.map((c) => cell(c, 'td')).join('')}</tr>`).join('')
      return (
        '<section style="max-width: 100%; overflow: auto"><table class="preview-table">' +
        `<thead>${head}</thead>` +
        (rows ? `<tbody>${rows}</tbody>` : '') +
        '</table></section>'
      )
    },
    hr() {
      return '<hr class="hr">'
    },
    code({ text, lang }) {
      const info = (lang ?? '').trim()
      if (info.startsWith('mermaid')) {
        context.scheduleMermaid()
        return renderMermaidBlock(text)
      }
      if (info === 'plantuml') return renderPlantUml(text)
      return renderCodeBlock(text, info, opts.isShowLineNumber, highlighter)
    },
  }
}

/** The article's extensions, its anchored block lexer and the collection of headings and footnotes. */
function articleHooks(context: RenderContext): MarkedExtension {
  return {
    extensions: articleExtensions(context),
    hooks: {
      preprocess(markdown) {
        resetRenderContext(context)
        return markdown
      },
      provideLexer() {
        return this.block ? lexBlocksAnchored : Lexer.lexInline
      },
    },
    walkTokens(token) {
      if (token.type === 'heading') {
        context.headings.push({ text: token.text, depth: token.depth, index: context.headings.length })
      } else if (token.type === 'footnoteDefinition') {
        context.footnoteCount++
        token.number = context.footnoteCount
        if (!context.footnotes.has(token.id)) context.footnotes.set(token.id, { index: context.footnoteCount })
      }
    },
  }
}

/** What `parse` renders, one string per top-level token (see `ArticleRenderer.parseBlocks`). */
function parseBlocksWith(
  marked: Marked,
  markdown: string,
  rendered?: (blocks: readonly string[], tokens: number) => void,
): string[] {
  // The steps of marked.parse, rendering each top-level token on its own.
  const options = { ...marked.defaults, async: false }
  const hooks = options.hooks!
  hooks.options = options
  hooks.block = true
  const tokens = hooks.processAllTokens(lexBlocksAnchored(hooks.preprocess(markdown) as string, options)) as Token[]
  // One top-level token at a time, in the same order: marked's walk collects the callbacks'
  // results by copying an ever longer array, which grows with the square of a long article.
  if (options.walkTokens) for (const token of tokens) marked.walkTokens([token], options.walkTokens)
  const parser = new Parser(options)
  const blocks: string[] = []
  for (let i = 0; i < tokens.length; i++) {
    // Loose text tokens render as one paragraph with the text tokens after them.
    let end = i + 1
    if (tokens[i]!.type === 'text') while (tokens[end]?.type === 'text') end++
    blocks.push(hooks.postprocess(parser.parse(tokens.slice(i, end))) as string)
    i = end - 1
    rendered?.(blocks, tokens.length)
  }
  return blocks
}

/** The list of the article's link citations under "引用链接"; empty without citations. */
function citationFootnotes(citations: readonly LinkCitation[]): string {
  if (citations.length === 0) return ''
  const lines = citations
    .map((c) => {
      const href = `<i style="word-break: break-all">${escapeHtml(c.href)}</i>`
      const label = c.title === c.href ? `: ${href}` : ` ${escapeHtml(c.title)}: ${href}`
      return `<code style="font-size: 90%; opacity: 0.6;">[${c.number}]</code>${label}<br/>`
    })
    .join('\n')
  return `<h4 class="h4" data-heading="true">引用链接</h4><p class="footnotes">${lines}</p>`
}

export function createRenderer(
  initial: Partial<Pick<RendererOptions, 'isMacCodeBlock' | 'isShowLineNumber'>> = {},
  highlighter: Highlighter = defaultHighlighter,
): ArticleRenderer {
  const state: RendererState = {
    opts: {
      citeStatus: false,
      legend: '',
      countStatus: false,
      isMacCodeBlock: initial.isMacCodeBlock ?? true,
      isShowLineNumber: initial.isShowLineNumber ?? false,
    },
    citations: [],
  }
  const { opts } = state
  const context: RenderContext = createRenderContext(createMermaidScheduler())

  const marked = new Marked({ gfm: true, breaks: true })
  marked.use({ renderer: { ...blockMarkup(state, context, highlighter), ...inlineMarkup(state) } })
  marked.use(articleHooks(context))

  const setOptions = (options: Partial<RendererOptions>) => {
    for (const [key, value] of Object.entries(withRendererNames(options))) {
      if (value !== undefined && key in opts) (opts as unknown as Record<string, unknown>)[key] = value
    }
  }

  return {
    reset(options = {}) {
      state.citations = []
      setOptions(options)
    },
    setOptions,
    getOpts: () => ({ ...opts }),
    parseFrontMatterAndContent,
    buildReadingTime(readingTime) {
      if (!opts.countStatus || !readingTime.words) return ''
      return (
        '<blockquote class="md-blockquote"><p class="md-blockquote-p">' +
        `字数 ${readingTime.words}，阅读大约需 ${Math.ceil(readingTime.minutes)} 分钟</p></blockquote>`
      )
    },
    buildFootnotes: () => citationFootnotes(state.citations),
    buildAddition() {
      return (
        '<style>.preview-wrapper pre::before { position: absolute; top: 0; right: 0; color: #ccc; ' +
        'text-align: center; font-size: 0.8em; padding: 5px 10px 0; line-height: 15px; height: 15px; font-weight: 600; }</style>'
      )
    },
    createContainer(html) {
      return `<section class="container md-container">${html}</section>`
    },
    parse(markdown) {
      return marked.parse(markdown, { async: false }) as string
    },
    parseBlocks: (markdown, rendered) => parseBlocksWith(marked, markdown, rendered),
    lex(markdown) {
      return lexBlocksAnchored(markdown, marked.defaults)
    },
    citations: () => state.citations,
    adoptCitations(list) {
      state.citations = list
        .filter((c) => c && Number.isInteger(c.number) && typeof c.title === 'string' && typeof c.href === 'string')
        .map((c) => ({ number: c.number, title: c.title, href: c.href }))
    },
  }
}
