// The window events by which the rest of the page follows files and folders.

export const FILE_SAVED_EVENT = 'cq:file-saved'
export const DISK_CHANGED_EVENT = 'caldor://file-changed'
export const TREE_REFRESH_EVENT = 'cq:content-tree-refresh'

export function announce(event: string, detail: object): void {
  window.dispatchEvent(new CustomEvent(event, { detail }))
}
