// Some models write their tool calls into the reply text as DSML markup instead of using the
// tool-call channel. This filter sits between the streamed text and the visible reply: it
// holds back what may open such markup, cuts complete blocks out, and turns them into calls.

import type { ModelMessage, ToolSet } from 'ai'
import type { AgentEvent, ToolInvocation } from './events'

export const DSML_TEXT_TAIL_BUFFER_CHARS = 96
export const MAX_DSML_TOOL_CALLS_PER_BLOCK = 8

export interface DsmlToolCall {
  id: string
  name: string
  input: Record<string, unknown>
}

const DSML = 'D[ \\t]*S[ \\t]*M[ \\t]*L'
const PREFIX = '[^>\\r\\n]{0,120}?'
// Models write both "tool_calls" and "function_calls" as the block's tag name.
const CALLS_WORD = '(?:tool|function)(?:_|-|[ \\t]+)?calls'
const BLOCK_START = new RegExp(`<${PREFIX}${DSML}${PREFIX}(?:${CALLS_WORD}|invoke)`, 'i')
const BLOCK_END = new RegExp(`</${PREFIX}${DSML}${PREFIX}${CALLS_WORD}[^>\\r\\n]*>`, 'i')
const element = (word: string) =>
  new RegExp(`<${PREFIX}${DSML}${PREFIX}\\b${word}\\b([^>]*)>([\\s\\S]*?)</${PREFIX}${DSML}${PREFIX}${word}\\s*>`, 'gi')
const ATTRIBUTE = /([A-Za-z_][A-Za-z0-9_-]*)\s*=\s*(?:"([\s\S]*?)"|'([\s\S]*?)')/g
const NUMBER = /^-?\d+(?:\.\d+)?$/

