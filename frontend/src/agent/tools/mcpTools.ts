// Installing MCP servers from the agent. Installing runs a downloaded package on the user's
// machine, so only the known reference servers can be installed, and the user always sees and
// approves the exact command line first.

import { builtinConfirmation } from '../catalog'
import type { ToolDefinition } from '../toolTypes'
import { addMcpServer, connectMcpServer, listMcpServers, listMcpTools, mcpToolName, type McpToolInfo } from './mcp'
import { trimmed } from './toolKit'
import { inDesktopShell } from '../core'

export interface McpSkillPreset {
  name: string
  packageName: string
  description: string
  envHint?: string
}

export const MCP_SKILL_PRESETS: readonly McpSkillPreset[] = [
  { name: 'filesystem', packageName: '@modelcontextprotocol/server-filesystem', description: '文件系统操作。适合读写指定目录中的文件。' },
  { name: 'github', packageName: '@modelcontextprotocol/server-github', description: 'GitHub API。适合仓库、Issue、PR 和代码托管流程。', envHint: '通常需要 GITHUB_PERSONAL_ACCESS_TOKEN。' },
  { name: 'sqlite', packageName: '@modelcontextprotocol/server-sqlite', description: 'SQLite 数据库查询和分析。' },
  { name: 'postgres', packageName: '@modelcontextprotocol/server-postgres', description: 'PostgreSQL 查询。', envHint: '通常需要数据库连接字符串参数或环境变量。' },
  { name: 'puppeteer', packageName: '@modelcontextprotocol/server-puppeteer', description: '浏览器自动化。适合需要页面交互、截图和 DOM 检查的任务。' },
  { name: 'brave-search', packageName: '@modelcontextprotocol/server-brave-search', description: 'Brave Search 搜索。', envHint: '需要 BRAVE_API_KEY。' },
  { name: 'memory', packageName: '@modelcontextprotocol/server-memory', description: '知识图谱记忆。' },
  { name: 'sequential-thinking', packageName: '@modelcontextprotocol/server-sequential-thinking', description: '多步推理和计划拆解。' },
  { name: 'fetch', packageName: '@modelcontextprotocol/server-fetch', description: '网页抓取和内容读取。' },
]

const PRESET_NAMES = MCP_SKILL_PRESETS.map((p) => p.name).join(', ')

