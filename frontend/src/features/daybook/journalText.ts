// Texts of the journal: timeline previews, the reflection prompt, the Markdown export, and the
// small Markdown edits of its writing area.

import type { JournalMessage } from './dayBook'

export const JOURNAL_MAX_CHARS = 500
export const PREVIEW_CHARS = 28
/** How many of the day's last messages the reflection sees. */
export const REFLECTION_CONTEXT = 12

export function clockTime(ts: number): string {
  const at = new Date(ts)
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${pad(at.getHours())}:${pad(at.getMinutes())}:${pad(at.getSeconds())}`
}

/** Markdown marks reduced to their text. */
function plainInline(text: string): string {
  return text
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/`+([^`]*)`+/g, '$1')
    .replace(/(\*\*|__)(.+?)\1/g, '$2')
    .replace(/(\*|_)(.+?)\1/g, '$2')
    .replace(/~~(.+?)~~/g, '$1')
}

/** One line for the timeline: the first line, Markdown reduced, cut to 28 characters. */
export function previewLine(content: string): string {
  let line = (content.split('\n').find((l) => l.trim()) ?? '').trim()
  line = line.replace(/^(>\s?)+/, '')
  const fence = /^```/.test(line)
  if (fence) line = line.replace(/^`{3,}\w*/, '').trim() || '代码'
  const heading = /^(#{1,6})\s+(.*)$/.exec(line)
  if (heading) line = `【${heading[2]}】`
  else {
    const item = /^(?:[-*+]|\d+[.)])\s+(.*)$/.exec(line)
    if (item) line = `• ${item[1]}`
  }
  line = plainInline(line)
  const chars = [...line]
  return chars.length > PREVIEW_CHARS ? `${chars.slice(0, PREVIEW_CHARS).join('')}…` : line
}

/** Input cut to the allowed length; `cut` tells whether anything was dropped. */
export function clampEntry(text: string): { text: string; cut: boolean } {
  const chars = [...text]
  return chars.length > JOURNAL_MAX_CHARS ? { text: chars.slice(0, JOURNAL_MAX_CHARS).join(''), cut: true } : { text, cut: false }
}

export const tooLongMessage = (): string => `灵光内容最多 ${JOURNAL_MAX_CHARS} 字`

const speaker = (m: JournalMessage) => (m.role === 'assistant' ? 'AI' : '我')

export function reflectionPrompt(date: string, dayMessages: readonly JournalMessage[], entry: JournalMessage): string {
  const recent = dayMessages.slice(-REFLECTION_CONTEXT).map((m) => `${speaker(m)}：${m.content}`)
  return [
    `这是用户 ${date} 的灵光线程（节选）：`,
    ...(recent.length ? recent : ['（暂无其它内容）']),
    '',
    '请你针对“我”最新这条内容做反思回复：',
    entry.content,
    '',
    '输出格式：',
    '1) 你可能在经历什么（1-3 句）',
    '2) 值得追问的 3 个问题（列表）',
    '3) 一个今天就能做的小行动（1 条）',
  ].join('\n')
}

/** The day's messages oldest first as one Markdown document. */
export function journalMarkdown(date: string, messages: readonly JournalMessage[]): string {
  const parts = [`# 灵光 · ${date}`, '']
  for (const m of [...messages].sort((a, b) => a.createdAt - b.createdAt)) {
    parts.push(`## ${clockTime(m.createdAt)} · ${m.role === 'assistant' ? 'AI 反思' : '我'}`, '', m.content, '')
  }
  return parts.join('\n')
}

/** The user entries of a day, and each entry's thread (the entry, then its replies by time). */
export const userEntries = (messages: readonly JournalMessage[]): JournalMessage[] => messages.filter((m) => m.role === 'user')

export function threadOf(messages: readonly JournalMessage[], entryId: string): JournalMessage[] {
  const entry = messages.find((m) => m.id === entryId)
  if (!entry) return []
  const replies = messages.filter((m) => m.role === 'assistant' && m.replyToId === entryId).sort((a, b) => a.createdAt - b.createdAt)
  return [entry, ...replies]
}

// ---- edits of the writing area ----

export interface TextEdit {
  text: string
  start: number
  end: number
}

function lineBounds(text: string, start: number, end: number): { from: number; to: number } {
  const from = text.lastIndexOf('\n', Math.max(0, start - 1)) + 1
  const nl = text.indexOf('\n', end > start && text[end - 1] === '\n' ? end - 1 : end)
  return { from: start === 0 ? 0 : from, to: nl < 0 ? text.length : nl }
}

/** Every line touched by the selection gets the prefix (a heading replaces an earlier heading mark). */
export function prefixLines(text: string, start: number, end: number, prefix: string): TextEdit {
  const { from, to } = lineBounds(text, start, end)
  const heading = prefix.startsWith('#')
  const lines = text
    .slice(from, to)
    .split('\n')
    .map((line) => (heading ? prefix + line.replace(/^#{1,6}\s+/, '') : prefix + line))
  const block = lines.join('\n')
  return { text: text.slice(0, from) + block + text.slice(to), start: from, end: from + block.length }
}

/** Wraps the selection in a mark; inline code over several lines becomes a fenced block. */
export function wrapSelection(text: string, start: number, end: number, mark: string): TextEdit {
  const selected = text.slice(start, end)
  if (mark === '`' && selected.includes('\n')) return insertCodeBlock(text, start, end)
  const inner = selected || ''
  const next = text.slice(0, start) + mark + inner + mark + text.slice(end)
  return { text: next, start: start + mark.length, end: start + mark.length + inner.length }
}

export function insertCodeBlock(text: string, start: number, end: number): TextEdit {
  const selected = text.slice(start, end)
  const before = start > 0 && text[start - 1] !== '\n' ? '\n' : ''
  const block = `${before}\`\`\`\n${selected}\n\`\`\`\n`
  const inner = start + before.length + 4
  return { text: text.slice(0, start) + block + text.slice(end), start: inner, end: inner + selected.length }
}

/** An image with the selection (or "图片描述") as alt text; "url" comes selected. */
export function insertImage(text: string, start: number, end: number): TextEdit {
  const alt = text.slice(start, end).trim() || '图片描述'
  const image = `![${alt}](url)`
  const url = start + alt.length + 4
  return { text: text.slice(0, start) + image + text.slice(end), start: url, end: url + 3 }
}