export function decodeEntities(text: string): string {
  return text
    .replace(/&quot;|&#34;/g, '"')
    .replace(/&apos;|&#39;/g, "'")
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&')
}

function attributes(text: string): Record<string, string> {
  const out: Record<string, string> = {}
  for (const m of text.matchAll(ATTRIBUTE)) out[m[1]!] = decodeEntities(m[2] ?? m[3] ?? '')
  return out
}

export function parseDsmlValue(body: string, asString: boolean): unknown {
  const value = decodeEntities(body.trim())
  if (asString) return value
  if (value === '') return ''
  if (value === 'true') return true
  if (value === 'false') return false
  if (value === 'null') return null
  if (NUMBER.test(value)) return Number(value)
  if ((value.startsWith('{') && value.endsWith('}')) || (value.startsWith('[') && value.endsWith(']'))) {
    try {
      return JSON.parse(value)
    } catch {
      return value
    }
  }
  return value
}

export function parseDsmlToolCalls(block: string): DsmlToolCall[] {
  const calls: DsmlToolCall[] = []
  for (const m of block.matchAll(element('invoke'))) {
    if (calls.length >= MAX_DSML_TOOL_CALLS_PER_BLOCK) break
    const name = (attributes(m[1] ?? '').name ?? '').trim()
    if (!name) continue
    const input: Record<string, unknown> = {}
    for (const p of (m[2] ?? '').matchAll(element('parameter'))) {
      const attrs = attributes(p[1] ?? '')
      const key = (attrs.name ?? '').trim()
      if (!key) continue
      input[key] = parseDsmlValue(p[2] ?? '', attrs.string === 'true')
    }
    calls.push({ id: `dsml_${name}_${Date.now()}_${calls.length}`, name, input })
  }
  return calls
}

export interface DsmlFilterOptions {
  model?: string
  round?: number
}

/** One round's filter: feed text deltas, get back what may be shown. */
export class DsmlTextFilter {
  private pending = ''
  private inBlock = false
  private blockText = ''
  readonly calls: DsmlToolCall[] = []

  constructor(private readonly options: DsmlFilterOptions = {}) {}

  feed(delta: string): string {
    if (this.inBlock) this.blockText += delta
    else this.pending += delta
    return this.run(false)
  }

  flush(): string {
    return this.run(true)
  }

  private intercept(block: string): void {
    const calls = parseDsmlToolCalls(block)
    if (calls.length === 0) {
      console.warn('[CreationAgent] DSML-like tool call text was intercepted but no calls were parsed.')
      return
    }
    this.calls.push(...calls)
    console.warn('[CreationAgent] intercepted DSML tool call text fallback', {
      model: this.options.model,
      round: this.options.round,
      calls: calls.map((c) => c.name),
    })
  }

  private run(final: boolean): string {
    let out = ''
    for (;;) {
      if (this.inBlock) {
        const end = BLOCK_END.exec(this.blockText)
        if (end) {
          const stop = end.index + end[0].length
          this.intercept(this.blockText.slice(0, stop))
          this.pending = this.blockText.slice(stop) + this.pending
          this.blockText = ''
          this.inBlock = false
          continue
        }
        if (!final) return out
        if (BLOCK_START.test(this.blockText)) this.intercept(this.blockText)
        else out += this.blockText
        this.blockText = ''
        this.inBlock = false
        out += this.pending
        this.pending = ''
        return out
      }
      const start = BLOCK_START.exec(this.pending)
      if (start) {
        out += this.pending.slice(0, start.index)
        this.blockText = this.pending.slice(start.index)
        this.pending = ''
        this.inBlock = true
        continue
      }
      if (final) {
        out += this.pending
        this.pending = ''
        return out
      }
      const lt = this.pending.lastIndexOf('<')
      if (lt >= 0 && this.pending.length - lt <= DSML_TEXT_TAIL_BUFFER_CHARS) {
        out += this.pending.slice(0, lt)
        this.pending = this.pending.slice(lt)
      } else {
        out += this.pending
        this.pending = ''
      }
      return out
    }
  }
}

/** Values as compact JSON for the model, cut at the limit. */
export function safeCompactJson(value: unknown, limit: number): string {
  let textValue: string
  if (typeof value === 'string') textValue = value
  else {
    try {
      textValue = JSON.stringify(value) ?? String(value)
    } catch {
      textValue = String(value)
    }
  }
  return textValue.length > limit ? `${textValue.slice(0, limit)}...` : textValue
}

export interface DsmlExecutedCall {
  name: string
  input: unknown
  output: unknown
}

export function buildDsmlToolResultContext(results: DsmlExecutedCall[]): string {
  const parts = [
    '系统拦截到上一轮模型误输出的 DSML 工具调用协议，并已按当前可用工具执行。',
    '工具结果如下。请基于这些结果继续完成用户任务；不要输出 DSML/XML/HTML 样式的工具调用文本，也不要解释内部协议。',
    ...results.map(
      (r, i) =>
        `\n# 工具结果 ${i + 1}: ${r.name}\n输入：${safeCompactJson(r.input, 1200)}\n输出：${safeCompactJson(r.output, 2200)}`,
    ),
  ]
  return parts.join('\n\n')
}

export interface DsmlExecutionContext {
  tools: ToolSet | undefined
  messages: ModelMessage[]
  abortSignal: AbortSignal
  emit: (event: AgentEvent) => void
}

function invocation(call: DsmlToolCall, patch: Partial<ToolInvocation>): ToolInvocation {
  return { id: call.id, name: call.name, title: call.name, state: 'input-available', input: call.input, ...patch }
}

/** Runs intercepted calls one after another through the round's bound tools. */
export async function executeDsmlToolCalls(calls: DsmlToolCall[], ctx: DsmlExecutionContext): Promise<DsmlExecutedCall[]> {
  if (!ctx.tools) return []
  const results: DsmlExecutedCall[] = []
  for (const call of calls) {
    if (ctx.abortSignal.aborted) throw ctx.abortSignal.reason
    ctx.emit({ type: 'tool_call_started', toolCallId: call.id, invocation: invocation(call, {}) })
    let output: Record<string, unknown>
    const bound = ctx.tools[call.name] as { execute?: (input: unknown, options: object) => Promise<unknown>; inputSchema?: unknown } | undefined
    if (!bound || typeof bound.execute !== 'function') {
      output = { ok: false, error: `工具 ${call.name} 当前不可用或不在允许列表中` }
    } else {
      try {
        const checked = await validateBoundInput(bound.inputSchema, call.input)
        output = checked.ok
          ? ((await bound.execute(checked.value, { toolCallId: call.id, messages: ctx.messages, abortSignal: ctx.abortSignal })) as Record<string, unknown>)
          : { ok: false, error: checked.error }
      } catch (error) {
        if (ctx.abortSignal.aborted) throw ctx.abortSignal.reason
        output = { ok: false, error: error instanceof Error ? error.message : String(error) }
      }
    }
    const failed = !output || output.ok === false
    ctx.emit({
      type: 'tool_call_finished',
      toolCallId: call.id,
      invocation: invocation(call, {
        state: failed ? 'output-error' : 'output-available',
        output,
        ...(failed ? { errorText: typeof output?.error === 'string' && output.error ? output.error : '工具调用失败' } : {}),
      }),
    })
    results.push({ name: call.name, input: call.input, output })
  }
  return results
}

// Text calls get the same input check as native ones.
async function validateBoundInput(schema: unknown, input: unknown): Promise<{ ok: true; value: unknown } | { ok: false; error: string }> {
  const validate = (schema as { validate?: (v: unknown) => unknown } | undefined)?.validate
  if (typeof validate !== 'function') return { ok: true, value: input }
  const r = (await validate(input)) as { success: boolean; value?: unknown; error?: Error }
  return r.success ? { ok: true, value: r.value } : { ok: false, error: r.error?.message ?? '工具参数无效' }
}
