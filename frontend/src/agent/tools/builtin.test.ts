// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { BUILTIN_TOOL_NAMES, builtinConfirmation, TOOL_GROUPS } from '../catalog'
import { resolveToolConfirmationLevel } from '../confirmation'
import { setCoreDoor } from '../core'
import type { AgentEvent } from '../events'
import { runCreationAgent } from '../loop'
import { AiToolRegistry, aiToolRegistry } from '../registry'
import { chat, FakeModelServer, textReply, type Reply } from '../testing/fakeModelServer'
import { providersAt, serviceWith } from '../testing/providerFixtures'
import { RecordingCore } from '../testing/recordingCore'
import { compileToolSchema } from '../toolSchema'
import { registerBuiltinAiTools } from './builtin'

vi.spyOn(console, 'debug').mockImplementation(() => {})

const OWN_FAMILIES = [
  ...TOOL_GROUPS.searchTools, 'save_artifact', ...TOOL_GROUPS.workspaceTools, ...TOOL_GROUPS.mcpManagementTools, ...TOOL_GROUPS.hubTools,
  ...TOOL_GROUPS.macAppsTools, ...TOOL_GROUPS.bridgeTools, ...TOOL_GROUPS.agentFlowTools, ...TOOL_GROUPS.terminalTools, ...TOOL_GROUPS.browserTools,
]

describe('registration', () => {
  const reg = new AiToolRegistry()
  registerBuiltinAiTools(reg)
  const names = reg.list().map((d) => d.name)

  it('registers every tool of these families in catalogue order, the browser group last', () => {
    expect(names).toEqual(expect.arrayContaining(OWN_FAMILIES))
    const browser = new Set<string>(TOOL_GROUPS.browserTools)
    const registered = new Set(names)
    expect(names).toEqual([...BUILTIN_TOOL_NAMES.filter((n) => registered.has(n) && !browser.has(n)), ...TOOL_GROUPS.browserTools])
  })

  it('each declares its scopes, a strict schema the validator understands, and its own confirmation', () => {
    for (const name of OWN_FAMILIES) {
      const d = reg.get(name)!
      expect(d.scopes, name).toEqual(name === 'search_web' ? ['editor', 'agent'] : ['agent'])
      expect(d.inputSchema.additionalProperties, name).toBe(false)
      expect(compileToolSchema(d.inputSchema).unsupported, name).toBeUndefined()
      const own = builtinConfirmation(name)
      expect(d.confirmationLevel, name).toBe(own.confirmationLevel)
      if (own.requiresConfirmation) expect(d.requiresConfirmation, name).toBe(true)
    }
  })

  const LEVELS: Array<[string, string[]]> = [
    ['force-confirm', ['install_mcp_server', 'connect_feishu_bridge']],
    ['confirm', ['write_workspace_file', 'run_shell_command', 'run_python_code', 'terminal_execute', 'terminal_send_input', 'disconnect_bridge']],
    ['notify', ['mac_apps_request_access', 'mac_calendar_create_event', 'mac_reminders_save', 'mac_reminders_delete', 'mac_notes_create']],
    [
      'silent',
      [
        ...TOOL_GROUPS.searchTools, 'save_artifact', 'get_workspace_info', 'list_workspace_files', 'read_workspace_file', 'list_available_skills',
        ...TOOL_GROUPS.hubTools, 'mac_apps_authorization_status', 'mac_calendar_list_events', 'mac_notes_search', 'get_bridge_status', 'wait',
        'send_notification', 'terminal_close', ...TOOL_GROUPS.browserTools,
      ],
    ],
  ]

  it.each(LEVELS)('%s', (level, list) => {
    for (const name of list) expect(resolveToolConfirmationLevel(reg.get(name)!), name).toBe(level)
  })

  it('the level table names every tool of these families once', () => {
    const listed = LEVELS.flatMap(([, list]) => list)
    expect([...listed].sort()).toEqual([...OWN_FAMILIES].sort())
  })
})