/** "@modelcontextprotocol/server-github" and "GitHub" both give "github". */
export function normalizeSkillName(text: string): string {
  return String(text ?? '')
    .trim()
    .toLowerCase()
    .replace(/^@/, '')
    .replace(/^modelcontextprotocol\//, '')
    .replace(/^server-/, '')
    .replace(/[^a-z0-9_-]+/g, '-')
    .replace(/^-+|-+$/g, '')
}

export interface InstallMcpArgs {
  serverId?: string
  name?: string
  packageName?: string
  command?: string
  args?: string[]
  env?: Record<string, string>
  transport?: 'stdio' | 'sse'
  url?: string
  autoConnect?: boolean
}

export interface McpServerConfigInput {
  id: string
  name: string
  transport: 'stdio'
  command: string
  args: string[]
  env: Record<string, string>
  url: null
  autoConnect: boolean
}

// Variables that would make npx or node load other code than the preset package, or fetch it
// from elsewhere: loader paths and options, npm's own settings, proxies, the TLS checks and
// trusted certificates, and the home and configuration folders npm reads its settings from.
const LOADER_VARIABLES =
  /^(NODE_OPTIONS|NODE_PATH|PATH|LD_\w*|DYLD_\w*|NPM_CONFIG_\w*|\w*_PROXY|NODE_TLS_\w*|NODE_EXTRA_CA_CERTS|HOME|XDG_\w*)$/i

/** The package named in "npx -y pkg", "--yes pkg" or "pkg". */
function packageFrom(text: string): string {
  const words = text.trim().split(/\s+/).filter(Boolean)
  if (words[0] === 'npx') words.shift()
  return words.filter((w) => w !== '-y' && w !== '--yes')[0] ?? ''
}

/** The server configuration for the input, or the message why it cannot be installed. */
export function mcpInstallConfig(input: InstallMcpArgs): { config: McpServerConfigInput } | { error: string } {
  const onlyPresets = `只能安装预置的 MCP 技能（${PRESET_NAMES}），不支持自定义命令或 SSE 地址。`
  const transport = input.transport ?? (trimmed(input.url) ? 'sse' : 'stdio')
  if (transport !== 'stdio' || trimmed(input.command)) return { error: onlyPresets }
  const key = trimmed(input.serverId) || trimmed(input.name)
  const byKey = MCP_SKILL_PRESETS.find((p) => p.name === normalizeSkillName(key))
  const pkg = input.packageName !== undefined && trimmed(input.packageName) ? packageFrom(input.packageName) : (byKey?.packageName ?? '')
  if (!pkg) return { error: 'stdio MCP Server 需要 packageName 或 command。' }
  const preset = MCP_SKILL_PRESETS.find((p) => p.packageName === pkg)
  if (!preset) return { error: onlyPresets }
  const loaderVariable = Object.keys(input.env ?? {}).find((k) => LOADER_VARIABLES.test(k))
  if (loaderVariable) return { error: `环境变量 ${loaderVariable} 会改变实际运行的程序，不能通过本工具设置。` }
  const extra = (input.args ?? []).map((a) => String(a)).filter((a) => a !== '')
  const id = normalizeSkillName(trimmed(input.serverId) || pkg) || 'mcp-server'
  return {
    config: {
      id,
      name: trimmed(input.name) || id,
      transport: 'stdio',
      command: 'npx',
      args: ['-y', preset.packageName, ...extra],
      env: Object.fromEntries(Object.entries(input.env ?? {}).map(([k, v]) => [k, String(v)])),
      url: null,
      autoConnect: input.autoConnect ?? true,
    },
  }
}

const shellWord = (w: string) => (/^[\w@%+=:,./-]+$/.test(w) ? w : `'${w.replace(/'/g, `'\\''`)}'`)

/** The command line exactly as it will run, and every variable it gets with its value. */
export function installCommandLine(input: InstallMcpArgs): string {
  const made = mcpInstallConfig(input ?? {})
  if ('error' in made) return made.error
  const { command, args, env } = made.config
  const vars = Object.entries(env)
  return [
    `将下载并运行 MCP Server「${made.config.name}」：`,
    [command, ...args].map(shellWord).join(' '),
    ...(vars.length ? ['环境变量：', ...vars.map(([k, v]) => `${k}=${v}`)] : []),
  ].join('\n')
}

export const listAvailableSkillsTool: ToolDefinition = {
  name: 'list_available_skills',
  description: '列出 Caldora Agent 可安装的 MCP Server 技能及功能描述。当前工具列表无法满足任务需求时先调用本工具，再按需调用 install_mcp_server。',
  scopes: ['agent'],
  inputSchema: { type: 'object', properties: {}, additionalProperties: false },
  ...builtinConfirmation('list_available_skills'),
  async execute() {
    if (!inDesktopShell()) return { ok: false, error: '当前环境不是桌面运行时，无法读取 MCP 技能列表。' }
    const servers = (await listMcpServers()) as Array<{ id?: string; name?: string }>
    const installed = new Set(servers.map((s) => normalizeSkillName(s.id || s.name || '')))
    const data = MCP_SKILL_PRESETS.map((p) => ({ ...p, installed: installed.has(p.name) }))
    const lines = data.map((p) => `- ${p.name}: ${p.description}${p.installed ? '（已安装）' : ''}${p.envHint ? ` ${p.envHint}` : ''}`)
    return { ok: true, data, displayText: ['可安装 MCP 技能：', ...lines].join('\n') }
  },
}

export const installMcpServerTool: ToolDefinition = {
  name: 'install_mcp_server',
  description: [
    '安装或更新 Caldora 的 MCP Server 配置，并可立即连接。',
    '用户要求安装、添加 MCP Server，或配置 MCP 参考服务器的 npx 包时使用本工具。',
    `可安装的技能：${PRESET_NAMES}；不确定时先调用 list_available_skills。`,
    'stdio 的 npx 包请传 packageName，本工具会生成 command "npx" 和 args "-y" 加包名。',
    '安装预置技能时只传 serverId 或 name 即可。',
    '不要为此搜索本地配置文件，也不要输出 DSML 或 XML 形式的工具调用文本。',
  ].join(' '),
  scopes: ['agent'],
  inputSchema: {
    type: 'object',
    properties: {
      serverId: { type: 'string', description: 'MCP Server ID 或预置技能名' },
      name: { type: 'string', description: '显示名称' },
      packageName: { type: 'string', description: 'npx 包名，例如 @modelcontextprotocol/server-fetch' },
      command: { type: 'string', description: '自定义启动命令（不支持）' },
      args: { type: 'array', items: { type: 'string' }, description: '追加在 "-y" 和包名之后的参数' },
      env: { type: 'object', description: '环境变量，键和值都是字符串' },
      transport: { type: 'string', enum: ['stdio', 'sse'], description: '传输方式，默认 stdio' },
      url: { type: 'string', description: 'SSE 地址（不支持）' },
      autoConnect: { type: 'boolean', description: '是否立即并在启动时自动连接，默认 true' },
    },
    additionalProperties: false,
  },
  ...builtinConfirmation('install_mcp_server'),
  confirmationText: (args: InstallMcpArgs) => installCommandLine(args),
  async execute(args: InstallMcpArgs) {
    if (!inDesktopShell()) return { ok: false, error: '当前环境不是桌面运行时，无法写入 MCP 配置。' }
    const made = mcpInstallConfig(args)
    if ('error' in made) return { ok: false, error: made.error }
    const server = made.config
    await addMcpServer(server as unknown as Record<string, unknown>)
    let connectedTools: McpToolInfo[] = []
    if (server.autoConnect) connectedTools = await connectMcpServer(server.id)
    const tools = await listMcpTools(server.id)
    const servers = await listMcpServers()
    const names = tools.map((t) => mcpToolName(t))
    return {
      ok: true,
      data: { server, connectedTools, tools, servers },
      displayText: [
        server.autoConnect ? `MCP Server ${server.name} 已保存并连接。` : `MCP Server ${server.name} 已保存。`,
        names.length ? `可用工具：${names.join(', ')}` : '暂未发现可用 MCP 工具。',
      ].join('\n'),
    }
  },
}

export const mcpManagementTools: ToolDefinition[] = [listAvailableSkillsTool, installMcpServerTool]
