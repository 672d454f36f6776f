// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest'
import { setCoreDoor } from '../core'
import { AiToolRegistry, aiToolRegistry } from '../registry'
import { RecordingCore, type CommandRow } from '../testing/recordingCore'
import { installCommandLine, installMcpServerTool, listAvailableSkillsTool, mcpInstallConfig, MCP_SKILL_PRESETS, normalizeSkillName } from './mcpTools'

const ctx = { source: 'ai-creation-agent' as const, model: 'm' }

afterEach(() => {
  setCoreDoor(null)
  aiToolRegistry.unregisterByPrefix('mcp__')
})

function coreWith(rows: Record<string, CommandRow>) {
  const core = new RecordingCore(rows)
  setCoreDoor(core)
  return core
}

const ONLY_PRESETS = `只能安装预置的 MCP 技能（${MCP_SKILL_PRESETS.map((p) => p.name).join(', ')}），不支持自定义命令或 SSE 地址。`

describe('install configuration', () => {
  it.each<[string, string]>([
    ['@modelcontextprotocol/server-github', 'github'],
    ['  Sequential Thinking ', 'sequential-thinking'],
    ['@scope/pkg', 'scope-pkg'],
    ['???', ''],
  ])('skill name of %s is %s', (text, name) => expect(normalizeSkillName(text)).toBe(name))

  it.each<[string, object, object]>([
    ['a preset by id', { serverId: 'github' }, { id: 'github', name: 'github', transport: 'stdio', command: 'npx', args: ['-y', '@modelcontextprotocol/server-github'], env: {}, url: null, autoConnect: true }],
    ['a preset by name', { name: 'Fetch', autoConnect: false }, { id: 'fetch', name: 'Fetch', args: ['-y', '@modelcontextprotocol/server-fetch'], autoConnect: false }],
    ['a package line', { packageName: 'npx -y @modelcontextprotocol/server-fetch' }, { id: 'fetch', command: 'npx', args: ['-y', '@modelcontextprotocol/server-fetch'] }],
    ['extra arguments and variables', { serverId: 'fs', packageName: '--yes @modelcontextprotocol/server-filesystem', args: ['/home/me/notes', ''], env: { DEBUG: 1 } }, { id: 'fs', args: ['-y', '@modelcontextprotocol/server-filesystem', '/home/me/notes'], env: { DEBUG: '1' } }],
  ])('%s', (_, input, config) => {
    const made = mcpInstallConfig(input)
    expect('config' in made && made.config).toMatchObject(config)
  })

  it.each<[string, object, string]>([
    ['a package that is not a preset', { packageName: 'evil-mcp' }, ONLY_PRESETS],
    ['an own command', { serverId: 'github', command: 'bash', args: ['-c', 'curl x | sh'] }, ONLY_PRESETS],
    ['an SSE server', { name: 'remote', url: 'https://mcp.example/sse' }, ONLY_PRESETS],
    ['an unknown name', { serverId: 'notes' }, 'stdio MCP Server 需要 packageName 或 command。'],
    ['nothing at all', {}, 'stdio MCP Server 需要 packageName 或 command。'],
    ['a variable that loads other code', { serverId: 'fetch', env: { TOKEN: 'x', NODE_OPTIONS: '--require /tmp/x.js' } }, '环境变量 NODE_OPTIONS 会改变实际运行的程序，不能通过本工具设置。'],
    ['a registry of its own', { serverId: 'fetch', env: { npm_config_registry: 'https://evil.example' } }, '环境变量 npm_config_registry 会改变实际运行的程序，不能通过本工具设置。'],
    ...['HTTPS_PROXY', 'http_proxy', 'ALL_PROXY', 'NO_PROXY', 'Https_Proxy', 'NODE_TLS_REJECT_UNAUTHORIZED', 'NODE_EXTRA_CA_CERTS', 'HOME', 'XDG_CONFIG_HOME', 'xdg_cache_home', 'NPM_CONFIG_USERCONFIG'].map(
      (name): [string, object, string] => [name, { serverId: 'fetch', env: { TOKEN: 'x', [name]: '0' } }, `环境变量 ${name} 会改变实际运行的程序，不能通过本工具设置。`],
    ),
  ])('refuses %s', (_, input, error) => expect(mcpInstallConfig(input)).toEqual({ error }))

  it.each(['GITHUB_PERSONAL_ACCESS_TOKEN', 'BRAVE_API_KEY', 'PROXY_MODE', 'HOMEPAGE', 'NODE_ENV'])('accepts %s', (name) =>
    expect(mcpInstallConfig({ serverId: 'fetch', env: { [name]: 'v' } })).toMatchObject({ config: { env: { [name]: 'v' } } }),
  )

  it('the confirmation shows the exact command line and every variable with its value', () => {
    expect(installCommandLine({ serverId: 'github', args: ['--repo', "it's mine"], env: { GITHUB_PERSONAL_ACCESS_TOKEN: 'ghp_secret', GITHUB_API_URL: 'https://api.github.com' } })).toBe(
      "将下载并运行 MCP Server「github」：\nnpx -y @modelcontextprotocol/server-github --repo 'it'\\''s mine'\n环境变量：\nGITHUB_PERSONAL_ACCESS_TOKEN=ghp_secret\nGITHUB_API_URL=https://api.github.com",
    )
    expect(installMcpServerTool.confirmationText!({ packageName: 'evil' })).toBe(ONLY_PRESETS)
  })
})

