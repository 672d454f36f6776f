// What the composer decides on its own: reading attachments within the compression profile's
// limits, the slash menu's ranking, the per-turn shortcut prefix and the token estimate.

import { coreInvoke } from '../agent/core'
import type { CompressionProfile } from '../agent/compression'

export interface AttachmentRecord {
  id: string
  name: string
  size: number
  type: string
  lastModified: number
  filePath?: string
  originalFilePath?: string
  workspacePath?: string
  content?: string
  dataUrl?: string
  mediaKind?: 'image' | 'text'
  truncated?: boolean
  error?: string
}

export const MAX_IMAGE_BYTES = 4 * 1024 * 1024
export const MAX_FILE_BYTES = 5 * 1024 * 1024
export const IMAGE_TOO_LARGE = '图片过大（>4MB），请压缩后再上传'
export const FILE_TOO_LARGE = '文件过大（>5MB），建议先提取关键内容后再上传'
export const TOTAL_REACHED = '附件总内容过长，已达到上限'
export const DESKTOP_ONLY_DOCS = 'PDF/DOCX 附件仅支持桌面端，请使用桌面应用选择文件'
export const ACCEPTED_EXTENSIONS =
  '.txt,.md,.markdown,.json,.csv,.ts,.js,.jsx,.tsx,.vue,.py,.java,.go,.rs,.html,.css,.less,.scss,.yaml,.yml,.pdf,.docx,.png,.jpg,.jpeg,.webp,.gif'

const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/webp', 'image/gif']
const IMAGE_EXT = /\.(png|jpe?g|webp|gif)$/i

let serial = 0
const newId = () => `attachment_${Date.now()}_${++serial}`

export const imageNote = (name: string, size: number) => `[图片附件：${name}，${Math.ceil(size / 1024)}KB]`
const perFileMarker = (label: string, n: number) => `\n\n[${label}上下文压缩：内容过长已截断，仅保留前 ${n} 字符]`
const totalMarker = (label: string) => `\n\n[${label}上下文压缩：附件总内容过长已截断]`

export const contentTotal = (list: AttachmentRecord[]) => list.reduce((n, a) => n + (a.content?.length ?? 0), 0)

/** Text cut to the per-file limit, then to what the total limit leaves. */
export function limitText(text: string, used: number, profile: CompressionProfile): { content: string; truncated: boolean } {
  let content = text
  let truncated = false
  if (content.length > profile.attachmentFileChars) {
    content = content.slice(0, profile.attachmentFileChars) + perFileMarker(profile.label, profile.attachmentFileChars)
    truncated = true
  }
  const room = profile.attachmentTotalChars - used
  if (content.length > room) {
    content = content.slice(0, Math.max(0, room)) + totalMarker(profile.label)
    truncated = true
  }
  return { content, truncated }
}

export interface BrowserFile {
  name: string
  size: number
  type: string
  lastModified: number
  text(): Promise<string>
  /** The file as a data URL. */
  dataUrl(): Promise<string>
}

function extFor(type: string, image: boolean): string {
  if (!image) return 'txt'
  if (type === 'image/jpeg') return 'jpg'
  return type.split('/')[1] || 'png'
}

/** Reads files from the browser picker or the clipboard into records (errors on the chips). */
export async function readBrowserFiles(files: BrowserFile[], listed: AttachmentRecord[], profile: CompressionProfile): Promise<AttachmentRecord[]> {
  const out: AttachmentRecord[] = []
  let pasted = 0
  for (const f of files) {
    const image = IMAGE_TYPES.includes(f.type) || IMAGE_EXT.test(f.name)
    const name = f.name || `pasted-image-${++pasted}.${extFor(f.type, image)}`
    const base: AttachmentRecord = { id: newId(), name, size: f.size, type: f.type || (image ? 'image/png' : 'text/plain'), lastModified: f.lastModified, mediaKind: image ? 'image' : 'text' }
    const used = contentTotal(listed) + contentTotal(out)
    if (image) {
      if (f.size > MAX_IMAGE_BYTES) out.push({ ...base, error: IMAGE_TOO_LARGE })
      else {
        try {
          out.push({ ...base, dataUrl: await f.dataUrl(), content: imageNote(name, f.size) })
        } catch (error) {
          out.push({ ...base, error: (error as Error)?.message || '读取图片失败' })
        }
      }
      continue
    }
    if (/\.(pdf|docx)$/i.test(name) || f.type === 'application/pdf') out.push({ ...base, error: DESKTOP_ONLY_DOCS })
    else if (used >= profile.attachmentTotalChars) out.push({ ...base, error: TOTAL_REACHED })
    else if (f.size > MAX_FILE_BYTES) out.push({ ...base, error: FILE_TOO_LARGE })
    else {
      try {
        out.push({ ...base, ...limitText(await f.text(), used, profile) })
      } catch (error) {
        out.push({ ...base, error: (error as Error)?.message || '读取文件失败' })
      }
    }
  }
  return out
}

