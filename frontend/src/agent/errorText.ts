// What the writer reads when a call on a model service fails: Chinese, naming the service and,
// where it helps, its host and HTTP status. The call library's own English texts ("Invalid JSON
// response", "Load failed", "JSON parsing failed: …", "Model tried to call unavailable tool …")
// stay with the library and the model; the writer never reads them as they are.

import { isCancellation, toError, unwrapModelError } from './errors'

export interface ServiceHint {
  /** The service as the writer knows it ("Kimi", "DeepSeek"). */
  label?: string
  /** The address called, for the host. */
  url?: string
}

const CJK = /[\u3400-\u9fff]/
const NETWORK_TEXTS = [
  /^load failed$/i,
  /^failed to fetch$/i,
  /^networkerror when attempting to fetch resource\.?$/i,
  /^fetch failed$/i,
  /^network ?error$/i,
  /^terminated$/i,
  /^the network connection was lost\.?$/i,
  /^Cannot connect to API:/,
  /ECONNREFUSED|ECONNRESET|EPIPE|ETIMEDOUT|socket hang up|other side closed/i,
]

function hostOf(url: string | undefined): string {
  if (!url) return ''
  try {
    return new URL(url).host
  } catch {
    return ''
  }
}

/** The service's own message of an error answer's body, if it gave one. */
function bodyMessage(body: unknown): string {
  if (typeof body !== 'string' || !body.trim()) return ''
  try {
    const parsed = JSON.parse(body) as { error?: { message?: unknown } | string; message?: unknown }
    const m = typeof parsed?.error === 'string' ? parsed.error : (parsed?.error?.message ?? parsed?.message)
    return typeof m === 'string' ? m.trim() : ''
  } catch {
    // Plain text is the message when it is short and not a page of markup.
    const text = body.trim()
    return text.length <= 200 && !text.includes('<') ? text : ''
  }
}

/** The Chinese text of a failed model call, a tool call the model got wrong included. */
export function modelErrorText(error: unknown, service: ServiceHint = {}): string {
  const inner = unwrapModelError(error)
  if (isCancellation(inner)) return '已取消'
  const e = (inner && typeof inner === 'object' ? inner : {}) as {
    name?: unknown; message?: unknown; statusCode?: unknown; url?: unknown; responseBody?: unknown; toolName?: unknown; data?: unknown
  }
  const name = typeof e.name === 'string' ? e.name : ''
  const message = (typeof e.message === 'string' ? e.message : typeof inner === 'string' ? inner : '').trim()
  const status = typeof e.statusCode === 'number' ? e.statusCode : undefined
  const host = hostOf(typeof e.url === 'string' ? e.url : service.url)
  const who = service.label?.trim() || host || '模型服务'
  const where = [host && host !== who ? host : '', status ? `HTTP ${status}` : ''].filter(Boolean).join('，')
  const at = where ? `（${where}）` : ''

  const unavailable = /^Model tried to call unavailable tool '([^']*)'/.exec(message)
  if (name === 'AI_NoSuchToolError' || unavailable) {
    const tool = typeof e.toolName === 'string' ? e.toolName : (unavailable?.[1] ?? '')
    return `模型调用了本次不可用的工具 ${tool}`.trim()
  }
  const badInput = /^Invalid input for tool ([^:]+):\s*([\s\S]*)$/.exec(message)
  if (name === 'AI_InvalidToolInputError' || badInput) {
    const tool = typeof e.toolName === 'string' ? e.toolName : (badInput?.[1] ?? '').trim()
    const reason = badInput?.[2] ?? message
    if (/JSON parsing failed/i.test(reason)) return `模型给工具 ${tool} 的参数不是有效的 JSON`
    // The tool's own check speaks Chinese ("path 为必填项"): the writer reads which field.
    const detail = (reason.split('Error message:').at(-1) ?? '').trim()
    return CJK.test(detail) ? `模型给工具 ${tool} 的参数不符合要求：${detail}` : `模型给工具 ${tool} 的参数不符合要求`
  }

  // An error answer: the service's own words (its Chinese as it is; its English with who and where).
  const said = status === undefined || status >= 400 ? bodyMessage(e.responseBody) : ''
  if (said) return CJK.test(said) ? said : `${who} 返回错误${at}：${said}`
  if (status !== undefined && status >= 400) return CJK.test(message) ? message : `${who} 返回错误${at}${message ? `：${message}` : ''}`

  if (message === 'Invalid JSON response') return `${who} 的回答无法解析${at}：不是有效的 JSON`
  if (name === 'AI_JSONParseError' || message.startsWith('JSON parsing failed')) return `${who} 返回了无法解析的数据${at}`
  if (name === 'AI_TypeValidationError' || message.startsWith('Type validation failed')) return `${who} 返回的数据格式不符合预期${at}`
  if (NETWORK_TEXTS.some((re) => re.test(message))) return `与 ${who} 的网络连接失败或中断${at}`
  if (name === 'TimeoutError') return `${who} 长时间没有响应${at}`
  if (!message) return 'AI 请求失败'
  return message
}

/** A failure carrying the writer's text; the original stays as its cause. */
export class ModelCallError extends Error {
  constructor(message: string, cause: unknown) {
    super(message, { cause })
    this.name = 'ModelCallError'
  }
}

export function describeModelFailure(error: unknown, service: ServiceHint = {}): Error {
  if (error instanceof ModelCallError) return error
  if (isCancellation(unwrapModelError(error))) return toError(error)
  return new ModelCallError(modelErrorText(error, service), error)
}