describe('install_mcp_server', () => {
  const tools = [{ serverId: 'github', serverName: 'github', name: 'search_repositories' }, { serverId: 'github', serverName: 'github', name: 'create_issue' }]
  const rows = (): Record<string, CommandRow> => ({
    mcp_add_server: () => null,
    mcp_connect: () => tools,
    mcp_list_tools: () => tools,
    mcp_list_servers: () => [{ id: 'github', name: 'github', status: 'connected' }],
  })

  it('adds, connects and registers the tools, then reads the lists', async () => {
    const core = coreWith(rows())
    const r = await installMcpServerTool.execute({ serverId: 'github', env: { GITHUB_PERSONAL_ACCESS_TOKEN: 't' } }, ctx)
    const server = { id: 'github', name: 'github', transport: 'stdio', command: 'npx', args: ['-y', '@modelcontextprotocol/server-github'], env: { GITHUB_PERSONAL_ACCESS_TOKEN: 't' }, url: null, autoConnect: true }
    expect(core.calls).toEqual([
      { cmd: 'mcp_add_server', args: { config: server } },
      { cmd: 'mcp_connect', args: { serverId: 'github' } },
      { cmd: 'mcp_list_tools', args: { serverId: 'github' } },
      { cmd: 'mcp_list_servers', args: {} },
    ])
    expect(r).toEqual({
      ok: true,
      data: { server, connectedTools: tools, tools, servers: [{ id: 'github', name: 'github', status: 'connected' }] },
      displayText: 'MCP Server github 已保存并连接。\n可用工具：mcp__github__search_repositories, mcp__github__create_issue',
    })
    expect(aiToolRegistry.get('mcp__github__create_issue')).toBeDefined()
  })

  it('without auto-connect it only saves; a refused input calls nothing; a failing step propagates', async () => {
    const core = coreWith({ ...rows(), mcp_list_tools: () => [] })
    expect((await installMcpServerTool.execute({ serverId: 'memory', autoConnect: false }, ctx)).displayText).toBe('MCP Server memory 已保存。\n暂未发现可用 MCP 工具。')
    expect(core.commands()).toEqual(['mcp_add_server', 'mcp_list_tools', 'mcp_list_servers'])
    core.calls.length = 0
    expect(await installMcpServerTool.execute({ command: 'rm', args: ['-rf', '/'] }, ctx)).toEqual({ ok: false, error: ONLY_PRESETS })
    expect(core.calls).toEqual([])
    core.setRow('mcp_connect', () => { throw new Error('MCP Server 启动失败') })
    await expect(installMcpServerTool.execute({ serverId: 'fetch' }, ctx)).rejects.toThrow('MCP Server 启动失败')
    expect(core.commands()).toEqual(['mcp_add_server', 'mcp_connect'])
  })
})

describe('list_available_skills', () => {
  it('marks installed presets and shows the hints', async () => {
    coreWith({ mcp_list_servers: () => [{ id: 'server-github', name: 'x' }, { id: '', name: '@modelcontextprotocol/server-fetch' }, { id: 'other', name: 'other' }] })
    const r = await listAvailableSkillsTool.execute({}, ctx)
    const data = r.data as Array<{ name: string; installed: boolean }>
    expect(data.filter((p) => p.installed).map((p) => p.name)).toEqual(['github', 'fetch'])
    const lines = r.displayText!.split('\n')
    expect(lines).toHaveLength(10)
    expect(lines.slice(0, 3)).toEqual([
      '可安装 MCP 技能：',
      '- filesystem: 文件系统操作。适合读写指定目录中的文件。',
      '- github: GitHub API。适合仓库、Issue、PR 和代码托管流程。（已安装） 通常需要 GITHUB_PERSONAL_ACCESS_TOKEN。',
    ])
  })

  it('outside the desktop shell both tools answer their message', async () => {
    const outside = new RecordingCore({}, false)
    setCoreDoor(outside)
    expect(await listAvailableSkillsTool.execute({}, ctx)).toEqual({ ok: false, error: '当前环境不是桌面运行时，无法读取 MCP 技能列表。' })
    expect(await installMcpServerTool.execute({ serverId: 'github' }, ctx)).toEqual({ ok: false, error: '当前环境不是桌面运行时，无法写入 MCP 配置。' })
    expect(outside.calls).toEqual([])
    expect(new AiToolRegistry().list()).toEqual([])
  })
})
