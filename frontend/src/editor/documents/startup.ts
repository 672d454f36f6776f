// Start-up work of the documents: the last project folder, and documents the system opens with the application.
// Light on purpose: the entry module reaches it before the editor has loaded, so the stores load on demand.

import { errorMessage, isInShell, listenStartedEarly, takeEarlyDocumentRead } from '../../shell/ipc'
import { markHandedDocumentSettled, showRootView } from '../../shell/rootView'
import { openedDocumentPath } from '../../services/names'

type FileBrowser = ReturnType<typeof import('../stores/fileBrowser').useFileBrowserStore>

let loading: Promise<FileBrowser> | null = null
// One load for every caller, so documents heard meanwhile open in the order heard; a failed
// load is tried again by the next caller.
function fileBrowser(): Promise<FileBrowser> {
  loading ??= import('../stores/fileBrowser')
    .then((m) => m.useFileBrowserStore())
    .catch((error: unknown) => {
      loading = null
      throw error
    })
  return loading
}

/** Reopens the last project folder, then the file last open in this window. */
export async function restoreLastProject(): Promise<void> {
  const { useWorkspaceStore } = await import('../stores/workspace')
  await useWorkspaceStore().restoreLastProject()
  await (await fileBrowser()).restoreLastFile()
}

let installed = false

/**
 * Opens the first Markdown document of every "file-opened" event (inside the shell only). The
 * listener is there before the editor's modules have loaded: the editor view is asked for at
 * once, and each document opens, in the order heard, once the file browser has loaded.
 */
export async function installDocumentListeners(): Promise<void> {
  if (installed || !isInShell()) return
  installed = true
  try {
    await listenStartedEarly<unknown>('file-opened', (event) => {
      const path = openedDocumentPath(event.payload)
      if (path) showRootView('editor')
      // The early bootstrap may have started reading it already.
      const read = path ? takeEarlyDocumentRead(path) : null
      fileBrowser()
        .then((files) => files.handleOpenedDocuments(event.payload, read))
        .catch((error) => console.error('[FileBrowser] file-opened failed:', errorMessage(error)))
        // A document that did not open holds back nothing.
        .finally(markHandedDocumentSettled)
    })
  } catch (error) {
    installed = false
    console.error('[FileBrowser] cannot listen to file-opened:', errorMessage(error))
  }
}
