// The MCP server editor's rules: the draft and the configuration it saves, and the import of a
// Claude Desktop style JSON from pasted text.

import { slugId } from './agentSettings'

export interface McpDraft {
  id: string
  name: string
  transport: 'stdio' | 'sse'
  command: string
  url: string
  argsText: string
  envText: string
  autoConnect: boolean
}

export interface McpServerConfigInput {
  id: string
  name: string
  transport: 'stdio' | 'sse'
  command: string | null
  args: string[]
  env: Record<string, string>
  url: string | null
  autoConnect: boolean
}

export const emptyMcpDraft = (): McpDraft => ({ id: '', name: '', transport: 'stdio', command: '', url: '', argsText: '', envText: '', autoConnect: true })

const asRecord = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null)
const lines = (text: string) => text.split(/\r?\n/).map((l) => l.trim()).filter(Boolean)

function envLines(env: unknown): string {
  const record = asRecord(env) ?? {}
  return Object.entries(record)
    .filter(([k]) => k.trim())
    .map(([k, v]) => `${k}=${typeof v === 'string' ? v : String(v ?? '')}`)
    .join('\n')
}

/** The draft of a stored server configuration ("mcp_get_server_config"). */
export function draftFromConfig(config: unknown): McpDraft {
  const c = asRecord(config) ?? {}
  return {
    id: String(c.id ?? ''),
    name: String(c.name ?? ''),
    transport: c.transport === 'sse' ? 'sse' : 'stdio',
    command: typeof c.command === 'string' ? c.command : '',
    url: typeof c.url === 'string' ? c.url : '',
    argsText: Array.isArray(c.args) ? c.args.map(String).join('\n') : '',
    envText: envLines(c.env),
    autoConnect: c.autoConnect !== false,
  }
}

/** The configuration a draft saves, or the message that says what is missing. */
export function configFromDraft(d: McpDraft): { config: McpServerConfigInput } | { error: string } {
  const id = slugId(d.id) || slugId(d.name)
  if (!id) return { error: '请填写 Server ID 或名称' }
  const stdio = d.transport !== 'sse'
  if (stdio && !d.command.trim()) return { error: 'stdio MCP Server 需要填写 command' }
  if (!stdio && !d.url.trim()) return { error: 'SSE MCP Server 需要填写 URL' }
  const env: Record<string, string> = {}
  for (const line of d.envText.split(/\r?\n/)) {
    const at = line.indexOf('=')
    if (at <= 0) continue
    const key = line.slice(0, at).trim()
    if (key) env[key] = line.slice(at + 1).trim()
  }
  return {
    config: {
      id,
      name: d.name.trim() || id,
      transport: stdio ? 'stdio' : 'sse',
      command: stdio ? d.command.trim() : null,
      args: stdio ? lines(d.argsText) : [],
      env,
      url: stdio ? null : d.url.trim(),
      autoConnect: d.autoConnect,
    },
  }
}

/** What the user is asked to approve before a server is started: the command line it runs. */
export function commandLine(config: Pick<McpServerConfigInput, 'transport' | 'command' | 'args' | 'url'>): string {
  if (config.transport === 'sse') return config.url ?? ''
  const quote = (a: string) => (/^[\w@%+=:,./-]+$/.test(a) ? a : `'${a.replace(/'/g, `'\\''`)}'`)
  return [config.command ?? '', ...config.args].filter((a) => a !== '').map(quote).join(' ')
}

// ---------------------------------------------------------------------------------------
// JSON import

/** The JSON text inside a pasted text: the first code fence, else the first balanced object. */
export function extractJsonText(text: string): { json: string } | { error: string } {
  const fence = /```[^\n]*\n([\s\S]*?)```/.exec(text)
  if (fence) return { json: fence[1]! }
  const start = text.indexOf('{')
  if (start < 0) return { error: '没有找到可导入的 JSON 对象' }
  let depth = 0
  let inString = false
  let escaped = false
  for (let i = start; i < text.length; i++) {
    const ch = text[i]
    if (inString) {
      if (escaped) escaped = false
      else if (ch === '\\') escaped = true
      else if (ch === '"') inString = false
    } else if (ch === '"') inString = true
    else if (ch === '{') depth++
    else if (ch === '}' && --depth === 0) return { json: text.slice(start, i + 1) }
  }
  return { error: 'JSON 对象不完整，请检查大括号是否闭合' }
}

function draftFromEntry(entry: unknown, key: string | null): McpDraft | null {
  const e = asRecord(entry)
  if (!e) return null
  const str = (v: unknown) => (typeof v === 'string' ? v : '')
  const id = slugId(str(e.id)) || slugId(key ?? '') || slugId(str(e.name)) || 'mcp-server'
  const auto = typeof e.autoConnect === 'boolean' ? e.autoConnect : typeof e.auto_connect === 'boolean' ? e.auto_connect : true
  return {
    id,
    name: str(e.name) || key || id,
    transport: e.transport === 'sse' || typeof e.url === 'string' ? 'sse' : 'stdio',
    command: str(e.command),
    url: str(e.url),
    argsText: Array.isArray(e.args) ? e.args.map((a) => String(a)).join('\n') : '',
    envText: envLines(e.env),
    autoConnect: auto,
  }
}

/** A draft from pasted text, with the message to show; the draft is not saved here. */
export function importMcpJson(text: string): { draft: McpDraft; message: string } | { error: string } {
  if (!text.trim()) return { error: '没有可导入的 MCP JSON' }
  const extracted = extractJsonText(text)
  if ('error' in extracted) return extracted
  let value: unknown
  try {
    value = JSON.parse(extracted.json)
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error)
    return { error: /^JSON/.test(message) || error instanceof SyntaxError ? 'JSON 解析失败，请确认粘贴的是 Claude Desktop 风格的 MCP 配置' : message }
  }
  const object = asRecord(value)
  if (!object) return { error: '内容不是 MCP JSON 配置' }
  const bad = { error: '剪切板中的 MCP Server 配置格式不正确' }
  if ('mcpServers' in object) {
    const servers = Object.entries(asRecord(object.mcpServers) ?? {})
    if (servers.length === 0) return { error: 'mcpServers 中没有可导入的 Server' }
    const [key, entry] = servers[0]!
    const draft = draftFromEntry(entry, key)
    if (!draft) return bad
    return { draft, message: servers.length > 1 ? `已导入 ${draft.name}，其余 Server 可分次导入` : '已导入 MCP 配置' }
  }
  const str = (v: unknown) => (typeof v === 'string' && v ? v : '')
  const draft = draftFromEntry(object, str(object.id) || str(object.name) || 'mcp-server')
  return draft ? { draft, message: '已导入 MCP 配置' } : bad
}

/** The message for a clipboard read that failed. */
export function clipboardFailure(error: unknown): string {
  const message = error instanceof Error ? error.message : String(error ?? '')
  if (/not allowed|denied|拒绝/i.test(message)) return '读取剪切板被系统拒绝。请重启应用后再试，或把 JSON 粘贴到下方文本框后点击“JSON导入”。'
  return message || '当前环境不支持读取剪切板'
}

export const MCP_IMPORT_EXAMPLE = `{
  "mcpServers": {
    "filesystem": {
      "command": "npx",
      "args": ["-y", "@modelcontextprotocol/server-filesystem", "/Users/me/Documents"]
    }
  }
}`

export const MCP_STATUS_LABELS: Record<string, string> = { connected: '已连接', connecting: '连接中', reconnecting: '重连中', error: '异常' }
