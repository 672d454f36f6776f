// The settings an editor panel run is started with: the stored model and agent settings, web
// search by the settings' mode, and the panel's own subset of tools.

import { EMBEDDED_AGENT_TOOL_NAMES } from '../../agent/catalog'
import type { AgentRunInput } from '../../agent/tools/headless'
import type { AgentSession } from '../../agent/tools/sessions'
import { embeddedDirective } from '../../features/assists/assistRequests'
import { AGENT_SETTINGS_KEY, DEFAULT_SELECTED_MODEL, pageSettings, SELECTED_MODEL_KEY } from '../pageSettings'

function readJson(key: string): unknown {
  try {
    const raw = window.localStorage.getItem(key)
    return raw ? JSON.parse(raw) : null
  } catch {
    return null
  }
}

function readModel(): string {
  const stored = readJson(SELECTED_MODEL_KEY) ?? window.localStorage.getItem(SELECTED_MODEL_KEY)
  return typeof stored === 'string' && stored.trim() ? stored.trim() : DEFAULT_SELECTED_MODEL
}

/** The run input of a panel request; the caller adds the consent handler. */
export function embeddedRunInput(requestText: string, callerDirective: string | undefined, session: AgentSession | undefined): AgentRunInput {
  const settings = pageSettings(readJson(AGENT_SETTINGS_KEY))
  // The panel's own subset of what the writer ticked; nothing ticked is no tool, not every one.
  const chosen = settings.searchToolNames ?? []
  const allowedTools = EMBEDDED_AGENT_TOOL_NAMES.filter((name) => chosen.includes(name))
  return {
    requestText,
    ...(session ? { session } : {}),
    title: '编辑器 Agent',
    model: readModel(),
    settings,
    webSearchEnabled: settings.webSearchMode === 'smart',
    thinkingEnabled: settings.defaultThinkingEnabled,
    allowedTools,
    makeActive: true,
    systemDirective: embeddedDirective(callerDirective),
  }
}