interface ExtractResult {
  content?: string
  text?: string
  truncated?: boolean
  error?: string
  size?: number
  modified_ms?: number
  mime_type?: string
  media_kind?: string
  data_url?: string
  name?: string
}

const baseName = (p: string) => p.split(/[\\/]/).pop() || p

/** Reads files chosen in the native dialog through the core, copying them into an open project. */
export async function readNativeFiles(paths: string[], listed: AttachmentRecord[], profile: CompressionProfile, projectOpen: boolean): Promise<AttachmentRecord[]> {
  const out: AttachmentRecord[] = []
  for (const raw of paths) {
    const filePath = raw.trim()
    if (!filePath) continue
    const name = baseName(filePath)
    const base: AttachmentRecord = { id: newId(), name, size: 0, type: '', lastModified: 0, filePath }
    const used = contentTotal(listed) + contentTotal(out)
    if (used >= profile.attachmentTotalChars) {
      out.push({ ...base, error: TOTAL_REACHED })
      continue
    }
    let r: ExtractResult
    try {
      r = (await coreInvoke('attachment_extract_text', { filePath, maxChars: profile.attachmentFileChars })) as ExtractResult
    } catch (error) {
      out.push({ ...base, error: (error as Error)?.message || String(error) })
      continue
    }
    const rec: AttachmentRecord = { ...base, size: r.size ?? 0, lastModified: r.modified_ms ?? 0, type: r.mime_type ?? '' }
    if (r.error) {
      out.push({ ...rec, error: r.error })
      continue
    }
    if (rec.size > MAX_FILE_BYTES) {
      out.push({ ...rec, error: FILE_TOO_LARGE })
      continue
    }
    if (projectOpen) {
      try {
        const copy = (await coreInvoke('workspace_save_attachment', { sourcePath: filePath, fileName: name })) as { absolutePath?: string; path?: string }
        if (copy?.absolutePath) Object.assign(rec, { filePath: copy.absolutePath, workspacePath: copy.path, originalFilePath: filePath })
      } catch (error) {
        console.warn('[AI Creation] 附件复制到工作目录失败:', error)
      }
    }
    const text = r.content ?? r.text ?? ''
    if (r.media_kind === 'image' || r.data_url) {
      if (!r.data_url) out.push({ ...rec, mediaKind: 'image', error: '读取图片失败：缺少图片数据' })
      else out.push({ ...rec, mediaKind: 'image', dataUrl: r.data_url, content: text || imageNote(name, rec.size) })
      continue
    }
    const marked = r.truncated ? text + perFileMarker(profile.label, profile.attachmentFileChars) : text
    const cut = limitText(marked, used, { ...profile, attachmentFileChars: Number.MAX_SAFE_INTEGER })
    out.push({ ...rec, mediaKind: 'text', content: cut.content, truncated: Boolean(r.truncated) || cut.truncated })
  }
  return out
}

/** The listed records plus the new ones that are not already there (same name, size, time). */
export function mergeAttachments(listed: AttachmentRecord[], added: AttachmentRecord[]): AttachmentRecord[] {
  const out = [...listed]
  for (const a of added) {
    if (!out.some((x) => x.name === a.name && x.size === a.size && x.lastModified === a.lastModified)) out.push(a)
  }
  return out
}

// ---------------------------------------------------------------------------------------
// Token estimate

export function estimateTokens(text: string | null | undefined): number {
  const t = String(text ?? '')
  if (!t.trim()) return 0
  return Math.max(1, Math.ceil(t.length / 3.2))
}

export const DEFAULT_MODEL_MAX_TOKENS = 128000

