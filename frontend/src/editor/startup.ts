// Start-up work of the documents: the last project folder, and documents the system opens with the application.

import { errorMessage, isInShell, listen } from '../shell/ipc'
import { useFileBrowserStore } from './stores/fileBrowser'
import { useWorkspaceStore } from './stores/workspace'

/** Reopens the last project folder, then the file last open in this window. */
export async function restoreLastProject(): Promise<void> {
  await useWorkspaceStore().restoreLastProject()
  await useFileBrowserStore().restoreLastFile()
}

let installed = false

/** Opens the first Markdown document of every "file-opened" event (inside the shell only). */
export async function installDocumentListeners(): Promise<void> {
  if (installed || !isInShell()) return
  installed = true
  const files = useFileBrowserStore()
  try {
    await listen<unknown>('file-opened', (event) => {
      files.handleOpenedDocuments(event.payload).catch((error) => console.error('[FileBrowser] file-opened failed:', errorMessage(error)))
    })
  } catch (error) {
    installed = false
    console.error('[FileBrowser] cannot listen to file-opened:', errorMessage(error))
  }
}
