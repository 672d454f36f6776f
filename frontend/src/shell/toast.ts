// Toasts: the short messages through which the page reports every success or failure.

import { reactive } from 'vue'
import { maskSecretText } from './secretText'

export type ToastType = 'success' | 'info' | 'warning' | 'error' | 'loading'

export interface ToastOptions {
  /** A later toast with the same id replaces this one. */
  id?: string
  /** Milliseconds until it goes away; loading toasts stay until replaced or dismissed. */
  duration?: number
}

export interface Toast {
  id: string
  type: ToastType
  text: string
}

export const DEFAULT_TOAST_MS = 3000

const timers = new Map<string, ReturnType<typeof setTimeout>>()
let counter = 0

export const toasts = reactive<Toast[]>([])

export function dismissToast(id: string): void {
  const t = timers.get(id)
  if (t !== undefined) clearTimeout(t)
  timers.delete(id)
  const i = toasts.findIndex((x) => x.id === id)
  if (i >= 0) toasts.splice(i, 1)
}

export function showToast(type: ToastType, text: string, options: ToastOptions = {}): string {
  const id = options.id ?? `toast-${++counter}`
  const existing = toasts.findIndex((x) => x.id === id)
  const entry: Toast = { id, type, text: maskSecretText(text) }
  if (existing >= 0) toasts.splice(existing, 1, entry)
  else toasts.push(entry)
  const old = timers.get(id)
  if (old !== undefined) clearTimeout(old)
  timers.delete(id)
  const duration = options.duration ?? (type === 'loading' ? 0 : DEFAULT_TOAST_MS)
  if (duration > 0) timers.set(id, setTimeout(() => dismissToast(id), duration))
  return id
}

export const toast = {
  success: (text: string, options?: ToastOptions) => showToast('success', text, options),
  info: (text: string, options?: ToastOptions) => showToast('info', text, options),
  warning: (text: string, options?: ToastOptions) => showToast('warning', text, options),
  error: (text: string, options?: ToastOptions) => showToast('error', text, options),
  loading: (text: string, options?: ToastOptions) => showToast('loading', text, options),
  dismiss: dismissToast,
}
