// The built-in tool catalogue: its groups in catalogue order, the default name lists, each
// tool's own confirmation declaration, and the dynamic MCP tools read afresh on every call.

import { aiToolRegistry, type AiToolRegistry } from './registry'
import type { ConfirmationLevel, ToolDefinition } from './toolTypes'

export const TOOL_GROUPS = {
  searchTools: ['search_web', 'fetch_webpage', 'search_duckduckgo', 'search_brave', 'search_google_serper', 'query_wikipedia', 'query_arxiv', 'query_pubmed', 'ask_wolfram_alpha'],
  workspaceTools: ['get_workspace_info', 'list_workspace_files', 'read_workspace_file', 'write_workspace_file', 'run_shell_command', 'run_python_code'],
  mcpManagementTools: ['list_available_skills', 'install_mcp_server'],
  memoryTools: ['recall_memory', 'remember_fact', 'get_user_profile', 'get_writing_style'],
  editorTools: ['read_current_document', 'get_current_selection', 'get_document_outline', 'insert_text', 'replace_selection', 'replace_section', 'save_markdown_file', 'format_article', 'copy_wechat_article', 'insert_recommend_reading', 'open_in_editor', 'apply_theme', 'manage_custom_theme', 'export_current_document', 'get_caldora_product_info'],
  wechatTools: ['generate_title_candidates', 'generate_cover_recommendation', 'upload_image', 'create_wechat_draft', 'publish_wechat_article', 'get_wechat_publish_log'],
  hubTools: ['schedule_hub_task', 'list_hub_tasks', 'cancel_hub_artifact', 'toggle_hub_task', 'delete_hub_task', 'clear_hub_completed_artifacts'],
  macAppsTools: ['mac_apps_authorization_status', 'mac_apps_request_access', 'mac_calendar_list_events', 'mac_calendar_create_event', 'mac_reminders_save', 'mac_reminders_delete', 'mac_notes_create', 'mac_notes_search'],
  bridgeTools: ['connect_feishu_bridge', 'get_bridge_status', 'disconnect_bridge'],
  imageTools: ['generate_ai_image', 'generate_cover_image', 'upload_cover_image'],
  infographicTools: ['list_infographic_presets', 'render_infographic', 'upload_infographic_image'],
  settingsTools: ['get_caldora_settings_status', 'test_wechat_account_config', 'configure_wechat_account', 'test_network_search_config', 'configure_network_search', 'test_ai_image_config', 'configure_ai_image_service', 'test_ai_provider_config', 'configure_ai_provider', 'configure_editor_preferences'],
  agentFlowTools: ['wait', 'send_notification'],
  terminalTools: ['terminal_execute', 'terminal_send_input', 'terminal_close'],
  browserTools: ['browser_create_session', 'browser_navigate', 'browser_snapshot', 'browser_click', 'browser_type', 'browser_press', 'browser_scroll', 'browser_screenshot', 'browser_close_session'],
} as const satisfies Record<string, readonly string[]>

/** All 90 built-in names in catalogue order (`save_artifact` right after `search_web`). */
export const BUILTIN_TOOL_NAMES: readonly string[] = (() => {
  const [first, ...restOfSearch] = TOOL_GROUPS.searchTools
  const groups = Object.entries(TOOL_GROUPS).filter(([g]) => g !== 'searchTools').flatMap(([, names]) => names)
  return [first, 'save_artifact', ...restOfSearch, ...groups]
})()

export const NETWORK_SEARCH_TOOL_NAMES: readonly string[] = [...TOOL_GROUPS.searchTools]

