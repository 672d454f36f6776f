// What the core's commands answer, and the records some of them take. The argument types are
// generated from the command table (coreCommands.ts); the answers are written here, one per
// command, so the compiler fails when a command of the table has none. An answer the page does
// not read yet is `unknown` until its first reader types it.

/** Records are checked field by field by the core; they come as an object or as the array of their fields. */
export interface CoreRecords {
  CronTaskInput: Record<string, unknown> | unknown[]
  HubCompleteArtifactInput: Record<string, unknown> | unknown[]
  HubFailArtifactInput: Record<string, unknown> | unknown[]
  LocalAIModelConfig: Record<string, unknown> | unknown[]
  McpServerConfig: Record<string, unknown> | unknown[]
  MemoryAddFactInput: Record<string, unknown> | unknown[]
  MemoryBackupPayload: Record<string, unknown> | unknown[]
  MemoryCleanupDailyInput: Record<string, unknown> | unknown[]
  MemoryListFactsInput: Record<string, unknown> | unknown[]
  MemorySearchInput: Record<string, unknown> | unknown[]
  MemoryUpdateFactStatusesInput: Record<string, unknown> | unknown[]
}

/** A scheduled task of the hub, as its store keeps it. */
export interface HubCronTaskRecord {
  id: string
  title: string
  prompt: string
  cron: string | null
  intervalMinutes: number
  enabled: boolean
  oneShot: boolean
  deliveryMode: string
  createdAt: number
  updatedAt: number
  lastRunAt: number | null
  nextRunAt: number
  consecutiveFailures: number
  lastError: string | null
}

/** A row of the hub's delivery queue. */
export interface HubPendingArtifactRecord {
  id: string
  taskId: string
  title: string
  prompt: string
  content: string
  summary: string | null
  status: string
  deliveryMode: string
  createdAt: number
  updatedAt: number
  claimedAt: number | null
  completedAt: number | null
  error: string | null
}

/** One page a search service found. */
export interface SearchWebpage {
  title: string
  url: string
  snippet: string
}

/** Tavily's answer, its results as web pages (and its own reply under `raw`). */
export interface TavilySearchAnswer {
  answer: unknown
  images: { imageUrl: string; url: string; title?: string }[]
  raw: unknown
  webpages: (SearchWebpage & { content: string; link: string; favicon: unknown; rawContent: unknown; score: unknown })[]
}

/** A research provider's answer. */
export interface ResearchToolAnswer {
  answer?: unknown
  provider: string
  query: string
  raw?: unknown
  webpages: (SearchWebpage & { source: string })[]
}

export interface CoreResults {
  frontend_log: null
  mp_get_access_token: string
  mp_get_account_basic_info: unknown
  mp_upload_image: string
  mp_upload_material: unknown
  mp_upload_news: unknown
  mp_add_news: unknown
  mp_add_draft: unknown
  mp_draft_get: unknown
  mp_freepublish_submit: unknown
  mp_freepublish_get: unknown
  mp_mass_preview: unknown
  mp_user_get: unknown
  mp_user_info: unknown
  fetch_unsplash: unknown
  unsplash_track_download: unknown
  fetch_pexels: unknown
  fetch_pixabay: unknown
  http_get_image_bytes: number[]
  // The image services' own JSON, passed on as it came.
  openai_image_api_request: unknown
  kling_image_api_request: unknown
  ai_chat_completion_request: unknown
  ai_chat_completion_stream: unknown
  fetch_ai_models: unknown
  fetch_deepseek_balance: unknown
  ai_research_tool_request: ResearchToolAnswer
  tavily_search: TavilySearchAnswer
  // The service's own JSON, passed on as it came.
  metaso_search: unknown
  metaso_reader: unknown
  fetch_webpage: unknown
  mineru_convert_local_file_to_markdown: string
  attachment_extract_text: unknown
  workspace_open: Record<string, unknown>
  workspace_close: null
  workspace_get_info: unknown
  workspace_list_files: unknown
  workspace_read_file: unknown
  workspace_write_file: unknown
  workspace_delete_file: unknown
  workspace_list_checkpoints: unknown[]
  workspace_restore_checkpoint: unknown
  workspace_save_artifact: unknown
  workspace_save_attachment: unknown
  workspace_save_attachment_data: unknown
  workspace_run_shell: unknown
  workspace_run_python: unknown
  fs_move_entry_to_dir: string
  fs_move_path: unknown
  reveal_in_file_system: null
  memory_root_dir: unknown
  memory_read_file: unknown
  memory_write_file: unknown
  memory_append_daily: unknown
  memory_read_daily_files: unknown
  memory_cleanup_daily: unknown
  memory_add_fact: unknown
  memory_list_facts: unknown
  memory_search: unknown
  memory_update_fact_statuses: unknown
  memory_delete_fact: unknown
  memory_clear_all: unknown
  memory_import_backup: unknown
  proactive_recent_browser_history: unknown
  proactive_browser_history_permission_status: unknown
  proactive_open_browser_history_privacy_settings: unknown
  git_init: unknown
  git_status: unknown
  git_head_info: unknown
  git_stage: unknown
  git_stage_all: unknown
  git_unstage: unknown
  git_commit: unknown
  git_log: unknown
  git_diff_cached: unknown
  git_branch_rename_current: unknown
  git_branch_create: string
  git_remote_get_url: unknown
  git_remote_set_url: unknown
  git_push: unknown
  git_pull: unknown
  terminal_create: unknown
  terminal_write: unknown
  terminal_resize: unknown
  terminal_kill: unknown
  open_system_terminal: unknown
  mcp_list_servers: unknown
  mcp_get_server_config: unknown
  mcp_add_server: unknown
  mcp_remove_server: unknown
  mcp_connect: unknown
  mcp_disconnect: unknown
  mcp_list_tools: unknown
  mcp_call_tool: unknown
  browser_create_session: unknown
  browser_navigate: unknown
  browser_snapshot: unknown
  browser_click: unknown
  browser_type: unknown
  browser_press: unknown
  browser_scroll: unknown
  browser_screenshot: unknown
  browser_close_session: unknown
  hub_register_cron: HubCronTaskRecord
  hub_list_cron_tasks: HubCronTaskRecord[]
  hub_toggle_cron_task: HubCronTaskRecord
  hub_delete_cron_task: null
  hub_get_pending_artifacts: HubPendingArtifactRecord[]
  /** Null when the row was not waiting or failed (another claim took it). */
  hub_claim_pending_artifact: HubPendingArtifactRecord | null
  hub_complete_pending_artifact: HubPendingArtifactRecord
  hub_fail_pending_artifact: HubPendingArtifactRecord
  hub_cancel_pending_artifact: HubPendingArtifactRecord
  hub_dismiss_pending_artifact: null
  /** How many rows were removed. */
  hub_clear_completed_artifacts: number
  hub_send_notification: unknown
  mac_calendar_authorization_status: unknown
  mac_calendar_request_access: unknown
  mac_calendar_events: unknown
  mac_calendar_save_event: unknown
  mac_calendar_save_reminder: unknown
  mac_calendar_delete_reminder: unknown
  mac_notes_create: unknown
  mac_notes_search: unknown
  share_text: null
  bridge_connect_feishu: unknown
  bridge_disconnect: unknown
  bridge_get_status: unknown
  bridge_send_reply: unknown
  bridge_update_reply: unknown
}
