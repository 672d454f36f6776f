// Which tools one agent run offers the model, rebuilt every round so that tools installed
// during the run appear from the next round on.

import { jsonSchema, tool, type Tool, type ToolSet } from 'ai'
import { boundToolResult, getContextCompressionProfile } from './compression'
import { confirmationSummary, runToolForModel, type ApprovalHandler, type ToolWrapperOptions } from './confirmation'
import type { AgentEvent } from './events'
import { getAllToolDefinitions, isMcpToolName, NETWORK_SEARCH_TOOL_NAMES, SHELL_COMMAND_TOOL_NAMES } from './catalog'
import { aiToolRegistry, type AiToolRegistry } from './registry'
import { compileToolSchema } from './toolSchema'
import type { ToolDefinition, ToolExecutionContext, ToolResult } from './toolTypes'

// Here, not beside the approval it runs, so that the call library loads with a run only.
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
    // The run's events keep the whole result; the model gets it cut to the budget.
    toModelOutput: (output: unknown) => ({
      type: 'json',
      value: boundToolResult(output as ToolResult, options.toolResultChars ?? getContextCompressionProfile('balanced').toolResultChars) as never,
    }),
  }) as Tool
}

export interface CreateAgentToolsOptions {
  allowedTools?: readonly string[]
  context: ToolExecutionContext
  confirmToolCall?: ApprovalHandler
  onConfirmationRequired?: (def: ToolDefinition, input: unknown) => void
  registry?: AiToolRegistry
  toolResultChars?: number
}

const offered = (d: ToolDefinition) => d.scopes.includes('agent') || d.scopes.includes('all')

function bind(defs: ToolDefinition[], options: CreateAgentToolsOptions): ToolSet {
  const set: ToolSet = {}
  for (const d of defs) {
    // Nobody can approve a command typed into the user's shell in this run: do not offer it.
    if (!options.confirmToolCall && SHELL_COMMAND_TOOL_NAMES.has(d.name)) continue
    set[d.name] = createAISDKTool(d, options)
  }
  return set
}

/**
 * The names an allow-list admits: absent (undefined) means no restriction, an empty list means
 * no tool at all (a writer who unticked every tool gets none, never all of them).
 */
export function allowListOf(allowedTools: readonly string[] | undefined | null): ReadonlySet<string> | null {
  return Array.isArray(allowedTools) ? new Set(allowedTools) : null
}

/** The tool set for the model; an absent allow-list means no restriction, an empty one no tool. */
export function createAgentTools(options: CreateAgentToolsOptions): ToolSet {
  const allowed = allowListOf(options.allowedTools)
  const defs = getAllToolDefinitions(options.registry ?? aiToolRegistry).filter((d) => offered(d) && (!allowed || allowed.has(d.name)))
  return bind(defs, options)
}

export interface RunToolInput {
  model: string
  sessionId?: string
  allowedTools?: readonly string[]
  webSearchEnabled?: boolean
  confirmToolCall?: ApprovalHandler
  groundingContext?: { required: boolean; asOfDate?: string; query?: string; evidenceUrls?: string[] } | null
  /** The compression mode sets what one tool result may hold for the model. */
  settings?: { contextCompression?: string }
}

export type RunToolFactory = () => ToolSet

export function createRunToolFactory(
  run: RunToolInput,
  emit: (event: AgentEvent) => void,
  signal: AbortSignal,
  extraFilter?: (name: string) => boolean,
  registry: AiToolRegistry = aiToolRegistry,
): RunToolFactory {
  const allowList = allowListOf(run.allowedTools)
  const toolResultChars = getContextCompressionProfile(run.settings?.contextCompression).toolResultChars
  const mcpAtStart = new Set(getAllToolDefinitions(registry).filter((d) => isMcpToolName(d.name)).map((d) => d.name))
  const context: ToolExecutionContext = {
    source: 'ai-creation-agent',
    model: run.model,
    sessionId: run.sessionId,
    signal,
    ...(run.groundingContext?.required
      ? {
          metadata: {
            groundingRequired: true as const,
            groundingAsOfDate: run.groundingContext.asOfDate,
            groundingQuery: run.groundingContext.query,
            groundingEvidenceUrls: run.groundingContext.evidenceUrls,
          },
        }
      : {}),
  }
  const onConfirmationRequired = (def: ToolDefinition, input: unknown) =>
    emit({
      type: 'confirmation_required',
      confirmationId: `${def.name}_${Date.now()}`,
      toolName: def.name,
      title: def.name,
      description: confirmationSummary(def, input),
      input,
    })

  return () => {
    const defs = getAllToolDefinitions(registry).filter((d) => {
      if (!offered(d)) return false
      if (!run.webSearchEnabled && NETWORK_SEARCH_TOOL_NAMES.includes(d.name)) return false
      if (extraFilter && !extraFilter(d.name)) return false
      if (!allowList) return true
      if (allowList.has(d.name)) return true
      return allowList.has('install_mcp_server') && isMcpToolName(d.name) && !mcpAtStart.has(d.name)
    })
    // An empty result offers nothing: it never widens to "every tool".
    return bind(defs, { context, confirmToolCall: run.confirmToolCall, onConfirmationRequired, registry, toolResultChars })
  }
}
