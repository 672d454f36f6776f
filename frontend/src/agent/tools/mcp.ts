// Tools of connected MCP servers, made at run time from what the servers list.

import type { CoreArgs } from '../../shell/coreCommands'
import { coreInvoke, inDesktopShell } from '../core'
import { MCP_TOOL_PREFIX } from '../catalog'
import { aiToolRegistry, type AiToolRegistry } from '../registry'
import type { JsonSchemaObject, ToolDefinition } from '../toolTypes'

export interface McpToolInfo {
  serverId: string
  serverName: string
  name: string
  description?: string | null
  inputSchema?: unknown
}

export function sanitizeMcpName(text: string): string {
  const s = String(text ?? '').trim().replace(/[^A-Za-z0-9_-]+/g, '_').replace(/^_+|_+$/g, '')
  return s || 'tool'
}

export const mcpToolPrefix = (serverId: string): string => `${MCP_TOOL_PREFIX}${sanitizeMcpName(serverId)}__`
export const mcpToolName = (info: Pick<McpToolInfo, 'serverId' | 'name'>): string => mcpToolPrefix(info.serverId) + sanitizeMcpName(info.name)

const CONFIRM_WORDS = ['write', 'delete', 'remove', 'create', 'update', 'execute', 'run', 'send', 'publish', 'deploy', 'push', 'move', 'rename']

export function toMcpToolDefinition(info: McpToolInfo): ToolDefinition {
  const own = typeof info.description === 'string' && info.description ? info.description : ''
  const description = [
    own || `调用 MCP Server「${info.serverName}」的工具「${info.name}」。`,
    `MCP Server: ${info.serverName} (${info.serverId})`,
    `Original tool: ${info.name}`,
  ].join('\n')
  const schema = info.inputSchema as { type?: unknown } | undefined
  const inputSchema: JsonSchemaObject =
    schema && typeof schema === 'object' && schema.type === 'object'
      ? (schema as JsonSchemaObject)
      : { type: 'object', properties: {}, additionalProperties: true }
  const words = `${info.name} ${own || description}`.toLowerCase()
  return {
    name: mcpToolName(info),
    description,
    scopes: ['agent'],
    inputSchema,
    requiresConfirmation: CONFIRM_WORDS.some((w) => words.includes(w)),
    async execute(args) {
      try {
        const data = await coreInvoke('mcp_call_tool', { serverId: info.serverId, toolName: info.name, arguments: args ?? {} })
        return { ok: true, data, displayText: `MCP ${info.serverName}/${info.name} 调用完成` }
      } catch (error) {
        return { ok: false, error: error instanceof Error ? error.message : String(error) }
      }
    },
  }
}

export function registerMcpTools(list: McpToolInfo[], registry: AiToolRegistry = aiToolRegistry): number {
  for (const info of list) registry.register(toMcpToolDefinition(info))
  return list.length
}

export async function listMcpServers(): Promise<unknown[]> {
  if (!inDesktopShell()) return []
  return ((await coreInvoke('mcp_list_servers', {})) as unknown[] | null) ?? []
}

export async function listMcpTools(serverId: string | null = null): Promise<McpToolInfo[]> {
  if (!inDesktopShell()) return []
  return ((await coreInvoke('mcp_list_tools', { serverId })) as McpToolInfo[] | null) ?? []
}

export async function connectMcpServer(serverId: string, registry: AiToolRegistry = aiToolRegistry): Promise<McpToolInfo[]> {
  const list = ((await coreInvoke('mcp_connect', { serverId })) as McpToolInfo[] | null) ?? []
  registerMcpTools(list, registry)
  return list
}

export const getMcpServerConfig = (serverId: string) => coreInvoke('mcp_get_server_config', { serverId })
export const addMcpServer = (config: CoreArgs['mcp_add_server']['config']) => coreInvoke('mcp_add_server', { config })

export async function disconnectMcpServer(serverId: string, registry: AiToolRegistry = aiToolRegistry): Promise<void> {
  await coreInvoke('mcp_disconnect', { serverId })
  registry.unregisterByPrefix(mcpToolPrefix(serverId))
}

export async function removeMcpServer(serverId: string, registry: AiToolRegistry = aiToolRegistry): Promise<void> {
  await coreInvoke('mcp_remove_server', { serverId })
  registry.unregisterByPrefix(mcpToolPrefix(serverId))
}

export async function refreshMcpTools(registry: AiToolRegistry = aiToolRegistry): Promise<number> {
  if (!inDesktopShell()) return 0
  return registerMcpTools(((await coreInvoke('mcp_list_tools', { serverId: null })) as McpToolInfo[] | null) ?? [], registry)
}

export const mcpStartup = { attempts: 6, pauseMs: 500 }

export async function loadMcpToolsAtStartup(registry: AiToolRegistry = aiToolRegistry): Promise<void> {
  try {
    for (let i = 0; i < mcpStartup.attempts; i++) {
      if ((await refreshMcpTools(registry)) > 0) return
      await new Promise((r) => setTimeout(r, mcpStartup.pauseMs))
    }
  } catch (error) {
    console.warn('[MCP] 初始化失败:', error)
  }
}
