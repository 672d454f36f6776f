// The workspace panel's tree of the open folder: lazy listing, refresh, following the open file, search.

import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { isInShell } from '../../shell/ipc'
import { disk } from '../../services/disk'
import { useFileBrowserStore } from '../stores/fileBrowser'
import { searchFolder, type SearchResult } from './search'
import { expandedFolders, findNode, foldersToFile, isWithin, mergeNodes, normalizePath, samePath, visibleRows, type TreeNode } from './treeModel'

export const TREE_REFRESH_EVENT = 'cq:content-tree-refresh'
export const SEARCH_DELAY_MS = 220

export const useFolderTreeStore = defineStore('folderTree', () => {
  const files = useFileBrowserStore()
  const nodes = ref<TreeNode[]>([])
  const rows = computed(() => visibleRows(nodes.value))
  /** The row to bring into view after following the open file. */
  const scrollRequest = ref({ seq: 0, path: '' })

  watch(
    () => files.files,
    (entries) => {
      nodes.value = mergeNodes(nodes.value, entries)
    },
    { immediate: true },
  )

  async function load(node: TreeNode): Promise<void> {
    node.loading = true
    try {
      node.children = mergeNodes(node.children, await files.listDirectory(node.path))
    } finally {
      node.loading = false
    }
  }

  async function toggle(path: string): Promise<void> {
    const node = findNode(nodes.value, path)
    if (!node || !node.isDirectory) return
    node.expanded = !node.expanded
    // Listed again each time it opens: files added by other programs since show up.
    if (node.expanded) await load(node)
  }

  async function expand(path: string): Promise<void> {
    const node = findNode(nodes.value, path)
    if (!node || !node.isDirectory) return
    node.expanded = true
    await load(node)
  }

  /** Lists a folder again when its children are shown; the open folder itself reloads the top level. */
  async function relist(path: string | null): Promise<void> {
    if (!path) return
    if (files.currentDirectory && samePath(path, files.currentDirectory)) {
      await files.refreshFiles()
      return
    }
    const node = findNode(nodes.value, path)
    if (node?.isDirectory && node.expanded) await load(node)
  }

  // Refreshes run one at a time; requests during a run share one more run after it.
  let running: Promise<void> | null = null
  let again = false
  async function refreshOnce(): Promise<void> {
    for (const folder of expandedFolders(nodes.value)) {
      // A folder collapsed or dropped meanwhile is not listed.
      if (folder.expanded && findNode(nodes.value, folder.path)) await load(folder)
    }
  }
  function refresh(): Promise<void> {
    if (running) {
      again = true
      return running
    }
    running = (async () => {
      try {
        do {
          again = false
          await refreshOnce()
        } while (again)
      } finally {
        running = null
      }
    })()
    return running
  }

  // Following the open file: each run has a number and gives way to a newer one.
  let followSeq = 0
  async function follow(): Promise<void> {
    const seq = ++followSeq
    const root = files.currentDirectory
    const file = files.currentFilePath
    if (!root || !file) return
    const folders = foldersToFile(root, file)
    if (!folders) return
    for (const folder of folders) {
      if (seq !== followSeq) return
      const node = findNode(nodes.value, folder)
      if (!node || !node.isDirectory) return
      if (node.children === null) await load(node)
      node.expanded = true
    }
    if (seq === followSeq) scrollRequest.value = { seq: scrollRequest.value.seq + 1, path: file }
  }
  watch(() => [files.currentFilePath, files.currentDirectory, nodes.value.length], () => void follow())

  // ---- search ----
  const searchShown = ref(false)
  const query = ref('')
  const results = ref<SearchResult[]>([])
  const searching = ref(false)
  let searchSeq = 0
  let timer: ReturnType<typeof setTimeout> | null = null

  async function runSearch(): Promise<void> {
    const seq = ++searchSeq
    const q = query.value.trim().toLowerCase()
    const root = files.currentDirectory
    if (!q || !root) {
      results.value = []
      searching.value = false
      return
    }
    if (!isInShell()) {
      results.value = rows.value
        .filter((r) => !r.node.isDirectory && r.node.name.toLowerCase().includes(q))
        .map((r) => ({ path: r.node.path, name: r.node.name, relPath: relative(root, r.node.path), count: 0, preview: '' }))
      return
    }
    searching.value = true
    const found = await searchFolder(root, q, { readDir: disk.readDir, readText: disk.readText }, { stale: () => seq !== searchSeq })
    if (seq !== searchSeq) return
    results.value = found
    searching.value = false
  }

  watch([query, () => files.currentDirectory], () => {
    if (timer) clearTimeout(timer)
    // The wait before a folder search already counts as searching: no "nothing found" meanwhile.
    searching.value = isInShell() && query.value.trim() !== '' && !!files.currentDirectory
    timer = setTimeout(() => void runSearch(), SEARCH_DELAY_MS)
  })

  function toggleSearch(): void {
    searchShown.value = !searchShown.value
    if (!searchShown.value) query.value = ''
  }

  /** Reads the open folder and every expanded folder again (files another program added or removed). */
  async function reread(): Promise<void> {
    if (!files.currentDirectory) return
    await files.refreshFiles()
    await refresh()
  }

  if (typeof window !== 'undefined') {
    window.addEventListener(TREE_REFRESH_EVENT, () => void refresh())
    // Back from another program (a second editor, git, a sync tool): what the tree shows is read again.
    window.addEventListener('focus', () => void reread())
  }

  return { nodes, rows, scrollRequest, toggle, expand, relist, refresh, reread, follow, searchShown, query, results, searching, toggleSearch }
})

function relative(root: string, path: string): string {
  if (!isWithin(path, root)) return normalizePath(path)
  return normalizePath(path).slice(normalizePath(root).length).replace(/^\//, '')
}