export function contextUsed(o: {
  modelMax: number
  messages: Array<{ role: string; content: string; usage?: { inputTokens?: number; outputTokens?: number } | null }>
  composerText: string
  attachments: AttachmentRecord[]
}): number {
  const latest = [...o.messages].reverse().find((m) => m.usage)
  const fromUsage = latest?.usage ? (latest.usage.inputTokens ?? 0) + (latest.usage.outputTokens ?? 0) : 0
  const history = estimateTokens(o.messages.filter((m) => m.role !== 'system').map((m) => m.content).join('\n'))
  const draft = [o.composerText, ...o.attachments.map((a) => a.content ?? '')].reduce((n, t) => n + estimateTokens(t), 0)
  return Math.min(o.modelMax, Math.max(fromUsage, history) + draft)
}

// ---------------------------------------------------------------------------------------
// Slash menu and per-turn picks

export interface SlashCandidate {
  kind: 'skill' | 'server' | 'tool'
  id: string
  label: string
  description: string
  connected?: boolean
}

/** The query after a trailing "/word" (lower-cased), or null when the text does not end so. */
export function slashQuery(text: string): string | null {
  const m = /(?:^|\s)\/([^/\s]*)$/.exec(text)
  return m ? m[1]!.toLowerCase() : null
}

/** The text without its trailing slash token (a blank before it stays). */
export function removeSlashToken(text: string): string {
  return text.replace(/\/[^/\s]*$/, '')
}

export function rankSlashItems(candidates: SlashCandidate[], query: string | null): SlashCandidate[] {
  const q = (query ?? '').toLowerCase()
  const scored = candidates
    .map((c) => {
      const label = c.label.toLowerCase()
      const hay = label + c.description.toLowerCase()
      let score = 0
      if (q) {
        if (!hay.includes(q)) return null
        score = label === q ? 100 : label.startsWith(q) ? 70 : 35
      } else score = c.kind === 'skill' ? 30 : c.kind === 'tool' ? 20 : 10
      if (c.kind === 'server' && c.connected) score += 20
      if (c.kind === 'tool') score += 25
      return { c, score }
    })
    .filter((x): x is { c: SlashCandidate; score: number } => x !== null)
  scored.sort((a, b) => b.score - a.score || a.c.label.localeCompare(b.c.label))
  return scored.slice(0, 8).map((x) => x.c)
}

export interface TurnPicks {
  skill: { id: string; name: string } | null
  serverIds: string[]
  toolNames: string[]
}

export const emptyPicks = (): TurnPicks => ({ skill: null, serverIds: [], toolNames: [] })

/** The request text with the picks' instructions in front; the text alone without picks. */
export function shortcutPrefix(picks: TurnPicks, pickedTools: string[], text: string): string {
  if (!picks.skill && picks.serverIds.length === 0 && pickedTools.length === 0) return text
  const lines = ['【本次输入框快捷指令】']
  if (picks.skill) lines.push(`- 本次任务使用 Skill：${picks.skill.name}（${picks.skill.id}）`)
  if (picks.serverIds.length) lines.push(`- 本次任务优先使用 MCP Server：${picks.serverIds.join(', ')}`)
  if (pickedTools.length) lines.push(`- 本次任务可用的 MCP 工具被限定为：${pickedTools.join(', ')}`)
  if (picks.serverIds.length || pickedTools.length) lines.push('- 只要这些 MCP 能力适合当前任务，就优先调用对应 MCP 工具，不要只停留在文字说明。')
  lines.push('请优先遵循这些本次任务约束。', '', text)
  return lines.join('\n')
}

export const THINKING_BUDGETS = { low: 3000, medium: 8000, high: 20000 } as const
export type ThinkingDepth = keyof typeof THINKING_BUDGETS
export const THINKING_LABELS: Record<ThinkingDepth, string> = { low: '低', medium: '中', high: '高' }
export const thinkingDepthOf = (v: unknown): ThinkingDepth => (v === 'low' || v === 'high' || v === 'medium' ? v : 'medium')

/** Choosing the current depth again turns thinking off; another depth turns it on. */
export function chooseDepth(state: { enabled: boolean; depth: ThinkingDepth }, depth: ThinkingDepth): { enabled: boolean; depth: ThinkingDepth } {
  if (state.enabled && state.depth === depth) return { enabled: false, depth }
  return { enabled: true, depth }
}
