// The notes of a found update come from the update service: rendered from Markdown and cleaned
// before they are shown, so a served script or frame never runs in the page.

import DOMPurify from 'dompurify'
import { marked } from 'marked'

export function updateNotesHtml(notes: string): { html: string; text: string } {
  try {
    const html = marked.parse(notes, { gfm: true, breaks: true, async: false }) as string
    return {
      html: DOMPurify.sanitize(html, { USE_PROFILES: { html: true }, FORBID_TAGS: ['iframe', 'frame', 'frameset', 'object', 'embed', 'style', 'form'] }),
      text: notes,
    }
  } catch {
    return { html: '', text: notes }
  }
}
