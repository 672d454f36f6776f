// Parallel prefetch: the plan's pure research steps run as small concurrent sub-passes before
// the main pass, which gets their summaries instead of doing the searches itself.

import { NETWORK_SEARCH_TOOL_NAMES } from '../catalog'
import type { AgentEventHandler, AgentPlan, PlanStep } from '../events'
import type { RunInput } from '../runTypes'
import { runStreamingPass } from '../streamingPass'
import type { AIProviderHandle } from '../modelClient'
import { createRunToolFactory, type RunToolInput } from '../runTools'

export const MAX_PARALLEL_PREFETCH_STEPS = 3

const PREFETCH_SYSTEM =
  '你是 Caldora Agent 的并行资料预取子任务。只负责收集资料，不写最终交付物。\n必须优先调用允许的检索工具。完成后输出简洁摘要，供主 Agent 使用。'

const marker = (id: string) => `<!-- step:${id} -->`

function eligibleSteps(plan: AgentPlan): PlanStep[] {
  const done = (id: string) => plan.steps.find((s) => s.id === id)?.status === 'done'
  return plan.steps.filter(
    (s) => s.status === 'pending' && s.tools.length > 0 && s.dependsOn.every(done) && s.tools.every((t) => NETWORK_SEARCH_TOOL_NAMES.includes(t)),
  )
}

export async function runParallelPrefetchSteps(
  input: RunInput & { signal: AbortSignal; groundingContext?: RunToolInput['groundingContext'] },
  plan: AgentPlan | null,
  client: AIProviderHandle,
  emit: AgentEventHandler,
): Promise<string> {
  const mode = input.runMode ?? input.settings?.runMode ?? 'fast'
  if (mode !== 'deep' || !plan || !input.webSearchEnabled) return ''
  const signal = input.signal
  const collected: string[] = []
  const planChanged = () => emit({ type: 'plan_created', plan })
  // The sub-pass's own words go to the main pass, never to the chat; its tool cards do show.
  const forward: AgentEventHandler = (e) => {
    if (e.type !== 'text_delta') emit(e)
  }

  let processed = 0
  while (processed < MAX_PARALLEL_PREFETCH_STEPS) {
    const batch = eligibleSteps(plan).slice(0, MAX_PARALLEL_PREFETCH_STEPS - processed)
    if (batch.length === 0) break
    const results = await Promise.allSettled(
      batch.map(async (step) => {
        step.status = 'running'
        planChanged()
        const dependencies = step.dependsOn
          .map((id) => collected.find((block) => block.includes(marker(id))))
          .filter((b): b is string => Boolean(b))
          .join('\n\n')
        const request = [
          `用户原始需求：${input.requestText}`,
          dependencies ? `已完成依赖步骤资料：\n${dependencies}` : '',
          `请只完成这个资料预取步骤：${step.action}`,
          `只能按需调用这些工具：${step.tools.join(', ')}`,
          '输出简洁的资料摘要、关键事实和可用来源链接；不要撰写最终正文。',
        ].filter((l) => l)
        const pass = await runStreamingPass({
          client,
          system: () => PREFETCH_SYSTEM,
          messages: [{ role: 'user', content: request.join('\n') }],
          toolFactory: createRunToolFactory(input, forward, signal, (name) => step.tools.includes(name) && (input.toolFilter?.(name) ?? true)),
          roundLimit: Math.min(3, Math.max(1, step.tools.length + 1)),
          plan: null,
          thinkingEnabled: client.thinkingEnabled,
          signal,
          emit: forward,
          runMode: mode,
        })
        step.status = 'done'
        planChanged()
        const text = pass.content.trim()
        return text ? `${marker(step.id)}\n### ${step.action}\n${text}` : ''
      }),
    )
    if (signal.aborted) throw signal.reason
    batch.forEach((step, i) => {
      processed++
      const r = results[i]!
      if (r.status === 'fulfilled' && r.value) collected.push(r.value)
      else {
        if (r.status === 'rejected') console.warn('[CreationAgent] prefetch step skipped:', r.reason)
        step.status = 'skipped'
        planChanged()
      }
    })
    if (results.every((r) => r.status === 'rejected')) break
  }
  return collected.length > 0 ? ['【并行预取资料】', ...collected].join('\n\n') : ''
}
