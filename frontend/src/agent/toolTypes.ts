// The one shape every agent tool has, and the one result it answers.

export type ToolScope = 'agent' | 'editor' | 'all'
export type ConfirmationLevel = 'silent' | 'notify' | 'confirm' | 'force-confirm'

export interface Citation {
  title: string
  url: string
  source?: string
}

export interface ToolResult {
  ok: boolean
  data?: unknown
  displayText?: string
  citations?: Citation[]
  error?: string
}

export interface ToolExecutionContext {
  source: 'ai-creation-agent'
  model: string
  sessionId?: string
  signal?: AbortSignal
  metadata?: {
    groundingRequired: true
    groundingAsOfDate?: string
    groundingQuery?: string
    groundingEvidenceUrls?: string[]
  }
}

export interface JsonSchemaObject {
  type: 'object'
  properties: Record<string, unknown>
  required?: string[]
  additionalProperties?: boolean
  [key: string]: unknown
}

export interface ToolDefinition {
  name: string
  description: string
  scopes: ToolScope[]
  inputSchema: JsonSchemaObject
  requiresConfirmation?: boolean
  confirmationLevel?: ConfirmationLevel
  /** What the confirmation prompt shows for this input, when the description alone would hide it. */
  confirmationText?(args: any): string
  /** True when this one call must be approved although the tool's level would not ask. */
  confirmWhen?(args: any): boolean
  execute(args: any, context: ToolExecutionContext): Promise<ToolResult>
}
