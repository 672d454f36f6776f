// The day book's to-dos and journal: plain maps of local date → list, and the pure operations on
// them. The store keeps them in storage; everything here leaves its input as it is.

export interface TodoItem {
  id: string
  text: string
  completed: boolean
  createdAt: number
  updatedAt: number
}

export type JournalRole = 'user' | 'assistant'

export interface JournalMessage {
  id: string
  role: JournalRole
  content: string
  createdAt: number
  updatedAt: number
  /** For a reply: the user entry it answers. */
  replyToId?: string
}

export type TodoMap = Record<string, TodoItem[]>
export type JournalMap = Record<string, JournalMessage[]>

export const DATE_PATTERN = /^\d{4}-\d{2}-\d{2}$/

export function newId(): string {
  const c = typeof crypto !== 'undefined' ? crypto : undefined
  if (c && typeof c.randomUUID === 'function') return c.randomUUID()
  const bytes = new Uint8Array(16)
  if (c && typeof c.getRandomValues === 'function') c.getRandomValues(bytes)
  else for (let i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256)
  bytes[6] = (bytes[6]! & 0x0f) | 0x40
  bytes[8] = (bytes[8]! & 0x3f) | 0x80
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

/** To-dos can be changed today and later, never on a past day. */
export function isTodoEditableDate(date: string, today: string): boolean {
  const d = date.trim()
  return d !== '' && d >= today
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '')
const time = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : fallback)
const nonBlank = (v: unknown): string => (typeof v === 'string' && v.trim() ? v.trim() : '')

/** One stored or imported to-do made whole; null when it has no text. */
export function normalizeTodo(raw: unknown, now: number): TodoItem | null {
  if (!raw || typeof raw !== 'object') return null
  const r = raw as Record<string, unknown>
  const body = text(r.text)
  if (!body.trim()) return null
  const createdAt = time(r.createdAt, now)
  return {
    id: nonBlank(r.id) || newId(),
    text: body,
    completed: r.completed === true,
    createdAt,
    updatedAt: time(r.updatedAt, createdAt),
  }
}

/** One stored or imported journal message made whole; null when it has no content. */
export function normalizeJournalMessage(raw: unknown, now: number): JournalMessage | null {
  if (!raw || typeof raw !== 'object') return null
  const r = raw as Record<string, unknown>
  const content = text(r.content)
  if (!content.trim()) return null
  const createdAt = time(r.createdAt, now)
  const message: JournalMessage = {
    id: nonBlank(r.id) || newId(),
    role: r.role === 'assistant' ? 'assistant' : 'user',
    content,
    createdAt,
    updatedAt: time(r.updatedAt, createdAt),
  }
  const replyTo = nonBlank(r.replyToId)
  if (replyTo) message.replyToId = replyTo
  return message
}

function normalizeLists<T>(raw: unknown, item: (v: unknown, now: number) => T | null, now: number): Record<string, T[]> {
  const map: Record<string, T[]> = {}
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return map
  for (const [date, list] of Object.entries(raw as Record<string, unknown>)) {
    if (!Array.isArray(list)) continue
    const items = list.map((v) => item(v, now)).filter((v): v is T => v !== null)
    if (items.length) map[date] = items
  }
  return map
}

/** Whether a stored map has records without an id: those get one, which must then be stored. */
export function lacksIds(raw: unknown): boolean {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return false
  return Object.values(raw as Record<string, unknown>).some(
    (list) => Array.isArray(list) && list.some((v) => v && typeof v === 'object' && !nonBlank((v as Record<string, unknown>).id)),
  )
}

export const normalizeTodos = (raw: unknown, now = Date.now()): TodoMap => normalizeLists(raw, normalizeTodo, now)
export const normalizeJournals = (raw: unknown, now = Date.now()): JournalMap => normalizeLists(raw, normalizeJournalMessage, now)

const newestFirst = (a: { createdAt: number }, b: { createdAt: number }) => b.createdAt - a.createdAt
const oldestFirst = (a: { createdAt: number }, b: { createdAt: number }) => a.createdAt - b.createdAt

function unionById<T extends { id: string; createdAt: number }>(a: T[], b: T[], order: (x: T, y: T) => number): T[] {
  const byId = new Map<string, T>()
  for (const item of [...a, ...b]) if (!byId.has(item.id)) byId.set(item.id, item)
  return [...byId.values()].sort(order)
}

/** Per date the union by id: to-dos newest first, journal messages oldest first. */
export function mergeTodos(shared: TodoMap, old: TodoMap): TodoMap {
  const out: TodoMap = { ...shared }
  for (const [date, list] of Object.entries(old)) out[date] = unionById(out[date] ?? [], list, newestFirst)
  return out
}

export function mergeJournals(shared: JournalMap, old: JournalMap): JournalMap {
  const out: JournalMap = { ...shared }
  for (const [date, list] of Object.entries(old)) out[date] = unionById(out[date] ?? [], list, oldestFirst)
  return out
}

