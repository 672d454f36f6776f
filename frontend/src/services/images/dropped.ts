// What a paste or a drop carries, read without the upload's code: the editor decides at once
// whether the event is an upload and loads the upload only then.

// Folder drops: the browser's file-system entries, reduced to what is read here.
export interface DroppedEntry {
  name: string
  isFile: boolean
  isDirectory: boolean
}
export interface DroppedFileEntry extends DroppedEntry {
  file(success: (file: File) => void, failure?: (error: unknown) => void): void
}
export interface DroppedFolderEntry extends DroppedEntry {
  createReader(): { readEntries(success: (entries: DroppedEntry[]) => void, failure?: (error: unknown) => void): void }
}

/** Entries of a drop: folders as entries, everything else as files. */
export function droppedItems(data: DataTransfer): { folders: DroppedFolderEntry[]; files: File[] } {
  const folders: DroppedFolderEntry[] = []
  const files: File[] = []
  const items = Array.from(data.items ?? [])
  if (items.length === 0) return { folders, files: Array.from(data.files ?? []) }
  for (const item of items) {
    if (item.kind !== 'file') continue
    const getEntry = (item as { webkitGetAsEntry?: () => unknown }).webkitGetAsEntry
    const entry = (getEntry ? getEntry.call(item) : null) as DroppedEntry | null
    if (entry?.isDirectory) folders.push(entry as DroppedFolderEntry)
    else {
      const file = item.getAsFile()
      if (file) files.push(file)
    }
  }
  return { folders, files }
}

/** Files on a paste's clipboard. */
export function pastedFiles(data: DataTransfer | null): File[] {
  if (!data) return []
  const files: File[] = []
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind !== 'file') continue
    const file = item.getAsFile()
    if (file) files.push(file)
  }
  return files.length > 0 ? files : Array.from(data.files ?? [])
}
