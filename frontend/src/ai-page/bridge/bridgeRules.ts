// The rules of the chat bridge that need no window: who may talk to the agent, how a burst of
// messages becomes one request, which tools a chat run gets, and how a reply is shaped for the chat.

import { BRIDGE_RUN_TOOL_NAMES } from '../../agent/catalog'
import { stripMoodBlocks } from '../../agent/mood'
import type { ToolDefinition } from '../../agent/toolTypes'

export const FEISHU_BRIDGE_CONFIG_KEY = 'creation_agent_feishu_bridge_config'
export const REPLY_LIMIT = 3600
export const FIRST_BATCH_DELAY_MS = 2000
export const FOLLOW_UP_BATCH_DELAY_MS = 1000
export const UPDATE_INTERVAL_MS = 2000
export const MIN_CHANGE_CHARS = 50
export const MIN_TIMER_DELAY_MS = 300
export const TYPING_TEXT = 'Caldora 正在输入...'
export const BRIDGE_DEFAULT_MODEL = 'deepseek-v4-flash'
export const TRUNCATION_MARK = '[内容过长，已截断]'
export const ATTACHMENT_ONLY_REPLY = '我已收到附件，但当前版本先支持文本消息自动回复。'
export const EMPTY_REPLY = '我没有生成有效回复。'

export const BRIDGE_SYSTEM_DIRECTIVE = [
  '你正在通过飞书 Bridge 与用户对话。',
  '请直接回复用户的问题。',
  '除非用户明确要求，不要生成公众号长文或保存 Artifact。',
  '不要调用需要用户确认的发布、上传、删除、写配置等工具。',
  '回复保持简洁，控制在 3600 字以内。',
].join('')

export interface BridgeSettings {
  appId: string
  appSecret: string
  autoConnect: boolean
  /** Feishu user ids (open_id) that may talk to the agent; nobody when empty. */
  allowedSenders: string[]
  /** Whether allowed senders are also answered inside group chats. */
  allowGroups: boolean
}

export const DEFAULT_BRIDGE_SETTINGS: BridgeSettings = { appId: '', appSecret: '', autoConnect: false, allowedSenders: [], allowGroups: false }

export function parseBridgeSettings(raw: string | null | undefined): BridgeSettings {
  let v: Record<string, unknown> = {}
  try {
    const parsed = raw ? JSON.parse(raw) : {}
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) v = parsed
  } catch {
    v = {}
  }
  const senders = Array.isArray(v.allowedSenders) ? v.allowedSenders : []
  return {
    appId: typeof v.appId === 'string' ? v.appId : '',
    appSecret: typeof v.appSecret === 'string' ? v.appSecret : '',
    autoConnect: v.autoConnect === true,
    allowedSenders: [...new Set(senders.filter((s): s is string => typeof s === 'string').map((s) => s.trim()).filter(Boolean))],
    allowGroups: v.allowGroups === true,
  }
}

/** The allow-list as typed in the settings: ids separated by commas, spaces or line breaks. */
export function parseSenderList(text: string): string[] {
  return [...new Set(text.split(/[\s,，]+/).map((s) => s.trim()).filter(Boolean))]
}

export interface BridgeInbound {
  platform: string
  chatId: string
  userId: string
  sessionKey: string
  text: string
  senderName?: string
  senderAvatar?: string
  isGroup: boolean
  attachments: unknown[]
}

export function normaliseInbound(raw: unknown): BridgeInbound | null {
  if (!raw || typeof raw !== 'object') return null
  const r = raw as Record<string, unknown>
  const s = (k: string) => (typeof r[k] === 'string' ? (r[k] as string) : '')
  return {
    platform: s('platform'),
    chatId: s('chatId'),
    userId: s('userId'),
    sessionKey: s('sessionKey'),
    text: s('text'),
    senderName: s('senderName') || undefined,
    senderAvatar: s('senderAvatar') || undefined,
    isGroup: r.isGroup === true,
    attachments: Array.isArray(r.attachments) ? r.attachments : [],
  }
}

/** Only senders on the user's list are answered, and in groups only when groups are switched on. */
export function isAllowedSender(message: Pick<BridgeInbound, 'userId' | 'isGroup'>, settings: Pick<BridgeSettings, 'allowedSenders' | 'allowGroups'>): boolean {
  if (!message.userId || !settings.allowedSenders.includes(message.userId)) return false
  return !message.isGroup || settings.allowGroups
}

export function batchKey(m: Pick<BridgeInbound, 'platform' | 'sessionKey' | 'chatId' | 'userId'>): string {
  return `${m.platform}:${m.sessionKey || m.chatId || m.userId}`
}

export function mergeMessages(messages: BridgeInbound[]): BridgeInbound {
  const first = messages[0]!
  const texts = messages.map((m) => m.text.trim()).filter(Boolean)
  return { ...first, text: texts.length ? texts.join('\n\n') : first.text, attachments: messages.flatMap((m) => m.attachments) }
}

export function requestText(m: BridgeInbound): string {
  const who = m.senderName || m.userId || m.chatId
  return [`【飞书${m.isGroup ? '群聊' : '私聊'}消息】来自 ${who}`, '', m.text.trim() || '[非文本消息]'].join('\n')
}

export function bridgeSessionTitle(m: BridgeInbound): string {
  const who = (m.senderName || m.userId || m.chatId).replace(/\s+/g, ' ').trim()
  return `飞书：${who}`.slice(0, 28) || '新的创作会话'
}

export function needsConfirmation(tool: Pick<ToolDefinition, 'requiresConfirmation' | 'confirmationLevel'>): boolean {
  return Boolean(tool.requiresConfirmation) || tool.confirmationLevel === 'confirm' || tool.confirmationLevel === 'force-confirm'
}

/**
 * Tool names a chat run may use: the bridge's read-only list, as far as this window has those
 * tools, never one that asks (nobody at the desk answers it), and of those only the ones the
 * writer left ticked when a selection is stored (an empty selection gives none).
 */
export function bridgeToolNames(
  catalogue: Pick<ToolDefinition, 'name' | 'scopes' | 'requiresConfirmation' | 'confirmationLevel'>[],
  searchToolNames: readonly string[] | undefined,
): string[] {
  const byName = new Map(catalogue.map((t) => [t.name, t]))
  return BRIDGE_RUN_TOOL_NAMES.filter((name) => {
    const t = byName.get(name)
    if (!t || needsConfirmation(t) || !(t.scopes.includes('agent') || t.scopes.includes('all'))) return false
    return searchToolNames === undefined || searchToolNames.includes(name)
  })
}

/** Removes mood blocks and image elements, which the chat cannot show. */
export function cleanReply(text: string): string {
  let out = stripMoodBlocks(text)
  out = out.replace(/<image\b[^>]*>[\s\S]*?<\/image>\s*/gi, '')
  const open = out.search(/<image\b/i)
  if (open >= 0) out = out.slice(0, open)
  out = out.replace(/<\/image>\s*/gi, '')
  return out.replace(/^\s+/, '')
}

/** The text that goes to the chat: cleaned, the fallback when empty, capped at the reply limit. */
export function shapeReply(text: string, fallback: string): string {
  const t = cleanReply(text).trim() || fallback
  if (t.length <= REPLY_LIMIT) return t
  return `${t.slice(0, REPLY_LIMIT - 20).trim()}\n\n${TRUNCATION_MARK}`
}
