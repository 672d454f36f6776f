// One agent turn in a stored session without the page in front, through the headless run: the
// request and the answer are written to the session as it goes. Nobody sits at such a turn to
// approve a tool, so tools that need approval are not offered.

import { startAgentRun } from '../agent/tools/headless'
import { useAgentSessionStore } from '../agent/tools/sessions'
import type { ToolInvocation } from '../agent/events'

export interface SessionTurnRequest {
  sessionId: string
  text: string
  /** The request in its asker's own words (a hub task's prompt), where `text` wraps it. */
  ownText?: string
  model: string
  webSearch: boolean
  allowedToolNames?: string[]
  systemDirective: string
  thinking: boolean
  settings?: Record<string, unknown>
  /** The session takes its request's first 28 characters as title (the page's rule for new conversations). */
  retitle?: boolean
  onText?(fullText: string): void
}

export interface SessionTurnResult {
  /** "cancelled" when the run was stopped before it finished. */
  status: 'ready' | 'error' | 'cancelled'
  content: string
  artifact: { title: string; fileName: string; content: string } | null
  toolInvocations: ToolInvocation[]
}

export async function runSessionTurn(request: SessionTurnRequest): Promise<SessionTurnResult> {
  const sessions = useAgentSessionStore()
  if (request.retitle) {
    const title = request.text.replace(/\s+/g, ' ').trim().slice(0, 28)
    if (title) sessions.updateSession(request.sessionId, (s) => (s.title = title))
  }
  const session = sessions.sessions.find((s) => s.id === request.sessionId)
  if (!session) throw new Error('会话不存在')
  let artifact: SessionTurnResult['artifact'] = null
  const run = startAgentRun({
    requestText: request.text,
    ownText: request.ownText,
    session,
    model: request.model,
    settings: request.settings as never,
    webSearchEnabled: request.webSearch,
    allowedTools: request.allowedToolNames,
    systemDirective: request.systemDirective,
    thinkingEnabled: request.thinking,
    onEvent: (event) => {
      if (event.type === 'text_delta') request.onText?.(event.full)
      else if (event.type === 'artifact_saved') {
        const r = event.result
        artifact = { title: r.fileName.replace(/\.md$/i, ''), fileName: r.fileName, content: r.content }
      }
    },
  })
  const message = await run.promise
  const ended = sessions.sessions.find((s) => s.id === session.id)?.status
  const status = message.status === 'error' ? 'error' : ended === 'cancelled' ? 'cancelled' : 'ready'
  // A run that ended without an answer has none to deliver (its message only says "已处理。").
  const content = status === 'ready' && !run.answered ? '' : String(message.content ?? '')
  return { status, content, artifact, toolInvocations: [...(message.toolInvocations ?? [])] }
}
