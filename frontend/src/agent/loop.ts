// One user request carried to its final answer: model rounds with tool calls until the model
// answers without a tool or a round limit forces it to conclude, every step reported as an
// event to the caller.

import type { ModelMessage } from 'ai'
import { compressContextFiles, compressConversationHistory, type CompressionMode } from './compression'
import { CancelledError, toError } from './errors'
import type { AgentEvent, AgentEventHandler, AgentPlan } from './events'
import { createAIProvider } from './modelClient'
import { stripMoodBlocks } from './mood'
import { buildSystemPrompt } from './systemPrompt'
import { createRunToolFactory } from './runTools'
import { buildSkillContextText, skillAllowsTool, skillRegistry } from './skills/registry'
import { recordChatCompletion } from './usage'
import { isMemoryEnabled, loadMemoryContext } from './memory'
import { runFreshnessGate, runParallelPrefetchSteps, runPlanner, shouldRunPlanner } from './planner'
import type { RunInput, RunResult } from './runTypes'
import { DEFAULT_MAX_TOOL_ROUNDS, openToolSteps, runStreamingPass } from './streamingPass'

// What a run takes and gives, for the callers of `runCreationAgent`.
export type { RunInput, RunResult }

export const MAX_DYNAMIC_TOOL_ROUNDS = 16

const defaultMemoryContext = async (input: RunInput) =>
  (await isMemoryEnabled()) ? loadMemoryContext(input.memoryRequestText || input.requestText) : ''

export function resolveMaxToolRounds(plan: AgentPlan | null | undefined): number {
  const n = plan?.estimatedToolCalls
  if (!plan || typeof n !== 'number' || !(n > 0)) return DEFAULT_MAX_TOOL_ROUNDS
  return Math.min(MAX_DYNAMIC_TOOL_ROUNDS, Math.max(2, Math.ceil(n) + 2))
}

export function estimateWorkflowToolRounds(requestText: string, plan: AgentPlan | null | undefined): number {
  const tools = plan?.steps.flatMap((s) => s.tools) ?? []
  if (/公众号|草稿|发布|排版|封面|上传|文章|推文|wechat/i.test(requestText) || tools.some((t) => t === 'create_wechat_draft' || t === 'publish_wechat_article')) return 12
  if (/配置|设置|api\s*key|appsecret|appid|provider|模型|生图/i.test(requestText) || tools.some((t) => t.startsWith('configure_') || t.startsWith('test_'))) return 10
  return 8
}

// ---------------------------------------------------------------------------------------

function trackPlan(plan: AgentPlan, name: string, failed: boolean, completed: Set<string>): boolean {
  let changed = false
  const idx = plan.steps.findIndex((s) => s.tools.includes(name) && (s.status === 'pending' || s.status === 'running'))
  if (idx < 0) return false
  const step = plan.steps[idx]!
  const next = failed ? 'skipped' : step.tools.every((t) => completed.has(t)) ? 'done' : 'running'
  if (step.status !== next) {
    step.status = next
    changed = true
  }
  for (const s of plan.steps.slice(0, idx)) {
    if (s.status === 'pending' && s.tools.length === 0) {
      s.status = 'done'
      changed = true
    }
  }
  return changed
}

function closePlan(plan: AgentPlan, status: 'skipped' | 'done', onlyWithoutTools: boolean): boolean {
  let changed = false
  for (const s of plan.steps) {
    if ((s.status === 'pending' || s.status === 'running') && (!onlyWithoutTools || s.tools.length === 0)) {
      s.status = status
      changed = true
    }
  }
  return changed
}

