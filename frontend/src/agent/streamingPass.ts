// One streaming pass: model rounds with tool calls until the model answers without a tool or
// the round limit forces it to conclude. The loop runs one for the request; the prefetch runs
// small ones for the plan's research steps.

import { stepCountIs, streamText, type FinishReason, type LanguageModelUsage, type ModelMessage, type ToolSet } from 'ai'
import { maskSecretText } from '../shell/secretText'
import { shellTimeScale } from '../shell/ipc'
import { nextTask } from '../shell/afterPaint'
import { buildDsmlToolResultContext, DsmlTextFilter, executeDsmlToolCalls } from './dsml'
import { describeModelFailure, ModelCallError, modelErrorText } from './errorText'
import type { AgentEventHandler, AgentPlan, AgentUsage, ToolInvocation } from './events'
import type { AIProviderHandle } from './modelClient'
import { MoodTracker } from './mood'
import type { RunResult } from './runTypes'
import type { RunToolFactory } from './runTools'
import { mergeUsage, normalizeUsage } from './usage'

export const DEFAULT_MAX_TOOL_ROUNDS = 8
export const MAX_NO_TOOL_PLAN_CONTINUATIONS = 2
/**
 * How long a round waits for the service: for its first answer, and then between two pieces of
 * it. A service that accepted the request and then says nothing ends the round with an error
 * instead of keeping it "generating" for ever. Scaled by the test rig's factor.
 */
export const streamWatchdog = { firstResponseMs: 45_000, idleMs: 60_000 }

export const FORCE_FINAL_INSTRUCTION =
  '【强制收敛】不要再调用工具。请基于上方工具结果明确说明已完成的工作、未完成的工作和下一步需要用户确认或补充的事项；不要假装剩余工具已经执行。'

export const openToolSteps = (plan: AgentPlan | null) =>
  plan ? plan.steps.filter((s) => s.tools.length > 0 && (s.status === 'pending' || s.status === 'running')) : []

export function buildPlanContinuationMessage(plan: AgentPlan): string {
  const next = openToolSteps(plan)[0]
  return [
    '【系统执行守卫】',
    '你刚才只输出了分析或准备说明，但执行计划里还有需要工具完成的步骤。',
    '不要结束本轮，也不要继续解释计划；请立即推进下一个未完成步骤并调用对应工具。',
    ...(next ? [`下一个步骤：${next.action}（工具：${next.tools.join(', ')}）`] : []),
    '如果某个工具确实无法调用，请明确说明原因，并继续完成可执行的后续步骤。',
  ].join('\n')
}

function hostText(url: string): string {
  try {
    return url ? `（${new URL(url).host}）` : ''
  } catch {
    return ''
  }
}

/** Separator between the text of two rounds, so Markdown at the start of a round survives. */
function roundSeparator(before: string): string {
  if (!before.trim()) return ''
  if (before.endsWith('\n\n')) return ''
  return before.endsWith('\n') ? '\n' : '\n\n'
}

export interface StreamingPassOptions {
  client: AIProviderHandle
  /** The round's system text for the tools it offers (none when it offers none). */
  system: (offeredTools: readonly string[]) => string
  messages: ModelMessage[]
  toolFactory: RunToolFactory | null
  roundLimit?: number
  plan: AgentPlan | null
  forcedToolName?: string
  thinkingEnabled: boolean
  signal: AbortSignal
  emit: AgentEventHandler
  runMode?: string
}

/**
 * How long the stream is read without a break. A network chunk can carry hundreds of pieces, and
 * reading them runs in one go (promise callbacks only): past this time the thread goes to the
 * page's other work (input, the reveal, drawing) before the next piece of text.
 */
export const STREAM_SLICE_MS = 10

/**
 * The round's tools, each starting only once the round has read its call: a break in the reading
 * lets the library run ahead to a call, and the call's events (its confirmation) must still come
 * after those of everything the service sent before it.
 */