describe('through an agent run', () => {
  let server: FakeModelServer
  let core: RecordingCore
  registerBuiltinAiTools()

  beforeEach(async () => {
    server = await new FakeModelServer().start()
    core = new RecordingCore({
      workspace_run_shell: () => ({ exitCode: 0, stdout: 'hi\n', stderr: '' }),
      mcp_add_server: () => null,
      mcp_connect: () => [],
      mcp_list_tools: () => [],
      mcp_list_servers: () => [],
    })
    setCoreDoor(core)
  })
  afterEach(async () => {
    setCoreDoor(null)
    aiToolRegistry.unregisterByPrefix('mcp__')
    await server.stop()
  })

  async function run(replies: Reply[], approve: boolean) {
    server.script(...replies)
    const events: AgentEvent[] = []
    const asked: string[] = []
    const { service } = serviceWith(providersAt(server.origin))
    await runCreationAgent(
      { model: 'deepseek-v4-flash', requestText: '做事', webSearchEnabled: true, providerService: service, confirmToolCall: async (t) => (asked.push(t.name), approve) },
      (e) => events.push(e),
    )
    const finished = events.filter((e): e is Extract<AgentEvent, { type: 'tool_call_finished' }> => e.type === 'tool_call_finished')
    return { events, asked, finished }
  }

  const calls = (list: Array<[string, unknown]>): Reply => ({
    sse: [...list.map(([name, input], i) => chat.toolCall(i, `c${i}`, name, JSON.stringify(input))), chat.finish('tool_calls')],
  })

  it('inputs against a schema are refused before anything runs or asks', async () => {
    const bad: Array<[string, unknown, string]> = [
      ['search_web', { query: 'q', maxResults: 50 }, 'maxResults'],
      ['search_web', { query: 'q', provider: 'bing' }, 'provider'],
      ['run_shell_command', { command: 'ls', timeoutSeconds: 31 }, 'timeoutSeconds'],
      ['terminal_execute', { command: 'ls', shell: 'zsh' }, 'shell'],
      ['schedule_hub_task', { title: '喝水' }, 'prompt'],
      ['wait', { seconds: 301 }, 'seconds'],
      ['browser_create_session', { width: 100 }, 'width'],
      ['install_mcp_server', { transport: 'websocket' }, 'transport'],
      ['mac_notes_search', { limit: 31 }, 'limit'],
      ['query_arxiv', { query: 'q', maxResults: 21 }, 'maxResults'],
    ]
    const { finished, asked } = await run([calls(bad.map(([n, i]) => [n, i])), textReply('好')], true)
    expect(finished.map((f) => [f.invocation.name, f.invocation.state])).toEqual(bad.map(([n]) => [n, 'output-error']))
    finished.forEach((f, i) => expect(f.invocation.errorText, bad[i]![0]).toContain(bad[i]![2]))
    expect(asked).toEqual([])
    expect(core.calls).toEqual([])
  })

  it('a shell command runs only after approval, with the exact arguments', async () => {
    const refused = await run([calls([['run_shell_command', { command: 'rm -rf build' }]]), textReply('好')], false)
    expect(refused.asked).toEqual(['run_shell_command'])
    expect(core.calls).toEqual([])
    const approved = await run([calls([['run_shell_command', { command: 'echo hi', timeoutSeconds: 5 }]]), textReply('好')], true)
    expect(approved.asked).toEqual(['run_shell_command'])
    expect(core.calls).toEqual([{ cmd: 'workspace_run_shell', args: { command: 'echo hi', timeoutSeconds: 5 } }])
    expect(approved.finished[0]!.invocation.output).toMatchObject({ ok: true, data: { exitCode: 0, stdout: 'hi\n', stderr: '' } })
  })

  it('installing an MCP server shows the exact command line in the confirmation', async () => {
    const { events, asked } = await run([calls([['install_mcp_server', { serverId: 'github', env: { GITHUB_PERSONAL_ACCESS_TOKEN: 'ghp_x' } }]]), textReply('好')], true)
    expect(asked).toEqual(['install_mcp_server'])
    const confirm = events.find((e) => e.type === 'confirmation_required') as Extract<AgentEvent, { type: 'confirmation_required' }>
    expect(confirm.description).toBe('将下载并运行 MCP Server「github」：\nnpx -y @modelcontextprotocol/server-github\n环境变量：\nGITHUB_PERSONAL_ACCESS_TOKEN=ghp_x')
    expect(core.commands()).toEqual(['mcp_add_server', 'mcp_connect', 'mcp_list_tools', 'mcp_list_servers'])
  })
})
