// The fields of the agent settings record that the page reads, with their defaults. The record
// itself is edited in the settings dialog; fields the page does not know are kept untouched.

import { DEFAULT_CREATION_AGENT_TOOL_NAMES } from '../agent/catalog'
import type { AgentSettings } from '../agent/systemPrompt'

export const AGENT_SETTINGS_KEY = 'creation_agent_settings'
export const SELECTED_MODEL_KEY = 'creation_agent_selected_model'
export const DEFAULT_SELECTED_MODEL = 'deepseek-v4-flash'

export interface PageSettings extends AgentSettings {
  webSearchMode: 'smart' | 'disabled'
  runMode: 'fast' | 'deep'
  searchToolNames: string[]
  showToolDetails: boolean
  includeCurrentDocument: boolean
  includeWorkspaceContext: boolean
  contextCompression: string
  autoSaveDrafts: boolean
  defaultThinkingEnabled: boolean
  defaultThinkingDepth: string
}

export const PAGE_SETTINGS_DEFAULTS: PageSettings = {
  webSearchMode: 'smart',
  autoWebSearch: true,
  runMode: 'fast',
  searchToolNames: [...DEFAULT_CREATION_AGENT_TOOL_NAMES],
  showToolDetails: true,
  includeCurrentDocument: false,
  includeWorkspaceContext: false,
  contextCompression: 'balanced',
  autoSaveDrafts: false,
  defaultThinkingEnabled: false,
  defaultThinkingDepth: 'medium',
}

/** The stored record over the defaults; a malformed record gives the defaults. */
export function pageSettings(stored: unknown): PageSettings {
  const s = stored && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {}
  const out = { ...PAGE_SETTINGS_DEFAULTS, ...s } as PageSettings
  if (!Array.isArray(out.searchToolNames)) out.searchToolNames = [...PAGE_SETTINGS_DEFAULTS.searchToolNames]
  if (out.webSearchMode !== 'disabled') out.webSearchMode = 'smart'
  if (out.runMode !== 'deep') out.runMode = 'fast'
  return out
}
