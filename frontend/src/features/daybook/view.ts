// What of the day book is on screen: the calendar flyout, the open to-do panels and the journal
// window. Page state only; the sidebar button and the host that draws them share it.

import { reactive } from 'vue'

export interface TodoPanelState {
  date: string
  x: number
  y: number
  pinned: boolean
  /** Stacking order: the panel touched last is on top. */
  z: number
}

export const REMINDER_REFRESH_MS = 15000

export const TODO_PANEL_SIZE = { width: 320, height: 380 }
export const JOURNAL_SIZE = { width: 640, height: 560 }
const POINTER_OFFSET = 10
const EDGE_MARGIN = 12

export const daybookView = reactive({
  calendarOpen: false,
  calendarTop: 48,
  calendarLeft: 250,
  selectedDate: '',
  year: new Date().getFullYear(),
  month: new Date().getMonth(),
  panels: [] as TodoPanelState[],
  journalOpen: false,
  journalDate: '',
  /** Moves to the local date of today; refreshed with the reminders. */
  today: '',
})

/** A panel's place near the pointer: 10 px right and below, kept 12 px inside the window. */
export function placeNearPointer(x: number, y: number, size: { width: number; height: number }, viewport: { width: number; height: number }): { x: number; y: number } {
  const clamp = (v: number, span: number, room: number) => Math.max(EDGE_MARGIN, Math.min(v, room - span - EDGE_MARGIN))
  return { x: clamp(x + POINTER_OFFSET, size.width, viewport.width), y: clamp(y + POINTER_OFFSET, size.height, viewport.height) }
}

/** Opens (or brings forward) the to-do panel of a date. */
export function openTodoPanel(date: string, pointer: { x: number; y: number }): void {
  const at = placeNearPointer(pointer.x, pointer.y, TODO_PANEL_SIZE, { width: window.innerWidth, height: window.innerHeight })
  const existing = daybookView.panels.find((p) => p.date === date)
  if (existing) bringForward(existing)
  else daybookView.panels.push({ date, x: at.x, y: at.y, pinned: false, z: ++topZ })
}

let topZ = 0
export function bringForward(panel: TodoPanelState): void {
  if (panel.z !== topZ) panel.z = ++topZ
}

export function closeTodoPanel(date: string): void {
  const i = daybookView.panels.findIndex((p) => p.date === date)
  if (i >= 0) daybookView.panels.splice(i, 1)
}

export function openJournal(date: string): void {
  daybookView.journalDate = date
  daybookView.journalOpen = true
}

export const THEMES = [
  { value: 'default', label: '默认', color: '#1f2328', tint: '#ffffff' },
  { value: 'blue', label: '蓝色', color: '#1d4ed8', tint: '#eff6ff' },
  { value: 'green', label: '绿色', color: '#15803d', tint: '#f0fdf4' },
  { value: 'purple', label: '紫色', color: '#7e22ce', tint: '#faf5ff' },
  { value: 'orange', label: '橙色', color: '#c2410c', tint: '#fff7ed' },
  { value: 'red', label: '红色', color: '#b91c1c', tint: '#fef2f2' },
] as const

export function themeOf(value: string): (typeof THEMES)[number] {
  return THEMES.find((t) => t.value === value) ?? THEMES[0]
}