// ---- to-dos ----

export function withTodoAdded(map: TodoMap, date: string, item: TodoItem): TodoMap {
  return { ...map, [date]: [item, ...(map[date] ?? [])] }
}

/** The map with one to-do changed, or null when the date has no such to-do or nothing changes. */
export function withTodoChanged(map: TodoMap, date: string, id: string, change: Partial<Pick<TodoItem, 'text' | 'completed'>>, now: number): TodoMap | null {
  const list = map[date] ?? []
  const index = list.findIndex((t) => t.id === id)
  if (index < 0) return null
  const current = list[index]!
  const next = { ...current, ...change }
  if (next.text === current.text && next.completed === current.completed) return null
  next.updatedAt = now
  const copy = [...list]
  copy[index] = next
  return { ...map, [date]: copy }
}

export function withTodoDeleted(map: TodoMap, date: string, id: string): TodoMap | null {
  const list = map[date] ?? []
  if (!list.some((t) => t.id === id)) return null
  const rest = list.filter((t) => t.id !== id)
  const out = { ...map, [date]: rest }
  if (!rest.length) delete out[date]
  return out
}

export const incompleteCount = (list: readonly TodoItem[] | undefined): number => (list ?? []).filter((t) => !t.completed).length

// ---- journal ----

export function withJournalAppended(map: JournalMap, date: string, message: JournalMessage): JournalMap {
  return { ...map, [date]: [...(map[date] ?? []), message] }
}

export function withJournalEdited(map: JournalMap, date: string, id: string, content: string, now: number): JournalMap | null {
  const list = map[date] ?? []
  const index = list.findIndex((m) => m.id === id)
  if (index < 0 || list[index]!.content === content) return null
  const copy = [...list]
  copy[index] = { ...list[index]!, content, updatedAt: now }
  return { ...map, [date]: copy }
}

/** Deleting a user entry takes its replies with it. */
export function withJournalDeleted(map: JournalMap, date: string, id: string): JournalMap | null {
  const list = map[date] ?? []
  const target = list.find((m) => m.id === id)
  if (!target) return null
  const rest = list.filter((m) => m.id !== id && !(target.role === 'user' && m.replyToId === id))
  const out = { ...map, [date]: rest }
  if (!rest.length) delete out[date]
  return out
}

// ---- transfer ----

export interface DayExport {
  schemaVersion: 1
  date: string
  exportedAt: number
  todos: TodoItem[]
  journals: JournalMessage[]
}

export function exportDay(todos: TodoMap, journals: JournalMap, date: string, now: number): string {
  const day = date.trim()
  if (!day) throw new Error('日期不能为空')
  const data: DayExport = { schemaVersion: 1, date: day, exportedAt: now, todos: todos[day] ?? [], journals: journals[day] ?? [] }
  return JSON.stringify(data, null, 2)
}

export interface ParsedDay {
  date: string
  todos: TodoItem[]
  journals: JournalMessage[]
}

/** Reads an exported day; throws the message the user sees. */
export function parseDayImport(input: string, now: number): ParsedDay {
  if (!input.trim()) throw new Error('导入内容为空')
  let data: unknown
  try {
    data = JSON.parse(input)
  } catch {
    throw new Error('JSON 解析失败')
  }
  return parseDayObject(data, now)
}

export function parseDayObject(data: unknown, now: number): ParsedDay {
  if (!data || typeof data !== 'object' || Array.isArray(data)) throw new Error('JSON 格式不正确')
  const r = data as Record<string, unknown>
  const date = text(r.date).trim()
  if (!DATE_PATTERN.test(date)) throw new Error('date 字段格式不正确，需为 YYYY-MM-DD')
  const list = (v: unknown) => (Array.isArray(v) ? v : [])
  return {
    date,
    todos: list(r.todos).map((v) => normalizeTodo(v, now)).filter((v): v is TodoItem => v !== null),
    journals: list(r.journals).map((v) => normalizeJournalMessage(v, now)).filter((v): v is JournalMessage => v !== null),
  }
}

// ---- progress ----

export interface ProgressCounts {
  date: string
  layoutCount: number
  saveCount: number
  draftUploadCount: number
  completed: boolean
}

/** Per date the larger of each count; `completed` follows the uploads again. */
export function mergeProgress<T extends ProgressCounts>(shared: Record<string, T>, old: Record<string, T>): Record<string, T> {
  const out: Record<string, T> = { ...shared }
  for (const [key, b] of Object.entries(old)) {
    const a = out[key]
    if (!a) {
      out[key] = b
      continue
    }
    const draftUploadCount = Math.max(a.draftUploadCount, b.draftUploadCount)
    out[key] = {
      ...a,
      date: a.date || b.date || key,
      layoutCount: Math.max(a.layoutCount, b.layoutCount),
      saveCount: Math.max(a.saveCount, b.saveCount),
      draftUploadCount,
      completed: draftUploadCount >= 1,
    }
  }
  return out
}
