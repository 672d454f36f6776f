// Confirmation levels of tools, and the wrapper that runs a tool for the model: it asks the
// run's approval handler first where the level demands it, retries read-only tools once,
// records the call and shapes the result the model sees.

import { CONSENT_NEVER_REMEMBERED_TOOL_NAMES } from './catalog'
import type { ConfirmationLevel, ToolDefinition, ToolExecutionContext, ToolResult } from './toolTypes'
import { recordToolCall } from './usage'

export const FORCE_CONFIRM_TOOL_NAMES: readonly string[] = [
  'publish_wechat_article', 'remove_mcp_server', 'configure_wechat_account', 'configure_network_search',
  'configure_ai_image_service', 'configure_ai_provider',
]
export const NOTIFY_TOOL_NAMES: readonly string[] = [
  'generate_ai_image', 'generate_cover_image', 'generate_cover_recommendation', 'generate_title_candidates', 'upload_image',
  'upload_cover_image', 'test_wechat_account_config', 'test_network_search_config', 'test_ai_image_config', 'test_ai_provider_config',
]
export const SILENT_TOOL_PATTERNS: readonly string[] = ['search_', 'fetch_', 'query_', 'ask_', 'get_', 'read_', 'recall_', 'list_']
export const CONFIRM_TOOL_PATTERNS: readonly string[] = [
  'write_', 'replace_', 'insert_', 'save_', 'delete_', 'create_', 'publish_', 'configure_', 'apply_', 'run_', 'copy_', 'remember_',
]
const RETRYABLE_PATTERNS = ['search_', 'fetch_', 'query_', 'ask_', 'get_', 'read_', 'recall_']

export const toolRetry = { delayMs: 2000 }

export type ApprovalHandler = (tool: ToolDefinition, input: unknown) => Promise<boolean>

export function resolveToolConfirmationLevel(def: Pick<ToolDefinition, 'name' | 'confirmationLevel' | 'requiresConfirmation'>): ConfirmationLevel {
  if (def.confirmationLevel) return def.confirmationLevel
  if (FORCE_CONFIRM_TOOL_NAMES.includes(def.name)) return 'force-confirm'
  if (NOTIFY_TOOL_NAMES.includes(def.name)) return 'notify'
  if (def.requiresConfirmation === true) return 'confirm'
  if (SILENT_TOOL_PATTERNS.some((p) => def.name.startsWith(p))) return 'silent'
  if (CONFIRM_TOOL_PATTERNS.some((p) => def.name.startsWith(p))) return 'confirm'
  return 'silent'
}

export const needsApproval = (level: ConfirmationLevel): boolean => level === 'confirm' || level === 'force-confirm'

function message(error: unknown): string {
  if (error instanceof Error && error.message) return error.message
  if (typeof error === 'string' && error) return error
  return '工具调用失败'
}

function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(signal.reason)
    const t = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort)
      resolve()
    }, ms)
    function onAbort() {
      clearTimeout(t)
      reject(signal!.reason)
    }
    signal?.addEventListener('abort', onAbort, { once: true })
  })
}

async function runOnce(def: ToolDefinition, input: unknown, context: ToolExecutionContext): Promise<ToolResult> {
  try {
    const r = await def.execute(input, context)
    return r && typeof r === 'object' ? r : { ok: false, error: '工具调用失败' }
  } catch (error) {
    if (context.signal?.aborted) throw context.signal.reason
    return { ok: false, error: message(error) }
  }
}

export async function executeToolWithRetry(def: ToolDefinition, input: unknown, context: ToolExecutionContext): Promise<ToolResult> {
  const level = resolveToolConfirmationLevel(def)
  const retryable = !needsApproval(level) && RETRYABLE_PATTERNS.some((p) => def.name.startsWith(p))
  const first = await runOnce(def, input, context)
  if (first.ok || !retryable) return first
  await sleep(toolRetry.delayMs, context.signal)
  return runOnce(def, input, context)
}

export function toDisplayToolResult(result: ToolResult): ToolResult {
  if (result.ok) return { ok: true, data: result.data, displayText: result.displayText, citations: result.citations }
  return { ok: false, error: result.error || '工具调用失败' }
}

// A cancelled run stops waiting for an answer that may never come.
function untilAborted<T>(promise: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (!signal) return promise
  return new Promise<T>((resolve, reject) => {
    if (signal.aborted) return reject(signal.reason)
    const onAbort = () => reject(signal.reason)
    signal.addEventListener('abort', onAbort, { once: true })
    promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort))
  })
}

export interface ToolWrapperOptions {
  context: ToolExecutionContext
  confirmToolCall?: ApprovalHandler
  onConfirmationRequired?: (def: ToolDefinition, input: unknown) => void
  /** What one result may hold for the model (JSON characters); the balanced profile's by default. */
  toolResultChars?: number
}

// A failing check asks rather than running unasked.
function callNeedsApproval(def: ToolDefinition, input: unknown): boolean {
  if (!def.confirmWhen) return false
  try {
    return def.confirmWhen(input) === true
  } catch {
    return true
  }
}