export const DEFAULT_CREATION_AGENT_TOOL_NAMES: readonly string[] = [
  'search_web', 'save_artifact', 'fetch_webpage', 'browser_create_session', 'browser_navigate', 'browser_snapshot',
  'browser_click', 'browser_type', 'browser_press', 'browser_scroll', 'browser_screenshot', 'browser_close_session',
  'search_duckduckgo', 'query_wikipedia', 'query_arxiv', 'query_pubmed', 'get_workspace_info', 'list_workspace_files',
  'read_workspace_file', 'write_workspace_file', 'run_shell_command', 'run_python_code', 'terminal_execute',
  'terminal_send_input', 'terminal_close', 'wait', 'send_notification', 'list_available_skills', 'install_mcp_server',
  'schedule_hub_task', 'list_hub_tasks', 'toggle_hub_task', 'delete_hub_task', 'cancel_hub_artifact',
  'clear_hub_completed_artifacts', 'mac_apps_authorization_status', 'mac_apps_request_access', 'mac_calendar_list_events',
  'mac_calendar_create_event', 'mac_reminders_save', 'mac_reminders_delete', 'mac_notes_create', 'mac_notes_search',
  'recall_memory', 'remember_fact', 'get_user_profile', 'get_writing_style', 'read_current_document',
  'get_current_selection', 'get_document_outline', 'insert_text', 'replace_selection', 'replace_section',
  'save_markdown_file', 'format_article', 'generate_title_candidates', 'generate_cover_recommendation',
  'generate_ai_image', 'generate_cover_image', 'upload_cover_image', 'upload_image', 'copy_wechat_article',
  'create_wechat_draft', 'publish_wechat_article', 'open_in_editor', 'apply_theme', 'get_caldora_product_info',
  'get_caldora_settings_status', 'test_wechat_account_config', 'configure_wechat_account', 'test_network_search_config',
  'configure_network_search', 'test_ai_image_config', 'configure_ai_image_service', 'test_ai_provider_config',
  'configure_ai_provider', 'configure_editor_preferences', 'connect_feishu_bridge', 'get_bridge_status', 'disconnect_bridge',
]

export const EMBEDDED_AGENT_TOOL_NAMES: readonly string[] = [
  'search_web', 'fetch_webpage', 'get_workspace_info', 'list_workspace_files', 'read_workspace_file',
  'write_workspace_file', 'read_current_document', 'get_current_selection', 'get_document_outline', 'insert_text',
  'replace_selection', 'replace_section', 'save_markdown_file', 'format_article', 'generate_title_candidates',
  'generate_cover_recommendation', 'generate_ai_image', 'generate_cover_image', 'upload_cover_image', 'upload_image',
  'open_in_editor', 'apply_theme',
]

/** Tools that run commands on the user's machine: never offered to a run nobody can approve. */
export const SHELL_COMMAND_TOOL_NAMES: ReadonlySet<string> = new Set(['terminal_execute', 'terminal_send_input', 'run_shell_command'])

/**
 * What a chat (bridge) run may use: reading the web through the page reader's guard, the
 * memory, and the hub's list. A stranger's words reach such a run, and nobody at the desk sees
 * it: no browser, no file or editor access, no hub, note, reminder, calendar or desktop writes.
 */
export const BRIDGE_RUN_TOOL_NAMES: readonly string[] = [
  'search_web', 'fetch_webpage', 'recall_memory', 'get_user_profile', 'get_writing_style', 'list_hub_tasks',
]

/**
 * What a run nobody watches may use (the hub's scheduled agent runs): the chat's tools, and the
 * deliverable it hands back (`save_artifact` writes nothing itself).
 */
export const UNATTENDED_RUN_TOOL_NAMES: readonly string[] = [...BRIDGE_RUN_TOOL_NAMES, 'save_artifact']

/**
 * Tools whose approval is never remembered for a conversation: commands, installs, settings, and
 * agent tasks planted in the hub (each one runs a prompt of its own later, unwatched).
 */
export const CONSENT_NEVER_REMEMBERED_TOOL_NAMES: ReadonlySet<string> = new Set([
  ...SHELL_COMMAND_TOOL_NAMES, 'run_python_code', 'terminal_close', 'install_mcp_server', 'remove_mcp_server',
  'connect_feishu_bridge', 'disconnect_bridge', 'schedule_hub_task', ...TOOL_GROUPS.settingsTools,
])