function afterItsCall(tools: ToolSet, signal: AbortSignal): { tools: ToolSet; read(id: string): void } {
  const read = new Set<string>()
  const waiting = new Map<string, () => void>()
  const wrapped: ToolSet = {}
  for (const [name, t] of Object.entries(tools)) {
    const execute = (t as { execute?: (input: unknown, options: { toolCallId: string }) => unknown }).execute
    wrapped[name] = !execute
      ? t
      : ({
          ...t,
          execute: async (input: unknown, options: { toolCallId: string }) => {
            if (!read.has(options.toolCallId) && !signal.aborted) {
              await new Promise<void>((resolve) => {
                waiting.set(options.toolCallId, resolve)
                signal.addEventListener('abort', () => resolve(), { once: true })
              })
            }
            return execute(input, options)
          },
        } as typeof t)
  }
  return {
    tools: wrapped,
    read(id) {
      read.add(id)
      waiting.get(id)?.()
      waiting.delete(id)
    },
  }
}

function timing(event: string, fields: Record<string, unknown>): void {
  console.debug('[CreationAgent][stream-timing]', { event, ...fields })
}

export async function runStreamingPass(o: StreamingPassOptions): Promise<RunResult> {
  const messages = [...o.messages]
  const L = o.roundLimit ?? DEFAULT_MAX_TOOL_ROUNDS
  let R = ''
  let reasoning = ''
  let usage: AgentUsage | null = null
  let lastMood = ''
  // The mood of all the text so far, followed piece by piece.
  const moods = new MoodTracker()
  let r = 0
  let c = 0

  for (;;) {
    if (o.signal.aborted) throw o.signal.reason
    const final = r >= L
    if (final) o.emit({ type: 'step_started', step: 'final_answer', stage: 'generating', title: '工具调用达到上限，整理已完成结果' })
    const started = Date.now()
    const base = { model: o.client.modelId, runMode: o.runMode, round: r + c + 1, forceFinal: final }
    const tools: ToolSet | undefined = final || !o.toolFactory ? undefined : o.toolFactory()
    const toolCount = tools ? Object.keys(tools).length : 0
    const system = o.system(tools ? Object.keys(tools) : [])
    const forced =
      r === 0 && !final && o.forcedToolName && !o.client.modelId.includes('deepseek-reasoner') && tools && o.forcedToolName in tools
        ? o.forcedToolName
        : undefined
    timing('streamText_start', { ...base, elapsedMs: 0, messageCount: messages.length, systemChars: system.length, toolsEnabled: toolCount > 0, toolCount, forcedToolName: forced })

    // The first of each kind of stream event in this round, for the timing log.
    const seenFirst = new Set<string>()
    const first = (event: string, fields: Record<string, unknown>) => {
      if (seenFirst.has(event)) return
      seenFirst.add(event)
      timing(event, { ...base, elapsedMs: Date.now() - started, ...fields })
    }
    const filter = new DsmlTextFilter({ model: o.client.modelId, round: r + 1 })
    let roundText = ''
    let sawToolCall = false
    let firstText = true
    const partial = new Map<string, string>()

    const release = (text: string) => {
      if (!text) return
      first('first_text_delta', { sawToolCallBeforeText: sawToolCall, deltaChars: text.length })
      const delta = (firstText ? roundSeparator(R) : '') + text
      firstText = false
      roundText += text
      R += delta
      o.emit({ type: 'text_delta', delta, full: R })
      const mood = moods.feed(delta)
      if (mood && mood !== lastMood) {
        lastMood = mood
        o.emit({ type: 'mood_detected', mood })
      }
    }
    const invocation = (id: string, name: string, patch: Partial<ToolInvocation>): ToolInvocation => ({
      id, name, title: name, state: 'input-available', ...patch,
    })

    const service = { label: o.client.providerLabel, url: o.client.baseUrl }
    // The round's own signal: the caller's, or the watchdog's when the service falls silent.
    const round = new AbortController()
    const calls = tools ? afterItsCall(tools, round.signal) : null
    const onOuterAbort = () => round.abort(o.signal.reason)
    o.signal.addEventListener('abort', onOuterAbort)
    let silent: 'first' | 'idle' | null = null
    let watchdog: ReturnType<typeof setTimeout> | undefined
    const arm = (phase: 'first' | 'idle') => {
      clearTimeout(watchdog)
      const ms = (phase === 'first' ? streamWatchdog.firstResponseMs : streamWatchdog.idleMs) * shellTimeScale()
      watchdog = setTimeout(() => {
        silent = phase
        round.abort(new Error('the model service fell silent'))
      }, ms)
    }
    arm('first')

    // The round's end as the library reports it when its stream closes. Its own promises for the
    // finish, the usage and the messages each split the stream again and go over every piece
    // kept so far once more: with thousands of pieces, a long hold of the page just after the end.
    const end: { of: { finishReason: FinishReason; totalUsage: LanguageModelUsage; messages: ModelMessage[] } | null } = { of: null }
    const result = streamText({
      model: o.client.model,
      system: final ? `${system}\n\n${FORCE_FINAL_INSTRUCTION}` : system,
      messages,
      ...(calls && toolCount > 0 ? { tools: calls.tools } : {}),
      ...(forced ? { toolChoice: { type: 'tool' as const, toolName: forced } } : {}),
      ...(final ? {} : { stopWhen: stepCountIs(1) }),
      ...(o.client.providerOptions ? { providerOptions: o.client.providerOptions as never } : {}),
      abortSignal: round.signal,
      onFinish: (e) => {
        end.of = { finishReason: e.finishReason, totalUsage: e.totalUsage, messages: e.response.messages }
      },
    })

    let finishReason: string | undefined
    // Tools run inside the round (one may wait for the writer's approval as long as they like):
    // while any runs, the service is not expected to speak.
    let toolsRunning = 0
    let slice = 0
    // Whether the page's other tasks have had a turn since the run of reading began (a task queued
    // then has run): the next piece starts a new run. A gap between two pieces does not tell, as
    // the library may spend it parsing what came, without letting anything else in.
    let freed = true
    try {
      for await (const part of result.fullStream) {
        const at = performance.now()
        if (freed) {
          freed = false
          slice = at
          void nextTask().then(() => (freed = true))
        } else if ((part.type === 'text-delta' || part.type === 'reasoning-delta') && at - slice > STREAM_SLICE_MS) {
          await nextTask()
          if (o.signal.aborted) throw o.signal.reason
          slice = performance.now()
        }
        const p = part as Record<string, any>
        if (part.type === 'tool-call') toolsRunning++
        else if (part.type === 'tool-result' || part.type === 'tool-error' || (part.type as string) === 'tool-output-denied') toolsRunning = Math.max(0, toolsRunning - 1)
        if (toolsRunning > 0) clearTimeout(watchdog)
        else if (part.type !== 'start') arm('idle')
        switch (part.type) {
          case 'text-delta':
            release(filter.feed(p.text ?? ''))
            break
          case 'reasoning-delta':
            if (p.text) first('first_reasoning_delta', { deltaChars: p.text.length })
            if (o.thinkingEnabled && p.text) {
              reasoning += p.text
              o.emit({ type: 'reasoning_delta', delta: p.text, full: reasoning })
            }
            break
          case 'tool-input-start': {
            sawToolCall = true
            first('first_tool_event', { partType: part.type, toolName: p.toolName })
            const id = p.id ?? p.toolCallId ?? `${p.toolName ?? 'tool'}_${Date.now()}`
            partial.set(id, '')
            o.emit({ type: 'tool_call_started', toolCallId: id, invocation: invocation(id, p.toolName, { state: 'input-streaming', input: '' }) })
            break
          }
          case 'tool-input-delta': {
            sawToolCall = true
            const id = p.id ?? p.toolCallId
            const text = (partial.get(id) ?? '') + (p.delta ?? '')
            partial.set(id, text)
            o.emit({ type: 'tool_call_started', toolCallId: id, invocation: invocation(id, p.toolName ?? '', { state: 'input-streaming', input: text }) })
            break
          }
          case 'tool-call':
            sawToolCall = true
            first('first_tool_event', { partType: part.type, toolName: p.toolName })
            partial.delete(p.toolCallId)
            o.emit({ type: 'tool_call_started', toolCallId: p.toolCallId, invocation: invocation(p.toolCallId, p.toolName, { input: p.input }) })
            calls?.read(p.toolCallId)
            break
          case 'tool-result': {
            sawToolCall = true
            const output = p.output as { ok?: boolean; error?: string } | undefined
            const failed = output?.ok === false
            first('first_tool_result', { toolName: p.toolName, failed })
            o.emit({
              type: 'tool_call_finished',
              toolCallId: p.toolCallId,
              invocation: invocation(p.toolCallId, p.toolName, {
                state: failed ? 'output-error' : 'output-available',
                input: p.input,
                output,
                ...(failed ? { errorText: maskSecretText(String(output?.error || '工具调用失败')) } : {}),
              }),
            })
            break
          }
          case 'tool-error': {
            sawToolCall = true
            first('first_tool_result', { toolName: p.toolName, failed: true })
            // The writer's text; the model hears the library's own through the round's messages.
            const errorText = modelErrorText(p.error, service)
            o.emit({
              type: 'tool_call_finished',
              toolCallId: p.toolCallId,
              invocation: invocation(p.toolCallId, p.toolName, { state: 'output-error', input: p.input, errorText, output: { ok: false, error: errorText } }),
            })
            break
          }
          case 'finish-step':
            if (p.finishReason === 'tool-calls') sawToolCall = true
            break
          case 'error':
            throw p.error
          default:
            if ((part.type as string) === 'tool-output-denied') {
              o.emit({
                type: 'tool_call_finished',
                toolCallId: p.toolCallId,
                invocation: invocation(p.toolCallId, p.toolName, { state: 'output-error', errorText: '工具输出被拒绝', output: { ok: false, error: '工具输出被拒绝' } }),
              })
            }
        }
      }
      release(filter.flush())
      finishReason = end.of ? end.of.finishReason : await result.finishReason
    } catch (error) {
      if (o.signal.aborted) throw o.signal.reason
      if (silent) {
        const host = hostText(service.url)
        throw new ModelCallError(
          silent === 'first'
            ? `${service.label} 长时间没有响应${host}，已停止等待；请检查网络连接、接口地址或 API Key`
            : `${service.label} 长时间没有返回新内容${host}，已停止等待，回答不完整`,
          error,
        )
      }
      throw describeModelFailure(error, service)
    } finally {
      clearTimeout(watchdog)
      o.signal.removeEventListener('abort', onOuterAbort)
      // The engine never frees the library's streams of the round (their sources reach the
      // streams themselves), and with them the tool set they were given: emptied, it no longer
      // holds the tools' closures and, through them, the turn and its reply.
      if (calls) for (const name of Object.keys(calls.tools)) delete calls.tools[name]
    }
    if (finishReason === 'tool-calls') sawToolCall = true
    // A stream that ended without the service's finish (no finish reason, no end mark) was cut:
    // what came is not the whole answer, however complete it looks.
    if ((finishReason === 'unknown' || finishReason === 'error') && !sawToolCall && filter.calls.length === 0) {
      throw new ModelCallError(`${service.label} 的回答没有正常结束${hostText(service.url)}，内容不完整`, new Error(`finish reason ${finishReason}`))
    }

    const intercepted = filter.calls
    let executed = 0
    if (intercepted.length > 0 && !final) {
      const results = await executeDsmlToolCalls(intercepted, { tools, messages, abortSignal: o.signal, emit: o.emit })
      executed = results.length
      if (executed > 0) sawToolCall = true
      const own = roundText.trim()
      if (own) messages.push({ role: 'assistant', content: own })
      if (executed > 0) messages.push({ role: 'user', content: buildDsmlToolResultContext(results) })
    } else if (intercepted.length > 0) {
      const own = roundText.trim()
      if (own) messages.push({ role: 'assistant', content: own })
    } else {
      messages.push(...(end.of ? end.of.messages : ((await result.response).messages as ModelMessage[])))
    }
    usage = mergeUsage(usage, normalizeUsage(end.of ? end.of.totalUsage : await result.totalUsage))
    timing('streamText_finish', {
      ...base, elapsedMs: Date.now() - started, finishReason, sawToolCall, contentChars: roundText.length,
      reasoningChars: reasoning.length, emittedText: roundText.length > 0, emittedTool: sawToolCall, interceptedDsmlToolCalls: intercepted.length,
    })

    if (final) break
    const pending = openToolSteps(o.plan)
    if (!sawToolCall && pending.length > 0 && c < MAX_NO_TOOL_PLAN_CONTINUATIONS) {
      messages.push({ role: 'user', content: buildPlanContinuationMessage(o.plan!) })
      c++
      timing('plan_guard_continue_after_no_tool', { ...base, elapsedMs: Date.now() - started, pendingToolSteps: pending.length, continuationRound: c })
      continue
    }
    if (sawToolCall) {
      r++
      continue
    }
    break
  }
  return { content: R, usage }
}
