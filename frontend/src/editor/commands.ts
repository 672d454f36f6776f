// The commands the features add to the editor's palette, shortcuts and slash words, and the
// handlers that carry out actions. Data only: the start bundle carries this module, so it imports
// nothing but Vue's reactivity. A feature registers its entries from its contribute.ts and its
// handlers when its host mounts; the palette, the shortcuts and the action runner read them here
// beside the editor's own tables.

import { shallowReactive } from 'vue'

export interface PaletteCommand {
  id: string
  label: string
  keywords: string[]
}

/** From the palette these ask the docked agent about the whole article instead of running the action. */
export type ArticleRequestKind = 'creation' | 'title' | 'image'

export interface PaletteEntry extends PaletteCommand {
  /** Place in the palette's list (ascending); absent when the command is not listed. */
  rank?: number
  /** Place in the row of common commands under an empty query; absent when it is not there. */
  commonRank?: number
  articleRequest?: ArticleRequestKind
}

export interface Shortcut {
  id: string
  // A lower-case letter, a digit, or "/".
  key: string
  shift: boolean
  action: string
}

interface Registered {
  palette: readonly PaletteEntry[]
  shortcuts: readonly Shortcut[]
  slashWords: Readonly<Record<string, string>>
}

const registered = shallowReactive<Registered>({ palette: [], shortcuts: [], slashWords: {} })

/** Adds a command to the palette (a second one under the same id replaces the first); returns the unregistration. */
export function registerPaletteCommand(entry: PaletteEntry): () => void {
  registered.palette = [...registered.palette.filter((e) => e.id !== entry.id), entry]
  return () => (registered.palette = registered.palette.filter((e) => e !== entry))
}

/** Binds a key of the page to an action; returns the unregistration. */
export function registerShortcut(shortcut: Shortcut): () => void {
  registered.shortcuts = [...registered.shortcuts.filter((s) => s.id !== shortcut.id), shortcut]
  return () => (registered.shortcuts = registered.shortcuts.filter((s) => s !== shortcut))
}

/** A slash word that maps to a command until the user changes the mapping. */
export function registerSlashWord(word: string, commandId: string): () => void {
  registered.slashWords = { ...registered.slashWords, [word]: commandId }
  return () => {
    if (registered.slashWords[word] !== commandId) return
    const { [word]: _gone, ...rest } = registered.slashWords
    registered.slashWords = rest
  }
}

export const registeredPaletteCommands = (): readonly PaletteEntry[] => registered.palette
export const registeredShortcuts = (): readonly Shortcut[] => registered.shortcuts
export const registeredSlashWords = (): Readonly<Record<string, string>> => registered.slashWords

type Handler = (arg?: string) => unknown
// Reactive, so that entries of dialogs that only some builds carry show up once their owner registers.
const handlers = shallowReactive(new Map<string, Handler>())

/** Lets the part that owns a dialog or panel carry out an action; returns the unregistration. */
export function registerActionHandler(action: string, handler: Handler): () => void {
  handlers.set(action, handler)
  return () => {
    if (handlers.get(action) === handler) handlers.delete(action)
  }
}

export function hasActionHandler(action: string): boolean {
  return handlers.has(action)
}

export function actionHandler(action: string): Handler | undefined {
  return handlers.get(action)
}
