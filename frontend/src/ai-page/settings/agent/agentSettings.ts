// The agent settings record: its defaults, the tools the settings can switch, the upgrade of a
// record stored by an older version, and the edits the agent panels make.

import { DEFAULT_CREATION_AGENT_TOOL_NAMES } from '../../../agent/catalog'

export const TOOL_SETTINGS_VERSION = 25

export interface CreationAgentSettings {
  outputType: string
  writingStyle: string
  defaultLength: string
  markdownStructure: boolean
  includeFormattingTips: boolean
  webSearchMode: 'smart' | 'disabled'
  runMode: 'fast' | 'deep'
  autoWebSearch: boolean
  searchToolNames: string[]
  showToolDetails: boolean
  sourcePolicy: string
  includeCurrentDocument: boolean
  includeWorkspaceContext: boolean
  contextCompression: string
  autoSaveDrafts: boolean
  forceSearchForFreshInfo: boolean
  requireCitations: boolean
  factCheckBeforePublish: boolean
  allowClarifyingQuestions: boolean
  defaultThinkingEnabled: boolean
  defaultThinkingDepth: string
  toolSettingsVersion: number
}

export const DEFAULT_CREATION_AGENT_SETTINGS: Readonly<CreationAgentSettings> = Object.freeze({
  outputType: 'auto',
  writingStyle: 'conversational',
  defaultLength: 'medium',
  markdownStructure: true,
  includeFormattingTips: false,
  webSearchMode: 'smart',
  runMode: 'fast',
  autoWebSearch: true,
  searchToolNames: [...DEFAULT_CREATION_AGENT_TOOL_NAMES],
  showToolDetails: true,
  sourcePolicy: 'balanced',
  includeCurrentDocument: false,
  includeWorkspaceContext: false,
  contextCompression: 'balanced',
  autoSaveDrafts: false,
  forceSearchForFreshInfo: true,
  requireCitations: true,
  factCheckBeforePublish: false,
  allowClarifyingQuestions: true,
  defaultThinkingEnabled: false,
  defaultThinkingDepth: 'medium',
  toolSettingsVersion: TOOL_SETTINGS_VERSION,
})

export type ToolCategory = 'web' | 'local' | 'editor' | 'product'

export interface PageTool {
  name: string
  label: string
  category: ToolCategory
  needsWeb: boolean
  needsWorkspace: boolean
}

