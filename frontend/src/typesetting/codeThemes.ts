/** The highlighter colour themes offered for code blocks, in menu order. */
export const CODE_BLOCK_THEMES = [
  '1c-light', 'a11y-dark', 'a11y-light', 'agate', 'an-old-hope', 'androidstudio', 'arduino-light', 'arta',
  'ascetic', 'atom-one-dark-reasonable', 'atom-one-dark', 'atom-one-light', 'brown-paper', 'codepen-embed',
  'color-brewer', 'dark', 'default', 'devibeans', 'docco', 'far', 'felipec', 'foundation', 'github-dark-dimmed',
  'github-dark', 'github', 'gml', 'googlecode', 'gradient-dark', 'gradient-light', 'grayscale', 'hybrid', 'idea',
  'intellij-light', 'ir-black', 'isbl-editor-dark', 'isbl-editor-light', 'kimbie-dark', 'kimbie-light',
  'lightfair', 'lioshi', 'magula', 'mono-blue', 'monokai-sublime', 'monokai', 'night-owl', 'nnfx-dark',
  'nnfx-light', 'nord', 'obsidian', 'panda-syntax-dark', 'panda-syntax-light', 'paraiso-dark', 'paraiso-light',
  'pojoaque', 'purebasic', 'qtcreator-dark', 'qtcreator-light', 'rainbow', 'routeros', 'school-book',
  'shades-of-purple', 'srcery', 'stackoverflow-dark', 'stackoverflow-light', 'sunburst', 'tokyo-night-dark',
  'tokyo-night-light', 'tomorrow-night-blue', 'tomorrow-night-bright', 'vs', 'vs2015', 'xcode', 'xt256',
] as const

/**
 * The stored value of a code theme is "{base}{name}.min.css". The default base names the style
 * sheets bundled with the application; a user may point it elsewhere.
 */
export const LOCAL_CODE_THEME_BASE = 'hljs-themes/'

const STYLE_DIR = '/node_modules/highlight.js/styles/'
const bundledUrls = import.meta.glob<string>('/node_modules/highlight.js/styles/*.min.css', {
  query: '?url',
  import: 'default',
  eager: true,
})
const bundledTexts = import.meta.glob<string>('/node_modules/highlight.js/styles/*.min.css', {
  query: '?raw',
  import: 'default',
})

export function codeThemeValue(name: string, base: string = LOCAL_CODE_THEME_BASE): string {
  return `${base}${name}.min.css`
}

export const DEFAULT_CODE_THEME = codeThemeValue('github-dark')

/** The name of a stored code theme, or null when it does not follow "{base}{name}.min.css". */
export function codeThemeName(value: string): string | null {
  return /([^/]+)\.min\.css$/.exec(value)?.[1] ?? null
}

function bundledName(value: string): string | null {
  if (value.startsWith(LOCAL_CODE_THEME_BASE)) return codeThemeName(value)
  for (const [path, url] of Object.entries(bundledUrls)) {
    if (url && url === value) return path.slice(STYLE_DIR.length, -'.min.css'.length)
  }
  return null
}

/** The address a `link` element can load for a stored code theme. */
export function codeThemeHref(value: string): string {
  const name = bundledName(value)
  if (name === null) return value
  return bundledUrls[`${STYLE_DIR}${name}.min.css`] ?? value
}

export type StylesheetFetcher = (href: string) => Promise<string>
let remoteFetcher: StylesheetFetcher = async (href) => {
  const response = await fetch(href)
  if (!response.ok) throw new Error(`HTTP ${response.status}`)
  return response.text()
}

/** Replaces how a code theme from another base is read (tests answer from memory). */
export function setStylesheetFetcher(fetcher: StylesheetFetcher): void {
  remoteFetcher = fetcher
}

export type BundledSheetReader = (name: string) => Promise<string> | undefined
let bundledReader: BundledSheetReader = (name) => bundledTexts[`${STYLE_DIR}${name}.min.css`]?.()

/** Replaces how bundled sheets are read (the test runner does not load CSS modules). */
export function setBundledSheetReader(reader: BundledSheetReader): void {
  bundledReader = reader
}

/** The CSS text of a code theme: bundled sheets are read locally, others fetched by address. */
export async function readCodeThemeCss(value: string): Promise<string> {
  const name = bundledName(value)
  const local = name === null ? undefined : bundledReader(name)
  if (local) return local
  return remoteFetcher(value)
}

/** Points the page's `hljs` link at the chosen code theme, creating the link when missing. */
export function linkCodeTheme(value: string): void {
  let link = document.getElementById('hljs') as HTMLLinkElement | null
  if (!link) {
    link = document.createElement('link')
    link.id = 'hljs'
    link.type = 'text/css'
    link.rel = 'stylesheet'
    document.head.appendChild(link)
  }
  link.setAttribute('href', codeThemeHref(value))
  // The stored value stays on the link: the WeChat copy reads the sheet by it.
  link.dataset.codeTheme = value
}