// Each built-in tool's own declaration, which its family module must use. Some are stricter
// than a silent default on purpose: commands typed into a terminal ask first, installing an MCP
// server (which runs a downloaded package) always asks, and so does writing model-chosen
// content into the editor.
const OWN_LEVELS: Record<string, ConfirmationLevel> = {
  connect_feishu_bridge: 'force-confirm',
  install_mcp_server: 'force-confirm',
  // Content the model chose, written into the editor or a new file: the writer sees it first.
  open_in_editor: 'confirm',
  terminal_execute: 'confirm',
  terminal_send_input: 'confirm',
  ...Object.fromEntries(['mac_apps_request_access', 'mac_calendar_create_event', 'mac_notes_create', 'mac_reminders_delete', 'mac_reminders_save'].map((n) => [n, 'notify' as const])),
  ...Object.fromEntries(
    [
      ...TOOL_GROUPS.browserTools, 'schedule_hub_task', 'cancel_hub_artifact', 'toggle_hub_task', 'delete_hub_task',
      'clear_hub_completed_artifacts', 'terminal_close', 'wait', 'send_notification', 'save_artifact',
      'list_available_skills', 'mac_apps_authorization_status', 'mac_calendar_list_events', 'mac_notes_search',
    ].map((n) => [n, 'silent' as const]),
  ),
}

const OWN_CONFIRM_FLAG = new Set([
  'configure_editor_preferences', 'copy_wechat_article', 'create_wechat_draft', 'disconnect_bridge', 'export_current_document',
  'format_article', 'insert_recommend_reading', 'insert_text', 'manage_custom_theme', 'remember_fact', 'replace_section',
  'replace_selection', 'run_python_code', 'run_shell_command', 'save_markdown_file', 'upload_infographic_image',
  'write_workspace_file', 'upload_image', 'upload_cover_image', 'test_wechat_account_config', 'test_network_search_config',
  'test_ai_image_config', 'test_ai_provider_config',
])

/** The confirmation fields a built-in tool declares for itself. */
export function builtinConfirmation(name: string): Pick<ToolDefinition, 'confirmationLevel' | 'requiresConfirmation'> {
  const out: Pick<ToolDefinition, 'confirmationLevel' | 'requiresConfirmation'> = {}
  if (OWN_LEVELS[name]) out.confirmationLevel = OWN_LEVELS[name]
  if (OWN_CONFIRM_FLAG.has(name)) out.requiresConfirmation = true
  return out
}

export const MCP_TOOL_PREFIX = 'mcp__'
export const isMcpToolName = (name: string): boolean => name.startsWith(MCP_TOOL_PREFIX)
export const isMcpToolDefinition = (d: Pick<ToolDefinition, 'name'>): boolean => isMcpToolName(d.name)

/** The built-in tools this window has, in catalogue order. */
export function getBuiltinToolDefinitions(registry: AiToolRegistry = aiToolRegistry): ToolDefinition[] {
  return BUILTIN_TOOL_NAMES.map((n) => registry.get(n)).filter((d): d is ToolDefinition => Boolean(d))
}

export function getDynamicMcpToolDefinitions(registry: AiToolRegistry = aiToolRegistry): ToolDefinition[] {
  return registry.list('agent').filter(isMcpToolDefinition)
}

/** One entry per name; a later definition replaces an earlier one in its place. */
export function dedupeToolDefinitions(list: ToolDefinition[]): ToolDefinition[] {
  const byName = new Map<string, ToolDefinition>()
  for (const d of list) byName.set(d.name, d)
  return [...byName.values()]
}

export function getAllToolDefinitions(registry: AiToolRegistry = aiToolRegistry): ToolDefinition[] {
  return dedupeToolDefinitions([...getBuiltinToolDefinitions(registry), ...getDynamicMcpToolDefinitions(registry)])
}
