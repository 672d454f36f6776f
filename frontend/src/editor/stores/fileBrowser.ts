import { defineStore } from 'pinia'
import { computed, watch } from 'vue'
import { errorMessage, isInShell, listen } from '../../shell/ipc'
import { createDocumentSession } from '../documents/documentSession'
import { createFileOperations } from '../documents/fileOperations'
import { DISK_CHANGED_EVENT } from '../documents/fileEvents'
import { createFolderListing } from '../documents/folderListing'
import { useWorkspaceStore } from './workspace'

export {
  CLOSE_UNSAVED_QUESTION,
  CLOSE_UNTITLED_QUESTION,
  DISK_CHANGED_TITLE,
  DISK_RELOADED_TEXT,
  LARGE_FILE_CHARS,
  LAST_FILE_KEY,
  LEAVE_UNTITLED_TEXT,
  LEAVE_UNTITLED_TITLE,
  type AutoSaveReason,
} from '../documents/documentSession'
export { DISK_CHANGED_EVENT, FILE_SAVED_EVENT, TREE_REFRESH_EVENT } from '../documents/fileEvents'
export { LAYOUT_HISTORY_DIR } from '../documents/fileOperations'

/** The open folder's listing, the open document and every operation on documents and folders. */
export const useFileBrowserStore = defineStore('fileBrowser', () => {
  const workspace = useWorkspaceStore()
  const listing = createFolderListing(workspace)
  const session = createDocumentSession(listing)
  const operations = createFileOperations(listing, session)

  // The core reports every change it makes inside the project; the listing and the open file follow.
  if (isInShell()) {
    listen(DISK_CHANGED_EVENT, () => {
      listing.resyncFromDisk('workspace-event')
      session.followDiskVersion()
    }).catch((error) =>
      console.warn('[FileBrowser] cannot listen for disk changes:', errorMessage(error)),
    )
  }

  // Immediate: the project may have been opened at start, before this store existed.
  watch(
    () => workspace.projectRoot,
    () => void listing.refreshFiles(),
    { immediate: true },
  )

  return {
    files: listing.files,
    currentFilePath: session.currentFilePath,
    lastAutoSaveFailed: session.lastAutoSaveFailed,
    currentDirectory: computed(() => workspace.projectRoot),
    setCurrentDirectory: listing.setCurrentDirectory,
    selectDirectory: listing.selectDirectory,
    refreshFiles: listing.refreshFiles,
    listDirectory: listing.listDirectory,
    openFileFromList: session.openFileByPath,
    openFileByPath: session.openFileByPath,
    openFileWithDialog: session.openFileWithDialog,
    createFileAtDirectory: operations.createFileAtDirectory,
    createFileInCurrentDirectory: operations.createFileInCurrentDirectory,
    createFolderAtDirectory: operations.createFolderAtDirectory,
    renameEntry: operations.renameEntry,
    deleteEntry: operations.deleteEntry,
    deleteFile: (path: string) => operations.deleteEntry(path),
    revealInFileSystem: operations.revealInFileSystem,
    moveEntryToDirectory: operations.moveEntryToDirectory,
    saveMarkdownToLayoutHistoryDirectory: operations.saveMarkdownToLayoutHistoryDirectory,
    createQuickNewFileInContentManager: operations.createQuickNewFileInContentManager,
    newFile: session.newFile,
    saveFile: session.saveFile,
    saveFileAs: session.saveFileAs,
    autoSaveIfNeeded: session.autoSaveIfNeeded,
    followDiskVersion: session.followDiskVersion,
    resyncFromDisk: listing.resyncFromDisk,
    openTextAsNewDocument: session.openTextAsNewDocument,
    readyToClose: session.readyToClose,
    cancelResync: listing.cancelResync,
    handleOpenedDocuments: session.handleOpenedDocuments,
    startEmptyDocument: session.startEmptyDocument,
    restoreLastFile: session.restoreLastFile,
  }
})
