import hljsCommon from 'highlight.js/lib/common'
import type { HLJSApi, LanguageFn } from 'highlight.js'
import { escapeHtml } from './escape'

export type Highlighter = HLJSApi

/** The languages registered at start; the others load from the bundle on first use. */
export const COMMON_LANGUAGES = [
  'bash', 'c', 'cpp', 'csharp', 'css', 'diff', 'go', 'graphql', 'ini', 'java', 'javascript', 'json',
  'kotlin', 'less', 'lua', 'makefile', 'markdown', 'objectivec', 'perl', 'php', 'php-template',
  'plaintext', 'python', 'python-repl', 'r', 'ruby', 'rust', 'scss', 'shell', 'sql', 'swift',
  'typescript', 'vbnet', 'wasm', 'xml', 'yaml',
] as const

/** The page's shared highlighter, with the common languages registered. */
export const defaultHighlighter: Highlighter = hljsCommon

type LanguageModule = { default: LanguageFn }
export type LanguageLoader = (language: string) => Promise<LanguageModule>

// Every language module shipped by the highlighter, bundled as lazy chunks; nothing is fetched
// from outside the application.
const bundledLanguages = import.meta.glob<LanguageModule>([
  '/node_modules/highlight.js/es/languages/*.js',
  '!/node_modules/highlight.js/es/languages/*.js.js',
])

export const bundledLanguageLoader: LanguageLoader = (language) => {
  const load = bundledLanguages[`/node_modules/highlight.js/es/languages/${language}.js`]
  if (!load) return Promise.reject(new Error(`no bundled module for ${language}`))
  return load()
}

let languageLoader: LanguageLoader = bundledLanguageLoader
const loadsInProgress = new Map<string, Promise<boolean>>()

/** Replaces where on-demand languages come from (tests give a loader of their own). */
export function setLanguageLoader(loader: LanguageLoader): void {
  languageLoader = loader
  loadsInProgress.clear()
}

export function hasHighlightLanguage(name: string, highlighter: Highlighter = defaultHighlighter): boolean {
  if (!name) return false
  try {
    return Boolean(highlighter.getLanguage(name))
  } catch (error) {
    console.warn(`[highlight] Failed to read language ${name}; treating it as unavailable:`, error)
    return false
  }
}

export function registerHighlightLanguage(
  name: string,
  definition: LanguageFn,
  highlighter: Highlighter = defaultHighlighter,
): boolean {
  try {
    highlighter.registerLanguage(name, definition)
    return true
  } catch (error) {
    console.warn(`[highlight] Failed to register language ${name}; skipping it:`, error)
    return false
  }
}

/** Loads and registers a language once; concurrent callers share the same load. Resolves to success. */
export function loadAndRegisterLanguage(name: string, highlighter: Highlighter = defaultHighlighter): Promise<boolean> {
  if (hasHighlightLanguage(name, highlighter)) return Promise.resolve(true)
  const running = loadsInProgress.get(name)
  if (running) return running
  const load = (async () => {
    try {
      const module = await languageLoader(name)
      if (typeof module?.default !== 'function') throw new Error('module has no language definition')
      if (!registerHighlightLanguage(name, module.default, highlighter)) throw new Error('registration failed')
      return true
    } catch (error) {
      console.warn(`Failed to load language: ${name}`, error)
      return false
    } finally {
      loadsInProgress.delete(name)
    }
  })()
  loadsInProgress.set(name, load)
  return load
}

/**
 * Makes highlighted HTML survive the preview and WeChat: blanks move inside the spans that follow
 * them, tabs become four spaces, line breaks become <br/> and every blank outside a tag becomes
 * a no-break space.
 */
function formatHighlighted(html: string, breakLines: boolean): string {
  let out = html
    .replace(/(<span[^>]*>[^<]*<\/span>)(\s+)(<span[^>]*>)/g, (_m, first, blanks, second) => first + second + blanks)
    .replace(/(\s+)(<span[^>]*>)/g, (_m, blanks, span) => span + blanks)
    .replace(/\t/g, '    ')
  if (breakLines) out = out.replace(/\r?\n/g, '<br/>')
  return out.replace(/(^|>)([^<]+)/g, (_m, open, text: string) => open + text.replace(/\s/g, '&nbsp;'))
}

function highlightRaw(code: string, language: string, highlighter: Highlighter): string {
  return highlighter.highlight(code, { language, ignoreIllegals: true }).value
}

export function highlightAndFormatCode(
  code: string,
  language: string,
  highlighter: Highlighter = defaultHighlighter,
  showLineNumbers = false,
): string {
  if (!showLineNumbers) return formatHighlighted(highlightRaw(code, language, highlighter), true)

  const lines = code.replace(/\r\n/g, '\n').split('\n')
  const body = lines
    .map((line) => (line === '' ? '&nbsp;' : formatHighlighted(highlightRaw(line, language, highlighter), false)))
    .join('<br/>')
  const numbers = lines
    .map((_line, i) => `<section style="padding:0 10px 0 0;line-height:1.75">${i + 1}</section>`)
    .join('')
  return (
    '<section style="display:flex;align-items:flex-start;overflow-x:hidden;overflow-y:auto;width:100%;max-width:100%;padding:0;box-sizing:border-box">' +
    '<section class="line-numbers" style="text-align:right;padding:8px 0;border-right:1px solid rgba(0,0,0,0.04);user-select:none;background:var(--code-bg,transparent);">' +
    numbers +
    '</section>' +
    '<section class="code-scroll" style="flex:1 1 auto;overflow-x:auto;overflow-y:visible;padding:8px;min-width:0;box-sizing:border-box">' +
    `<div style="white-space:pre;min-width:max-content;line-height:1.75">${body}</div>` +
    '</section></section>'
  )
}

/** Highlights a code element in place (used for blocks whose language arrived late). */
export function highlightCodeBlock(codeElement: Element, language: string, highlighter: Highlighter = defaultHighlighter): void {
  const raw = codeElement.getAttribute('data-raw-code') ?? codeElement.textContent ?? ''
  const showLineNumbers = codeElement.getAttribute('data-show-line-number') === 'true'
  try {
    codeElement.innerHTML = highlightAndFormatCode(raw, language, highlighter, showLineNumbers)
  } catch (error) {
    console.warn(`[highlight] Failed to highlight ${language}; falling back to escaped plaintext:`, error)
    codeElement.innerHTML = escapeHtml(raw)
  }
}

const PENDING_ATTRIBUTES = ['data-language-pending', 'data-raw-code', 'data-show-line-number']

function clearPending(element: Element): void {
  for (const name of PENDING_ATTRIBUTES) element.removeAttribute(name)
}

/** Upgrades code blocks whose language was unknown at render time, loading the language on demand. */
export async function highlightPendingBlocks(
  highlighter: Highlighter = defaultHighlighter,
  root: ParentNode = document,
): Promise<void> {
  const blocks = Array.from(root.querySelectorAll('code[data-language-pending]'))
  await Promise.all(
    blocks.map(async (block) => {
      const language = block.getAttribute('data-language-pending') ?? ''
      if (!language) return
      try {
        const known = hasHighlightLanguage(language, highlighter) || (await loadAndRegisterLanguage(language, highlighter))
        if (known) highlightCodeBlock(block, language, highlighter)
        clearPending(block)
      } catch (error) {
        console.warn('[highlight] Failed to process pending code block; skipping highlight:', error)
        clearPending(block)
      }
    }),
  )
}
