// What an agent run reports to its caller, step by step.

export type ToolInvocationState = 'input-streaming' | 'input-available' | 'output-available' | 'output-error'

export interface ToolInvocation {
  id: string
  name: string
  title: string
  state: ToolInvocationState
  input?: unknown
  output?: unknown
  errorText?: string
}

export interface PlanStep {
  id: string
  action: string
  tools: string[]
  dependsOn: string[]
  status: 'pending' | 'running' | 'done' | 'skipped'
}

export interface AgentPlan {
  goal: string
  steps: PlanStep[]
  estimatedToolCalls: number
  outputType: string
}

export interface AgentUsage {
  inputTokens?: number
  outputTokens?: number
  cacheReadTokens?: number
  cacheWriteTokens?: number
  reasoningTokens?: number
}

export interface ArtifactSavedResult {
  fileName: string
  diskName: string
  version: number
  content: string
  reviewIssues: unknown[]
}

/** What a review of the answer found. */
export interface ReviewResult {
  approved: boolean
  issues: Array<{ type?: string; severity: string; description: string }>
  suggestion?: string
  skipped?: boolean
}

export type AgentEvent =
  | { type: 'step_started'; step: string; stage: string; title: string }
  | { type: 'plan_created'; plan: AgentPlan }
  | { type: 'text_delta'; delta: string; full: string }
  | { type: 'reasoning_delta'; delta: string; full: string }
  | { type: 'mood_detected'; mood: string }
  | { type: 'tool_call_started'; toolCallId: string; invocation: ToolInvocation }
  | { type: 'tool_call_finished'; toolCallId: string; invocation: ToolInvocation }
  | { type: 'confirmation_required'; confirmationId: string; toolName: string; title: string; description: string; input: unknown }
  | { type: 'artifact_saved'; result: ArtifactSavedResult }
  | { type: 'review_completed'; result: ReviewResult }
  | { type: 'review_rejected'; result: ReviewResult; previousContent?: string }
  | { type: 'done'; sessionId?: string; content: string; usage: AgentUsage | null }
  | { type: 'error'; error: Error }

export type AgentEventHandler = (event: AgentEvent) => void