const WEB_TOOLS: Array<[string, string]> = [
  ['search_web', '默认联网搜索'], ['fetch_webpage', '读取网页'], ['browser_create_session', '浏览器会话'],
  ['browser_navigate', '浏览器跳转'], ['browser_snapshot', '浏览器页面快照'], ['browser_click', '浏览器点击'],
  ['browser_type', '浏览器输入'], ['browser_press', '浏览器按键'], ['browser_scroll', '浏览器滚动'],
  ['browser_screenshot', '浏览器截图'], ['browser_close_session', '关闭浏览器'], ['search_duckduckgo', 'DuckDuckGo'],
  ['search_brave', 'Brave Search'], ['search_google_serper', 'Google Serper'], ['query_wikipedia', 'Wikipedia'],
  ['query_arxiv', 'ArXiv'], ['query_pubmed', 'PubMed'], ['ask_wolfram_alpha', 'Wolfram Alpha'],
]
const WORKSPACE_TOOLS: Array<[string, string]> = [
  ['get_workspace_info', '工作空间信息'], ['list_workspace_files', '列出工作目录'], ['read_workspace_file', '读取本地文件'],
  ['write_workspace_file', '写入本地文件'], ['run_shell_command', 'Shell 检查'], ['run_python_code', 'Python 计算'],
]
const LOCAL_TOOLS: Array<[string, string]> = [
  ['terminal_execute', '交互式终端'], ['terminal_send_input', '终端输入'], ['terminal_close', '关闭终端'],
  ['wait', '等待/轮询间隔'], ['send_notification', '系统通知'], ['list_available_skills', '可安装 MCP 技能'],
  ['install_mcp_server', '安装 MCP Server'], ['schedule_hub_task', '创建 Hub 提醒'], ['list_hub_tasks', '查看 Hub 任务'],
  ['toggle_hub_task', '启停 Hub 任务'], ['delete_hub_task', '删除 Hub 任务'], ['cancel_hub_artifact', '取消 Hub 交付'],
  ['clear_hub_completed_artifacts', '清理 Hub 已完成'], ['mac_apps_authorization_status', '系统 App 授权状态'],
  ['mac_apps_request_access', '请求系统 App 权限'], ['mac_calendar_list_events', '读取日历/提醒事项'],
  ['mac_calendar_create_event', '创建系统日程'], ['mac_reminders_save', '保存系统提醒事项'],
  ['mac_reminders_delete', '删除系统提醒事项'], ['mac_notes_create', '创建系统备忘录'], ['mac_notes_search', '搜索系统备忘录'],
  ['recall_memory', '检索本地记忆'], ['remember_fact', '写入本地记忆'], ['get_user_profile', '读取用户画像'],
  ['get_writing_style', '读取写作偏好'],
]
const EDITOR_TOOLS: Array<[string, string]> = [
  ['save_artifact', '保存交付物'], ['read_current_document', '读取当前文章'], ['get_current_selection', '读取当前选区'],
  ['get_document_outline', '读取文档大纲'], ['insert_text', '局部插入内容'], ['replace_selection', '替换当前选区'],
  ['replace_section', '替换文章章节'], ['save_markdown_file', '保存 Markdown'], ['format_article', '格式化文章'],
  ['generate_title_candidates', '公众号标题候选'], ['generate_cover_recommendation', '公众号封面方案'],
  ['generate_ai_image', 'AI 生图'], ['generate_cover_image', '生成公众号封面图'], ['upload_cover_image', '上传公众号封面图'],
  ['upload_image', '上传公众号图片'], ['copy_wechat_article', '复制到公众号'], ['create_wechat_draft', '创建公众号草稿'],
  ['publish_wechat_article', '正式发布公众号'], ['open_in_editor', '写入编辑器'], ['apply_theme', '应用排版主题'],
]
const PRODUCT_TOOLS: Array<[string, string]> = [
  ['get_caldora_product_info', 'Caldora 产品信息'], ['get_caldora_settings_status', '设置状态'],
  ['test_wechat_account_config', '测试公众号配置'], ['configure_wechat_account', '配置公众号账号'],
  ['test_network_search_config', '测试联网搜索配置'], ['configure_network_search', '配置联网搜索'],
  ['test_ai_image_config', '校验 AI 生图配置'], ['configure_ai_image_service', '配置 AI 生图'],
  ['test_ai_provider_config', '测试模型配置'], ['configure_ai_provider', '配置模型 Provider'],
  ['configure_editor_preferences', '配置编辑器偏好'], ['connect_feishu_bridge', '连接飞书 Bridge'],
  ['get_bridge_status', 'Bridge 状态'], ['disconnect_bridge', '断开 Bridge'],
]

const rows = (list: Array<[string, string]>, category: ToolCategory, needsWeb = false, needsWorkspace = false): PageTool[] =>
  list.map(([name, label]) => ({ name, label, category, needsWeb, needsWorkspace }))

/** The tools the settings can switch, in the order the stored list is written. */
export const PAGE_TOOLS: readonly PageTool[] = [
  ...rows(WEB_TOOLS, 'web', true),
  ...rows(WORKSPACE_TOOLS, 'local', false, true),
  ...rows(LOCAL_TOOLS, 'local'),
  ...rows(EDITOR_TOOLS, 'editor'),
  ...rows(PRODUCT_TOOLS, 'product'),
]

const PAGE_TOOL_NAMES = new Set(PAGE_TOOLS.map((t) => t.name))

