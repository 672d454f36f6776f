// What a run of the agent is given and what it gives back. The loop and the run's preparation
// (planner, prefetch) both read these, so neither has to import the other for them.

import type { ApprovalHandler } from './confirmation'
import type { AgentPlan, AgentUsage } from './events'
import type { GroundingServices } from './planner/freshness'
import type { AIProviderService } from './providers'
import type { SkillRegistry } from './skills/registry'
import type { AgentSettings, ArtifactContext, PromptFile } from './systemPrompt'

export interface RunInput {
  sessionId?: string
  requestText: string
  memoryRequestText?: string
  model: string
  runMode?: 'fast' | 'deep'
  files?: PromptFile[]
  webSearchEnabled?: boolean
  allowedTools?: string[]
  forcedToolName?: string
  skillId?: string
  skillParams?: Record<string, unknown>
  settings?: AgentSettings
  systemDirective?: string
  confirmToolCall?: ApprovalHandler
  thinkingEnabled?: boolean
  thinkingBudget?: number
  abortSignal?: AbortSignal
  conversationHistory?: Array<{ role: 'user' | 'assistant' | 'system'; content: string }>
  artifactContext?: ArtifactContext
  registerCancelHandler?: (cancel: () => void) => void
  /** Tools (by name) this run may offer; checked every round, with the skill's policy. */
  toolFilter?: (name: string) => boolean
  /** Deep mode's preparation; absent, the built-in planner and memory lookup run. */
  planner?: (input: RunInput, signal: AbortSignal) => Promise<AgentPlan | null>
  loadMemoryContext?: (input: RunInput, signal: AbortSignal) => Promise<string>
  /** Where fresh-source evidence comes from; the window's search tool and the core by default. */
  groundingServices?: GroundingServices
  /** Whose provider settings to read; the window's by default. */
  providerService?: AIProviderService
  /** Where `skillId` is looked up; the window's by default. */
  skillRegistry?: SkillRegistry
}

export interface RunResult {
  content: string
  usage: AgentUsage | null
}
