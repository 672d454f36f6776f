// One agent turn in a stored session without the page in front: the request and the answer are
// written to the session, earlier messages go along as history. Nobody sits at such a turn to
// answer a confirmation, so a tool that asks for one is refused.

import { runCreationAgent } from '../agent/loop'
import { registerBuiltinAiTools } from '../agent/tools/builtin'
import { createMessageId, useAgentSessionStore, type AgentMessage } from '../agent/tools/sessions'
import type { ToolInvocation } from '../agent/events'
import { errorMessage } from '../shell/ipc'

export interface SessionTurnRequest {
  sessionId: string
  text: string
  model: string
  webSearch: boolean
  allowedToolNames?: string[]
  systemDirective: string
  thinking: boolean
  settings?: Record<string, unknown>
  /** The session takes its first request's text as title (the page's rule for new conversations). */
  retitle?: boolean
  onText?(fullText: string): void
}

export interface SessionTurnResult {
  status: 'ready' | 'error'
  content: string
  artifact: { title: string; fileName: string; content: string } | null
  toolInvocations: ToolInvocation[]
}

export async function runSessionTurn(request: SessionTurnRequest): Promise<SessionTurnResult> {
  registerBuiltinAiTools()
  const sessions = useAgentSessionStore()
  const session = sessions.sessions.find((s) => s.id === request.sessionId)
  if (!session) throw new Error('会话不存在')
  const history = session.messages
    .filter((m) => (m.role === 'user' || m.role === 'assistant') && String(m.content ?? '').trim())
    .map((m) => ({ role: m.role, content: String(m.content) }))
  const now = Date.now()
  const user: AgentMessage = { id: createMessageId('msg_user'), role: 'user', content: request.text, status: 'ready', createdAt: now }
  const assistantId = createMessageId('msg_assistant')
  sessions.updateSession(session.id, (s) => {
    if (request.retitle && !s.messages.some((m) => m.role === 'user')) s.title = request.text.replace(/\s+/g, ' ').trim().slice(0, 28) || s.title
    s.messages.push(user, { id: assistantId, role: 'assistant', content: '', status: 'thinking', createdAt: now })
    s.status = 'running'
    s.updatedAt = now
  })
  const tools = new Map<string, ToolInvocation>()
  let artifact: SessionTurnResult['artifact'] = null
  let result: SessionTurnResult
  try {
    const run = await runCreationAgent(
      {
        sessionId: session.id,
        requestText: request.text,
        model: request.model,
        webSearchEnabled: request.webSearch,
        allowedTools: request.allowedToolNames,
        systemDirective: request.systemDirective,
        thinkingEnabled: request.thinking,
        settings: request.settings as never,
        conversationHistory: history,
        confirmToolCall: async () => false,
      },
      (event) => {
        if (event.type === 'text_delta') request.onText?.(event.full)
        else if (event.type === 'tool_call_finished') tools.set(event.toolCallId, event.invocation)
        else if (event.type === 'artifact_saved') {
          const r = event.result
          artifact = { title: r.fileName.replace(/\.md$/i, ''), fileName: r.fileName, content: r.content }
        }
      },
    )
    result = { status: 'ready', content: run.content, artifact, toolInvocations: [...tools.values()] }
  } catch (error) {
    result = { status: 'error', content: errorMessage(error), artifact, toolInvocations: [...tools.values()] }
  }
  sessions.updateSession(session.id, (s) => {
    const m = s.messages.find((x) => x.id === assistantId)
    if (m) Object.assign(m, { content: result.content, status: result.status, toolInvocations: result.toolInvocations })
    s.status = 'idle'
    s.updatedAt = Date.now()
  })
  return result
}
