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

/** The one authority on the open document's state; its state is reactive, for the views. */
export class OpenDocument {
  private readonly record = reactive<OpenDocumentState>({
    id: 0,
    path: null,
    version: 0,
    savedVersion: 0,
    savedText: '',
    diskStamp: null,
    diskConflict: false,
  })
  readonly state: Readonly<OpenDocumentState> = readonly(this.record)
  // Version ids only grow; the text of the current version, null when only known to have changed.
  private lastVersion = 0
  private currentText: string | null = ''

  isDirty(): boolean {
    return this.record.version !== this.record.savedVersion
  }

  /** Another document (or a new read of this one) is shown: nothing of it is unsaved. */
  show(path: string | null, text: string): void {
    const r = this.record
    r.id++
    r.path = path
    r.version = r.savedVersion = ++this.lastVersion
    r.savedText = this.currentText = text
    r.diskStamp = path === null ? null : text
    r.diskConflict = false
  }

  /** The editor's text now; the saved text again counts as the saved version. */
  noteText(text: string): void {
    if (text === this.record.savedText) this.record.version = this.record.savedVersion
    else if (text !== this.currentText) this.record.version = ++this.lastVersion
    this.currentText = text
  }

  /** The text changed and was not read (a very large document is not compared on every edit). */
  markChanged(): void {
    this.record.version = ++this.lastVersion
    this.currentText = null
  }

  /** The editor's text is taken as saved without a write (untitled text let go on purpose). */
  markSaved(text: string): void {
    this.record.version = this.record.savedVersion = ++this.lastVersion
    this.record.savedText = this.currentText = text
  }

  /** Starts a save of `text` to `path`; `adoptsPath` for a save-as. */
  beginSave(text: string, path: string, adoptsPath = false): SaveTicket {
    this.noteText(text)
    return { document: this.record.id, path, version: this.record.version, text, adoptsPath }
  }

  /**
   * A save's write finished. It marks its version saved only when the same document is still open
   * at the path written (or takes the path, for a save-as); true when it did.
   */
  finishSave(ticket: SaveTicket): boolean {
    const r = this.record
    if (ticket.document !== r.id) return false
    if (!ticket.adoptsPath && !samePath(ticket.path, r.path)) return false
    if (ticket.adoptsPath) r.path = ticket.path
    // The write that finished last is what the file holds, even an older version.
    r.savedVersion = ticket.version
    r.savedText = ticket.text
    r.diskStamp = ticket.text
    r.diskConflict = false
    return true
  }

  /** Whether `onDisk`, read from `path`, is another program's change of the open file. */
  diskDiffers(path: string, onDisk: string): boolean {
    return samePath(path, this.record.path) && this.record.diskStamp !== null && onDisk !== this.record.diskStamp
  }

  holdConflict(): void {
    this.record.diskConflict = true
  }

  /** The open file moved (renamed, or a folder holding it moved). */
  movePath(path: string | null): void {
    this.record.path = path
  }

  /** Whether an untitled document holds text the writer has not saved anywhere. */
  untitledHasText(text: string): boolean {
    this.noteText(text)
    return this.record.path === null && this.isDirty() && text.trim() !== ''
  }
}
