// The text of an editor document as one string. Joining it is costly for a long document (tens of
// milliseconds at 300,000 characters), and several parts of the page ask for the same document
// (the preview, the unsaved changes, the agent), so the last one joined is kept. A document just
// made from a string is noted with it, and nobody joins it at all.

import type { Text } from '@codemirror/state'

let lastDoc: Text | null = null
let lastText = ''

/** The text of `doc`, joined with "\n" as `doc.toString()` joins it. */
export function docText(doc: Text): string {
  if (doc !== lastDoc) {
    lastText = doc.toString()
    lastDoc = doc
  }
  return lastText
}

/**
 * Notes that `doc` was made from `text`. Only text without "\r" reads back the same: the editor
 * takes "\r\n" and a lone "\r" for line breaks and joins its lines with "\n".
 */
export function noteDocText(doc: Text, text: string): void {
  if (doc.length !== text.length || text.includes('\r')) return
  lastDoc = doc
  lastText = text
}
