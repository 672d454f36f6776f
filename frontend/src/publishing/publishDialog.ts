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
