// The rows of the recommended-reading dialog, their title lookups and the saved link lists.

import { reactive, ref, type Ref } from 'vue'
import { errorMessage } from '../../shell/ipc'
import { toast } from '../../shell/toast'
import {
  articleLinkRule,
  isArticleLink,
  lookUpArticleTitle,
  newId,
  normaliseReadingItems,
  readingBlock,
  readingTemplatesFrom,
  type ReaderDoor,
  type ReadingItem,
  type ReadingTemplate,
} from './recommendedReading'

/** Wait after a link changes before its title is read; a newer change starts it again. */
export const TITLE_LOOKUP_DELAY_MS = 600

export interface ReadingRow {
  key: number
  title: string
  url: string
  loading: boolean
  /** Set when confirming found the row's link outside the article pages. */
  marked: boolean
}

export interface ReadingRowsOptions {
  door: ReaderDoor
  /** The saved lists, bound to storage. */
  lists: Ref<unknown>
  /** Appends the block to the document; false when there is no editor. */
  append: (block: string) => boolean
  close: () => void
}

let keys = 0
const row = (item: Partial<ReadingItem> = {}): ReadingRow => ({ key: ++keys, title: item.title ?? '', url: item.url ?? '', loading: false, marked: false })

export function useReadingRows(options: ReadingRowsOptions) {
  const rows = reactive<ReadingRow[]>([row()])
  const selectedId = ref<string | null>(null)
  const timers = new Map<number, ReturnType<typeof setTimeout>>()

  const lists = (): ReadingTemplate[] => readingTemplatesFrom(options.lists.value)
  const selected = () => lists().find((t) => t.id === selectedId.value) ?? null

  const linkNotice = (r: ReadingRow) => r.marked || (r.url.trim() !== '' && !isArticleLink(r.url))

  function addRow(): void {
    rows.push(row())
  }
  function removeRow(key: number): void {
    if (rows.length <= 1) return
    const i = rows.findIndex((r) => r.key === key)
    if (i >= 0) rows.splice(i, 1)
    clearTimeout(timers.get(key))
    timers.delete(key)
  }

  async function readTitle(r: ReadingRow): Promise<void> {
    // One lookup per row at a time; the row is checked again once it ends.
    if (r.loading) return
    const url = r.url.trim()
    if (r.title.trim() || !isArticleLink(url)) return
    r.loading = true
    try {
      const title = await lookUpArticleTitle(url, options.door)
      // The writer may have typed a title or another link meanwhile; theirs wins.
      const current = rows.find((x) => x.key === r.key)
      if (current && !current.title.trim() && current.url.trim() === url) current.title = title
    } catch (error) {
      toast.error(`自动读取标题失败，请手动填写标题（${errorMessage(error) || '读取失败'}）`)
    } finally {
      r.loading = false
    }
  }

  /** After a row's link changed: its title is read 600 ms later if it then is an article link without a title. */
  function linkChanged(key: number): void {
    const r = rows.find((x) => x.key === key)
    if (!r) return
    r.marked = false
    clearTimeout(timers.get(key))
    timers.delete(key)
    if (r.title.trim() || !isArticleLink(r.url)) return
    timers.set(
      key,
      setTimeout(() => {
        timers.delete(key)
        const now = rows.find((x) => x.key === key)
        if (now) void readTitle(now)
      }, TITLE_LOOKUP_DELAY_MS),
    )
  }

  /** When the dialog opens every row is checked again. */
  function opened(): void {
    for (const r of rows) linkChanged(r.key)
  }

  function stop(): void {
    for (const t of timers.values()) clearTimeout(t)
    timers.clear()
  }

  function confirm(): void {
    const wrong = rows.filter((r) => r.title.trim() && r.url.trim() && !isArticleLink(r.url))
    if (wrong.length) {
      for (const r of wrong) r.marked = true
      toast.error(articleLinkRule())
      return
    }
    const block = readingBlock(rows)
    if (block === null) {
      options.close()
      return
    }
    if (!options.append(block)) return
    toast.success('推荐阅读插入成功')
    options.close()
  }

  function needSelection(): ReadingTemplate | null {
    const t = selected()
    if (!t) toast.warning('请先选择一个模板')
    return t
  }

  function applySelected(): void {
    const t = needSelection()
    if (!t) return
    const items = normaliseReadingItems(t.items)
    rows.splice(0, rows.length, ...(items.length ? items.map(row) : [row()]))
    toast.success(`已应用模板「${t.name}」`)
  }

  function insertSelected(): void {
    const t = needSelection()
    if (!t) return
    const block = readingBlock(t.items)
    if (block === null) {
      toast.warning(`模板「${t.name}」没有可插入的有效链接`)
      return
    }
    if (!options.append(block)) return
    toast.success(`已插入模板「${t.name}」`)
    options.close()
  }

  function deleteSelected(): void {
    const t = needSelection()
    if (!t) return
    options.lists.value = lists().filter((x) => x.id !== t.id)
    selectedId.value = null
    toast.success('模板已删除')
  }

  /** Saves the rows as a list under `name`; false (with the message) when nothing was saved. */
  function saveAs(name: string): boolean {
    const trimmed = name.trim()
    if (!trimmed) {
      toast.warning('请输入模板名称')
      return false
    }
    const items = normaliseReadingItems(rows)
    if (items.length === 0) {
      toast.warning('当前没有可保存的内容')
      return false
    }
    const now = Date.now()
    const all = lists()
    const target = selected() ?? all.find((t) => t.name === trimmed)
    if (target) {
      options.lists.value = all.map((t) => (t.id === target.id ? { ...t, name: trimmed, items, updatedAt: now } : t))
      selectedId.value = target.id
      toast.success('模板已更新')
    } else {
      const id = newId()
      options.lists.value = [...all, { id, name: trimmed, items, createdAt: now, updatedAt: now }]
      selectedId.value = id
      toast.success('模板已保存')
    }
    return true
  }

  return { rows, selectedId, lists, linkNotice, addRow, removeRow, linkChanged, opened, stop, confirm, applySelected, insertSelected, deleteSelected, saveAs }
}