/** Runs a definition the way the model's calls must run it (approval, retry, record, shape). */
export async function runToolForModel(def: ToolDefinition, input: unknown, options: ToolWrapperOptions): Promise<ToolResult> {
  const level = resolveToolConfirmationLevel(def)
  if (needsApproval(level) || callNeedsApproval(def, input)) {
    options.onConfirmationRequired?.(def, input)
    let approved = false
    if (options.confirmToolCall) {
      try {
        approved = (await untilAborted(options.confirmToolCall(def, input), options.context.signal)) === true
      } catch {
        approved = false
      }
    }
    if (options.context.signal?.aborted) throw options.context.signal.reason
    if (!approved) return { ok: false, error: `用户已拒绝执行工具 ${def.name}` }
  }
  const result = await executeToolWithRetry(def, input, options.context)
  recordToolCall(def.name, result.ok ? 'success' : 'error')
  return toDisplayToolResult(result)
}


// ---------------------------------------------------------------------------------------
// What a confirmation shows

const CONTROL_PICTURES: Record<number, string> = { 0x7f: '␡' }
const INVISIBLE = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u00ad\u061c\u115f\u1160\u180e\u200b-\u200f\u2028-\u202f\u205f-\u206f\u3164\ufeff\ufff9-\ufffb]/gu
// Six or more of one blank in a row: enough to push the rest of a line out of sight.
const BLANK_RUN = /( |\t|[\u00a0\u1680\u2000-\u200a\u3000])\1{5,}/g

const codePoint = (c: string) => `U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}`

/**
 * Text as a confirmation must show it: nothing invisible, nothing pushed out of sight. Control
 * characters become their pictures (NUL is "␀", a carriage return "␍"), format and zero-width
 * characters their code point, a long run of one blank its count ("␠×150"). Line breaks stay.
 */
export function visibleText(text: string): string {
  return String(text ?? '')
    .replace(BLANK_RUN, (run) => {
      const c = run[0]!
      const name = c === ' ' ? '␠' : c === '\t' ? '␉' : `⟨${codePoint(c)}⟩`
      return `${name}×${run.length}`
    })
    .replace(INVISIBLE, (c) => {
      const n = c.charCodeAt(0)
      if (n < 0x20) return String.fromCharCode(0x2400 + n)
      return CONTROL_PICTURES[n] ?? `⟨${codePoint(c)}⟩`
    })
}

const SECRET_KEY = /(appsecret|app_secret|apikey|api_key|secretkey|secret_key|accesstoken|access_token|authorization|password|token|secret)$/i

function inputValue(value: unknown, indent: string): string {
  if (typeof value === 'string') return visibleText(value)
  if (value === null || typeof value !== 'object') return String(value)
  const entries = Array.isArray(value) ? value.map((v, i) => [String(i), v] as const) : Object.entries(value)
  if (entries.length === 0) return Array.isArray(value) ? '[]' : '{}'
  return entries.map(([k, v]) => `\n${indent}  ${visibleText(k)}: ${SECRET_KEY.test(k) && v ? '***' : inputValue(v, `${indent}  `)}`).join('')
}

/** Every argument of a call, whole, one per line, secrets masked. */
export function describeToolInput(input: unknown): string {
  if (input === undefined || input === null) return '（无参数）'
  if (typeof input !== 'object') return visibleText(String(input))
  const entries = Object.entries(input as Record<string, unknown>)
  if (entries.length === 0) return '（无参数）'
  return entries.map(([k, v]) => `${visibleText(k)}: ${SECRET_KEY.test(k) && v ? '***' : inputValue(v, '')}`).join('\n')
}

/** What the approval banner shows for a call: the tool's own text, else every argument. */
export function confirmationSummary(def: Pick<ToolDefinition, 'confirmationText'>, input: unknown): string {
  if (def.confirmationText) {
    try {
      const own = def.confirmationText(input)
      if (typeof own === 'string' && own.trim()) return visibleText(own)
    } catch {
      // A broken text must not hide the call: the arguments are shown instead.
    }
  }
  return describeToolInput(input)
}

// ---------------------------------------------------------------------------------------
// Remembered consent

function folderOf(path: string): string {
  const p = path.replace(/\\/g, '/').replace(/\/+$/, '')
  const i = p.lastIndexOf('/')
  return i < 0 ? '.' : p.slice(0, i) || '/'
}

// The arguments that name the file a tool reads or writes (a workspace path, a local picture to
// upload): consent covers that file's folder only.
const FILE_ARGUMENTS = ['path', 'imagePath', 'imageSource']

/**
 * What "本次对话不再询问" may cover for this call: the same tool and, for a tool that names a
 * file, the same folder. Null when it is never remembered: high-risk tools, which are always
 * asked, and the shell, terminal, install, scheduling and settings tools.
 */
export function consentScope(def: Pick<ToolDefinition, 'name' | 'confirmationLevel' | 'requiresConfirmation'>, input: unknown): string | null {
  if (CONSENT_NEVER_REMEMBERED_TOOL_NAMES.has(def.name) || def.name.startsWith('configure_')) return null
  if (resolveToolConfirmationLevel(def) === 'force-confirm') return null
  const args = input && typeof input === 'object' ? (input as Record<string, unknown>) : {}
  for (const key of FILE_ARGUMENTS) {
    const value = args[key]
    if (typeof value === 'string' && value.trim()) return `${def.name}\u0000${folderOf(value.trim())}`
  }
  return def.name
}