export async function runCreationAgent(input: RunInput, onEvent: AgentEventHandler = () => {}): Promise<RunResult> {
  const controller = new AbortController()
  const signal = controller.signal
  const outer = input.abortSignal
  const onOuterAbort = () => controller.abort(outer!.reason)
  if (outer?.aborted) controller.abort(outer.reason)
  else outer?.addEventListener('abort', onOuterAbort)
  input.registerCancelHandler?.(() => controller.abort(new CancelledError()))
  const runMode = input.runMode ?? input.settings?.runMode ?? 'fast'

  let plan: AgentPlan | null = null
  const completed = new Set<string>()
  const emit: AgentEventHandler = (event: AgentEvent) => {
    if ((event.type === 'tool_call_started' || event.type === 'tool_call_finished') && event.invocation.name) {
      const inv = event.invocation
      if (event.type === 'tool_call_finished') {
        if (inv.state === 'output-available') {
          completed.add(inv.name)
          if (inv.name === 'save_artifact') {
            const out = inv.output as { data?: Record<string, unknown> } & Record<string, unknown>
            const d = (out?.data && typeof out.data === 'object' ? out.data : out) as Record<string, unknown>
            const content = typeof d?.content === 'string' ? d.content : ''
            const fileName = String(d?.fileName || d?.displayName || '')
            if (content && fileName) {
              onEvent({
                type: 'artifact_saved',
                result: {
                  fileName, diskName: String(d.diskName ?? ''), content, reviewIssues: [],
                  version: input.artifactContext ? (input.artifactContext.version ?? 0) + 1 : 0,
                },
              })
            }
          }
        }
      }
      // Every tool event with a name moves its step: running from the call on, then done or skipped.
      if (plan && trackPlan(plan, inv.name, inv.state === 'output-error', completed)) onEvent({ type: 'plan_created', plan })
    }
    onEvent(event)
  }

  try {
    emit({ type: 'step_started', step: 'agent', stage: 'generating', title: '正在生成回复' })
    const gate = await runFreshnessGate(input, signal, emit)
    if (gate.refusal !== undefined) return { content: gate.refusal, usage: null }
    const grounding = gate.grounding
    const groundingContext = grounding
      ? { required: true, asOfDate: grounding.asOfDate, query: grounding.query, evidenceUrls: grounding.items.map((i) => i.url) }
      : null
    const mode = (input.settings?.contextCompression ?? 'balanced') as CompressionMode
    const messages: ModelMessage[] = [
      ...compressConversationHistory(input.conversationHistory ?? [], mode).map((m) => ({ role: m.role, content: m.content }) as ModelMessage),
      { role: 'user', content: input.requestText },
    ]
    const files = input.files ? compressContextFiles(input.files, mode) : undefined
    const skill = input.skillId ? await (input.skillRegistry ?? skillRegistry).get(input.skillId) : undefined
    const skillFilter = skill ? (name: string) => skillAllowsTool(name, skill) : undefined
    const toolFilter = skillFilter && input.toolFilter ? (name: string) => skillFilter(name) && input.toolFilter!(name) : (skillFilter ?? input.toolFilter)
    const toolFactory = createRunToolFactory({ ...input, groundingContext }, emit, signal, toolFilter)

    let memoryContext = ''
    let B = DEFAULT_MAX_TOOL_ROUNDS
    if (runMode === 'deep') {
      // A skill already says how to work: it is never planned.
      const planner = skill ? null : (input.planner ?? (shouldRunPlanner(input) ? runPlanner : null))
      if (planner) emit({ type: 'step_started', step: 'planner', stage: 'planning', title: '生成执行计划' })
      const memoryLookup = input.loadMemoryContext ?? defaultMemoryContext
      const [planned, memory] = await Promise.all([
        planner ? planner(input, signal).catch((error) => (console.warn('[CreationAgent] planner skipped:', error), null)) : Promise.resolve(null),
        memoryLookup(input, signal).catch((error) => (console.warn('[CreationAgent] memory context skipped:', error), '')),
      ])
      plan = planned
      memoryContext = memory
      if (plan) {
        B = resolveMaxToolRounds(plan)
        emit({ type: 'plan_created', plan })
      }
      // Planning is over: the run says so rather than looking as if it planned to the end.
      if (planner) emit({ type: 'step_started', step: 'agent', stage: 'generating', title: '正在生成回复' })
    }
    if (signal.aborted) throw signal.reason

    const client = await createAIProvider(
      { model: input.model, thinkingEnabled: input.thinkingEnabled, thinkingBudget: input.thinkingBudget },
      ...(input.providerService ? [input.providerService] : []),
    )
    const workspaceContext = await runParallelPrefetchSteps({ ...input, groundingContext, signal }, plan, client, emit)
    const pass = await runStreamingPass({
      client,
      system: (offeredTools) =>
        buildSystemPrompt({
          offeredTools,
          requestText: input.requestText,
          files,
          settings: input.settings,
          skillBlock: skill ? buildSkillContextText(skill, input.skillParams) : undefined,
          systemDirective: input.systemDirective,
          memoryContext,
          workspaceContext,
          groundingContext: grounding?.contextText,
          artifactContext: input.artifactContext,
          plan,
          maxToolCalls: B,
        }),
      messages,
      toolFactory,
      roundLimit: Math.max(B, estimateWorkflowToolRounds(input.requestText, plan)),
      plan,
      forcedToolName: input.forcedToolName,
      thinkingEnabled: client.thinkingEnabled,
      signal,
      emit,
      runMode,
    })

    let content = stripMoodBlocks(pass.content)
    if (plan) {
      const open = openToolSteps(plan)
      let changed = false
      if (open.length > 0) {
        content += `\n\n本轮还有计划步骤没有实际执行完成：\n${open.map((s, i) => `${i + 1}. ${s.action}（工具：${s.tools.join(', ')}）`).join('\n')}`
        changed = closePlan(plan, 'skipped', false)
      } else changed = closePlan(plan, 'done', true)
      if (changed) emit({ type: 'plan_created', plan })
    }
    recordChatCompletion(input.model, pass.usage)
    emit({ type: 'done', sessionId: input.sessionId, content, usage: pass.usage })
    return { content, usage: pass.usage }
  } catch (failure) {
    const error = signal.aborted ? toError(signal.reason) : toError(failure)
    if (plan && closePlan(plan, 'skipped', false)) emit({ type: 'plan_created', plan })
    emit({ type: 'error', error })
    throw error
  } finally {
    outer?.removeEventListener('abort', onOuterAbort)
  }
}
