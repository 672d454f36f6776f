// Confirmation levels of tools, and the wrapper that runs a tool for the model: it asks the
// run's approval handler first where the level demands it, retries read-only tools once,
// records the call and shapes the result the model sees.

import { jsonSchema, tool, type Tool } from 'ai'
import { compileToolSchema } from './toolSchema'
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

/** The definition as a tool of the call library, with its validated input schema. */
export function createAISDKTool(def: ToolDefinition, options: ToolWrapperOptions): Tool {
  const compiled = compileToolSchema(def.inputSchema)
  return tool({
    description: def.description,
    inputSchema: jsonSchema<any>(def.inputSchema as never, {
      validate: (value) => {
        const r = compiled.validate(value)
        return r.ok ? { success: true, value: r.value } : { success: false, error: new Error(r.error) }
      },
    }),
    execute: (input: unknown) => runToolForModel(def, input, options),
  }) as Tool
}