// Tools each version added to the defaults: a record stored before that version gets them.
const ADDED_IN: Array<[number, string[], 'front' | 'end']> = [
  [2, ['fetch_webpage'], 'front'],
  [3, ['list_workspace_files', 'read_workspace_file'], 'end'],
  [6, ['write_workspace_file', 'run_shell_command', 'run_python_code'], 'end'],
  [7, ['read_current_document', 'open_in_editor', 'apply_theme', 'get_caldora_product_info'], 'end'],
  [8, ['get_current_selection', 'get_document_outline', 'insert_text', 'replace_selection', 'replace_section', 'save_markdown_file', 'format_article'], 'end'],
  [9, ['copy_wechat_article'], 'end'],
  [10, ['install_mcp_server'], 'end'],
  [11, ['recall_memory', 'remember_fact', 'get_user_profile', 'get_writing_style'], 'end'],
  [12, ['get_workspace_info'], 'end'],
  [13, ['generate_title_candidates', 'generate_cover_recommendation', 'upload_image', 'create_wechat_draft', 'publish_wechat_article'], 'end'],
  [14, ['get_caldora_settings_status', 'test_wechat_account_config', 'configure_wechat_account'], 'end'],
  [15, ['test_network_search_config', 'configure_network_search', 'test_ai_image_config', 'configure_ai_image_service', 'test_ai_provider_config', 'configure_ai_provider', 'configure_editor_preferences'], 'end'],
  [16, ['generate_ai_image', 'generate_cover_image', 'upload_cover_image'], 'end'],
  [17, ['save_artifact'], 'front'],
  [18, ['connect_feishu_bridge', 'get_bridge_status', 'disconnect_bridge'], 'end'],
  [21, ['schedule_hub_task', 'list_hub_tasks', 'toggle_hub_task', 'delete_hub_task', 'cancel_hub_artifact', 'clear_hub_completed_artifacts'], 'end'],
  [22, ['terminal_execute', 'terminal_send_input', 'terminal_close', 'wait', 'send_notification', 'list_available_skills'], 'end'],
  [23, WEB_TOOLS.filter(([n]) => n.startsWith('browser_')).map(([n]) => n), 'end'],
  [24, LOCAL_TOOLS.filter(([n]) => n.startsWith('mac_')).map(([n]) => n), 'end'],
  [25, ['generate_ai_image'], 'end'],
]

const asRecord = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {})

/** The stored record brought up to the current version; anything unreadable gives the defaults. */
export function migrateAgentSettings(stored: unknown): CreationAgentSettings {
  const { artifactAutoMinChars: _obsolete, ...record } = asRecord(stored)
  const tools = Array.isArray(record.searchToolNames)
    ? record.searchToolNames.filter((n): n is string => typeof n === 'string' && PAGE_TOOL_NAMES.has(n))
    : [...DEFAULT_CREATION_AGENT_SETTINGS.searchToolNames]
  const version = typeof record.toolSettingsVersion === 'number' && Number.isFinite(record.toolSettingsVersion) ? record.toolSettingsVersion : 1
  for (const [below, names, where] of ADDED_IN) {
    if (version >= below) continue
    const missing = names.filter((n) => !tools.includes(n))
    if (where === 'front') tools.unshift(...missing)
    else tools.push(...missing)
  }
  // A record without either field (a first start) keeps the default, smart.
  const webSearchMode =
    record.webSearchMode === 'smart' || record.webSearchMode === 'disabled' ? record.webSearchMode : record.autoWebSearch === false ? 'disabled' : 'smart'
  const runMode = record.runMode === 'deep' ? 'deep' : 'fast'
  const storedStyle = typeof record.writingStyle === 'string' && record.writingStyle ? record.writingStyle : DEFAULT_CREATION_AGENT_SETTINGS.writingStyle
  const writingStyle = version < 19 && storedStyle === 'wechat' ? 'conversational' : storedStyle
  return {
    ...DEFAULT_CREATION_AGENT_SETTINGS,
    ...record,
    searchToolNames: tools,
    webSearchMode,
    runMode,
    writingStyle,
    autoWebSearch: webSearchMode === 'smart',
    toolSettingsVersion: TOOL_SETTINGS_VERSION,
  } as CreationAgentSettings
}

/** The record "重置" gives. */
export function resetAgentSettings(): CreationAgentSettings {
  return { ...DEFAULT_CREATION_AGENT_SETTINGS, webSearchMode: 'smart', runMode: 'fast', autoWebSearch: true, searchToolNames: [...DEFAULT_CREATION_AGENT_TOOL_NAMES] }
}

/** The tool list with one tool switched, in the order of the page tool table. */
export function toggleTool(current: readonly string[], name: string, on: boolean): string[] {
  const chosen = new Set(current)
  if (on) chosen.add(name)
  else chosen.delete(name)
  return PAGE_TOOLS.map((t) => t.name).filter((n) => chosen.has(n))
}

/** Lower case; runs of anything but letters, digits, "_" and "-" become "-"; no "-" at either end. */
export function slugId(text: string): string {
  return String(text ?? '')
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}_-]+/gu, "-")
    .replace(/^-+|-+$/g, '')
}
