// The article's theme stylesheet: one style element in the page's head, written by the theme
// injector and read by copy, export and the large-file frame through this module only.

const SHEET_ID = 'md-theme'

let sheet: HTMLStyleElement | null = null

export const themeSheet = {
  /** Replaces the stylesheet's text, adding the element on first use. */
  write(css: string): void {
    if (!sheet?.isConnected) {
      sheet = document.createElement('style')
      sheet.id = SHEET_ID
      document.head.appendChild(sheet)
    }
    sheet.textContent = css
  },
  remove(): void {
    sheet?.remove()
    sheet = null
  },
  /** The parsed sheet the page applies; null when none is written. */
  sheet(): CSSStyleSheet | null {
    return sheet?.isConnected ? sheet.sheet : null
  },
  isWritten(): boolean {
    return !!sheet?.isConnected
  },
  /** The current theme CSS, scoped under the article ("#output …"); empty when none is written. */
  text(): string {
    return sheet?.isConnected ? (sheet.textContent ?? '') : ''
  },
}
