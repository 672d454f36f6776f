// Pure parts of the publish dialog: the title it proposes, the log line's time and links, the
// messages of failures WeChat reports by code.

import { wechatErrorCode } from '../services/wechatAccount'

/** The proposed title: the preview's first h1, else the file's name without extension, else "未命名文章". */
export function proposedTitle(previewHtml: string, filePath: string | null): string {
  const doc = new DOMParser().parseFromString(previewHtml || '', 'text/html')
  const heading = doc.querySelector('h1')?.textContent?.trim()
  if (heading) return heading
  const name = (filePath ?? '').split(/[\\/]/).pop() ?? ''
  const base = name.replace(/\.[^.]*$/, '').trim()
  return base || '未命名文章'
}

export function timestamped(line: string, at: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0')
  return `[${pad(at.getHours())}:${pad(at.getMinutes())}:${pad(at.getSeconds())}] ${line}`
}

export type LogPiece = { text: string; url?: string }

/** A log line cut into plain text and web addresses, which the log shows as links. */
export function linkify(line: string): LogPiece[] {
  const pieces: LogPiece[] = []
  let last = 0
  for (const match of line.matchAll(/https?:\/\/\S+/g)) {
    if (match.index! > last) pieces.push({ text: line.slice(last, match.index) })
    pieces.push({ text: match[0], url: match[0] })
    last = match.index! + match[0].length
  }
  if (last < line.length) pieces.push({ text: line.slice(last) })
  return pieces
}

export interface RunFailure {
  /** Lines for the log. */
  log: string[]
  /** The message shown to the user. */
  shown: string
  /** True when the account cannot publish and the dialog goes back to drafts. */
  backToDraft: boolean
}

export function describeFailure(message: string): RunFailure {
  if (wechatErrorCode(message) === 48001) {
    return {
      log: ['错误: 当前公众号未开通「发布能力」，无法一键发布（errcode 48001）', '可继续使用「草稿箱」；如需一键发布，请在公众号后台开发者中心确认接口权限/认证状态'],
      shown: '当前公众号未开通「发布能力」，暂不支持一键发布（48001）。可先发布到草稿箱。',
      backToDraft: true,
    }
  }
  return { log: [`错误: ${message}`], shown: message || '发布失败', backToDraft: false }
}

// ---- the AI digest -------------------------------------------------------------------------------

export const DIGEST_LIMIT = 54
export const DIGEST_REQUEST = '要求：输出不超过54个字（不含空格/换行）的摘要；不要出现“摘要：”等前缀；只输出摘要内容。'

/** The article's text for the digest: the preview without its first h1, blanks collapsed, 4000 characters at most. */
export function digestSource(previewHtml: string): string {
  const doc = new DOMParser().parseFromString(previewHtml, 'text/html')
  doc.querySelector('h1')?.remove()
  return (doc.body.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, 4000)
}

/** A streamed or final answer as the digest field shows it. */
export function cleanDigest(answer: string): string {
  return [...answer.replace(/^\s*摘要\s*[:：]\s*/, '').replace(/\s+/g, '')].slice(0, DIGEST_LIMIT).join('')
}

export type DigestSummarize = (text: string, options: { onProgress?: (delta: string, full: string) => void }) => Promise<string>

/**
 * Asks for the digest and writes every partial answer into the field as it arrives. Answers the
 * toast to show: null for a cancellation, which is silent.
 */
export async function generateDigest(
  previewHtml: string,
  summarize: DigestSummarize | undefined,
  write: (digest: string) => void,
): Promise<{ kind: 'success' | 'error'; text: string } | null> {
  const source = digestSource(previewHtml)
  if (!source) return { kind: 'error', text: '未获取到文章内容，无法生成摘要' }
  if (!summarize) return { kind: 'error', text: 'AI 摘要生成失败' }
  try {
    const answer = await summarize(`${DIGEST_REQUEST}\n\n${source}`, { onProgress: (_delta, full) => write(cleanDigest(full)) })
    const digest = cleanDigest(answer ?? '')
    if (!digest) return { kind: 'error', text: 'AI 未返回有效摘要' }
    write(digest)
    return { kind: 'success', text: '摘要已生成' }
  } catch (error) {
    const e = error as { code?: unknown; message?: unknown } | null
    if (e?.code === 'CREATION_CANCELLED' || e?.message === 'CREATION_CANCELLED') return null
    return { kind: 'error', text: (typeof e?.message === 'string' && e.message) || 'AI 摘要生成失败' }
  }
}
