// Helpers shared by the tests of this folder.
// @ts-ignore: the runner is Node; the application itself never reads files this way.
import { readFileSync } from 'node:fs'
import { setBundledSheetReader } from './codeThemes'

/** Reads bundled code themes straight from the highlighter package, as the build bundles them. */
export function useBundledSheetsFromDisk(): void {
  setBundledSheetReader((name) =>
    Promise.resolve(
      // The runner starts in the frontend folder.
      readFileSync(`node_modules/highlight.js/styles/${name}.min.css`, 'utf8') as string,
    ),
  )
}

/** Parses HTML into a detached element, to compare DOM facts rather than strings. */
export function parse(html: string): HTMLElement {
  const root = document.createElement('div')
  root.innerHTML = html
  return root
}

/** The element's declarations as a map, e.g. "color" → "#fff". */
export function styles(element: Element | null): Record<string, string> {
  const out: Record<string, string> = {}
  const text = element?.getAttribute('style') ?? ''
  for (const part of text.split(';')) {
    const colon = part.indexOf(':')
    if (colon < 0) continue
    out[part.slice(0, colon).trim()] = part.slice(colon + 1).trim()
  }
  return out
}
