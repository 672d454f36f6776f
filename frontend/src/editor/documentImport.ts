// Naming and messages of the document conversion.

import { baseName } from './names'

export function conversionRequestId(now = Date.now(), random: () => number = Math.random): string {
  let hex = ''
  for (let i = 0; i < 8; i++) hex += Math.floor(random() * 16).toString(16)
  return `${now}_${hex}`
}

/** The picked file's name without its extension, or "converted", plus ".md". */
export function suggestedMarkdownName(path: string): string {
  const name = baseName(path)
  const dot = name.lastIndexOf('.')
  const stem = (dot > 0 ? name.slice(0, dot) : name).trim()
  return `${stem || 'converted'}.md`
}

export function conversionErrorMessage(reason: unknown): string {
  if (typeof reason === 'string' && reason) return reason
  if (reason instanceof Error && reason.message) return reason.message
  if (reason && typeof reason === 'object') {
    for (const key of ['message', 'error', 'cause'] as const) {
      const value = (reason as Record<string, unknown>)[key]
      if (typeof value === 'string' && value) return value
    }
  }
  const text = reason === undefined || reason === null ? '' : String(reason)
  return text && text !== '[object Object]' ? text : '转换失败'
}
