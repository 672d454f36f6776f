// The document open in the editor as one record: which file it is, which version of its text the
// editor holds, which version was last saved and what the disk held at the last read or write.
// Every change of that state goes through here, so no two flags can drift apart.

import { reactive, readonly } from 'vue'
import { samePath } from '../../services/names'

export interface OpenDocumentState {
  /** Counts the documents shown: each one shown gets a new id. */
  id: number
  /** The file, or null for an untitled document. */
  path: string | null
  /** The version of the text the editor holds (as last noted). */
  version: number
  savedVersion: number
  /** The text of the saved version. */
  savedText: string
  /**
   * The file's text as last read or written. The core's file answers carry no time or size, so
   * the text itself tells whether another program changed the file since.
   */
  diskStamp: string | null
  /** Another program's newer text was found on disk and the writer has not decided yet. */
  diskConflict: boolean
}

/** What a save writes: which document, to which path, which version of its text. */
export interface SaveTicket {
  readonly document: number
  readonly path: string
  readonly version: number
  readonly text: string
  /** A save-as: the document takes the path once written. */
  readonly adoptsPath: boolean
}

export type OpenDocument = ReturnType<typeof createOpenDocument>

export function createOpenDocument() {
  const state = reactive<OpenDocumentState>({
    id: 0,
    path: null,
    version: 0,
    savedVersion: 0,
    savedText: '',
    diskStamp: null,
    diskConflict: false,
  })
  // Version ids only grow; the text of the current version, null when only known to have changed.
  let lastVersion = 0
  let currentText: string | null = ''

  const isDirty = () => state.version !== state.savedVersion

  /** Another document (or a new read of this one) is shown: nothing of it is unsaved. */
  function show(path: string | null, text: string): void {
    state.id++
    state.path = path
    state.version = state.savedVersion = ++lastVersion
    state.savedText = currentText = text
    state.diskStamp = path === null ? null : text
    state.diskConflict = false
  }

  /** The editor's text now; the saved text again counts as the saved version. */
  function noteText(text: string): void {
    if (text === state.savedText) state.version = state.savedVersion
    else if (text !== currentText) state.version = ++lastVersion
    currentText = text
  }

  /** The text changed and was not read (a very large document is not compared on every edit). */
  function markChanged(): void {
    state.version = ++lastVersion
    currentText = null
  }

  /** The editor's text is taken as saved without a write (untitled text let go on purpose). */
  function markSaved(text: string): void {
    state.version = state.savedVersion = ++lastVersion
    state.savedText = currentText = text
  }

  /** Starts a save of `text` to `path`; `adoptsPath` for a save-as. */
  function beginSave(text: string, path: string, adoptsPath = false): SaveTicket {
    noteText(text)
    return { document: state.id, path, version: state.version, text, adoptsPath }
  }

  /**
   * A save's write finished. It marks its version saved only when the same document is still open
   * at the path written (or takes the path, for a save-as); true when it did.
   */
  function finishSave(ticket: SaveTicket): boolean {
    if (ticket.document !== state.id) return false
    if (!ticket.adoptsPath && !samePath(ticket.path, state.path)) return false
    if (ticket.adoptsPath) state.path = ticket.path
    // The write that finished last is what the file holds, even an older version.
    state.savedVersion = ticket.version
    state.savedText = ticket.text
    state.diskStamp = ticket.text
    state.diskConflict = false
    return true
  }

  /** Whether `onDisk`, read from `path`, is another program's change of the open file. */
  function diskDiffers(path: string, onDisk: string): boolean {
    return samePath(path, state.path) && state.diskStamp !== null && onDisk !== state.diskStamp
  }

  function holdConflict(): void {
    state.diskConflict = true
  }

  /** The open file moved (renamed, or a folder holding it moved). */
  function movePath(path: string | null): void {
    state.path = path
  }

  /** Whether an untitled document holds text the writer has not saved anywhere. */
  function untitledHasText(text: string): boolean {
    noteText(text)
    return state.path === null && isDirty() && text.trim() !== ''
  }

  return {
    state: readonly(state),
    isDirty,
    show,
    noteText,
    markChanged,
    markSaved,
    beginSave,
    finishSave,
    diskDiffers,
    holdConflict,
    movePath,
    untitledHasText,
  }
}
