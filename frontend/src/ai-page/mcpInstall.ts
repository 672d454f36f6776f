// A request typed by the user that asks to install one of the MCP reference servers by its npx
// package is carried out directly, without a model run. Only the user's own composer text may
// do this, never a scheduled prompt or a chat message.

import { addMcpServer, connectMcpServer, listMcpServers, listMcpTools } from '../agent/tools/mcp'

export interface McpInstallRequest {
  packageName: string
  args: string[]
}

const PACKAGE = /@modelcontextprotocol\/server-[A-Za-z0-9._-]+/
const DROPPED_WORDS = new Set(['帮我', '安装', '添加', '配置', '这个', 'mcp'])
const CHINESE_PUNCTUATION = /[\u3000-\u303f\uff00-\uffef]/

function tokens(line: string): string[] {
  const out: string[] = []
  for (const m of line.matchAll(/"([^"]*)"|'([^']*)'|(\S+)/g)) out.push(m[1] ?? m[2] ?? m[3]!)
  return out
}

export function parseMcpInstallRequest(raw: string): McpInstallRequest | null {
  const text = raw.replace(/modelcontextptrotocol|modelcontextprotcol/g, 'modelcontextprotocol')
  if (!/mcp/i.test(text) || !/安装|添加|配置|install|add|setup/i.test(text)) return null
  const pkg = PACKAGE.exec(text)
  if (!pkg) return null
  const line = text.split('\n').find((l) => l.includes(pkg[0]))!
  const at = line.indexOf(pkg[0])
  const before = line.slice(0, at).trim().split(/\s+/)
  while (before.length && /^(-y|--yes)$/.test(before[before.length - 1]!)) before.pop()
  const afterNpx = /(^|[^A-Za-z])npx$/i.test(before[before.length - 1] ?? '')
  const args = afterNpx
    ? tokens(line.slice(at + pkg[0].length)).filter((t) => t && !CHINESE_PUNCTUATION.test(t) && !DROPPED_WORDS.has(t.toLowerCase()))
    : []
  return { packageName: pkg[0], args }
}

/** The server's id: the package without its scope and "server-" prefix. */
export function skillName(text: string): string {
  return (
    text
      .trim()
      .toLowerCase()
      .replace(/^@/, '')
      .replace(/^modelcontextprotocol\//, '')
      .replace(/^server-/, '')
      .replace(/[^a-z0-9_-]+/g, '-')
      .replace(/^-+|-+$/g, '') || 'mcp-server'
  )
}

export function serverConfig(req: McpInstallRequest) {
  const id = skillName(req.packageName)
  return { id, name: id, transport: 'stdio', command: 'npx', args: ['-y', req.packageName, ...req.args], env: {}, url: null, autoConnect: true }
}

/** Adds, connects and lists the server; answers the message text. Failures propagate. */
export async function installMcpServer(req: McpInstallRequest, onProgress: (text: string) => void): Promise<string> {
  const config = serverConfig(req)
  onProgress(`正在安装 MCP Server：${config.name}...`)
  await addMcpServer(config)
  let connected = false
  let tools: unknown[] = []
  try {
    await connectMcpServer(config.id)
    connected = true
    tools = await listMcpTools(config.id)
    await listMcpServers()
  } catch (error) {
    console.warn('[MCP] 连接失败:', error)
  }
  return [
    `已安装 MCP Server：${config.name}`,
    '',
    `- Server ID：${config.id}`,
    `- Command：${config.command}`,
    `- Args：${config.args.join(' ')}`,
    `- 状态：${connected ? '已连接' : '已保存，未连接'}`,
    `- 工具数：${tools.length}`,
  ].join('\n')
}
