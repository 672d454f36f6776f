// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest'
import { resolveToolConfirmationLevel, runToolForModel, toolRetry } from '../confirmation'
import { setCoreDoor } from '../core'
import type { AgentEvent } from '../events'
import { RecordingCore } from '../testing/recordingCore'
import { createRunToolFactory } from '../runTools'
import { registerBuiltinAiTools } from './builtin'
import {
  BUILTIN_TOOL_NAMES, builtinConfirmation, DEFAULT_CREATION_AGENT_TOOL_NAMES, EMBEDDED_AGENT_TOOL_NAMES, getAllToolDefinitions,
  NETWORK_SEARCH_TOOL_NAMES,
} from '../catalog'
import { connectMcpServer, disconnectMcpServer, loadMcpToolsAtStartup, mcpStartup, mcpToolName, registerMcpTools, toMcpToolDefinition } from './mcp'
import { AiToolRegistry } from '../registry'
import { compileToolSchema } from '../toolSchema'
import type { ToolDefinition } from '../toolTypes'

afterEach(() => setCoreDoor(null))

const def = (name: string, extra: Partial<ToolDefinition> = {}, execute: ToolDefinition['execute'] = async () => ({ ok: true })): ToolDefinition => ({
  name, description: name, scopes: ['agent'], inputSchema: { type: 'object', properties: {} }, execute, ...extra,
})

describe('catalogue lists', () => {
  it('90 built-ins with save_artifact after search_web; the default and embedded lists come from them', () => {
    expect(BUILTIN_TOOL_NAMES).toHaveLength(90)
    expect(new Set(BUILTIN_TOOL_NAMES).size).toBe(90)
    expect(BUILTIN_TOOL_NAMES.slice(0, 3)).toEqual(['search_web', 'save_artifact', 'fetch_webpage'])
    expect(DEFAULT_CREATION_AGENT_TOOL_NAMES).toHaveLength(80)
    expect(EMBEDDED_AGENT_TOOL_NAMES).toHaveLength(22)
    for (const n of [...DEFAULT_CREATION_AGENT_TOOL_NAMES, ...EMBEDDED_AGENT_TOOL_NAMES]) expect(BUILTIN_TOOL_NAMES).toContain(n)
  })
})

describe('confirmation levels', () => {
  it.each([
    ['delete_hub_task', 'silent'],
    ['apply_theme', 'confirm'],
    ['upload_image', 'notify'],
    ['publish_wechat_article', 'force-confirm'],
    ['connect_feishu_bridge', 'force-confirm'],
    ['install_mcp_server', 'force-confirm'],
    ['terminal_execute', 'confirm'],
    ['terminal_send_input', 'confirm'],
    ['run_shell_command', 'confirm'],
    ['write_workspace_file', 'confirm'],
    ['read_workspace_file', 'silent'],
    ['mac_notes_create', 'notify'],
    ['open_in_editor', 'confirm'],
    ['test_ai_provider_config', 'notify'],
  ])('%s is %s', (name, level) => {
    expect(resolveToolConfirmationLevel({ name, ...builtinConfirmation(name) })).toBe(level)
  })

  it('every built-in level', () => {
    const levels = BUILTIN_TOOL_NAMES.map((n) => resolveToolConfirmationLevel({ name: n, ...builtinConfirmation(n) }))
    const count = (l: string) => levels.filter((x) => x === l).length
    expect([count('force-confirm'), count('confirm'), count('notify')]).toEqual([7, 21, 15])
  })
})

describe('the tool wrapper', () => {
  const ctx = { source: 'ai-creation-agent' as const, model: 'm', signal: new AbortController().signal }

  it('refuses without a handler or on a no, and runs nothing', async () => {
    const execute = vi.fn(async () => ({ ok: true }))
    const asked: string[] = []
    const w = def('write_workspace_file', builtinConfirmation('write_workspace_file'), execute)
    expect(await runToolForModel(w, {}, { context: ctx, onConfirmationRequired: (d) => asked.push(d.name) })).toEqual({
      ok: false, error: '用户已拒绝执行工具 write_workspace_file',
    })
    expect(await runToolForModel(w, {}, { context: ctx, confirmToolCall: async () => false })).toEqual({ ok: false, error: '用户已拒绝执行工具 write_workspace_file' })
    expect(execute).not.toHaveBeenCalled()
    expect(asked).toEqual(['write_workspace_file'])
  })

  it('retries a failing read-only tool once after the pause; list_ and confirm tools are not retried', async () => {
    toolRetry.delayMs = 20
    try {
      let n = 0
      const flaky = def('get_thing', {}, async () => (++n === 1 ? { ok: false, error: 'first' } : { ok: true, data: n, displayText: 'd' }))
      expect(await runToolForModel(flaky, {}, { context: ctx })).toEqual({ ok: true, data: 2, displayText: 'd', citations: undefined })
      for (const d of [def('list_things'), def('read_secret', { requiresConfirmation: true })]) {
        const exec = vi.fn(async () => {
          throw new Error('no')
        })
        d.execute = exec
        expect(await runToolForModel(d, {}, { context: ctx, confirmToolCall: async () => true })).toEqual({ ok: false, error: 'no' })
        expect(exec).toHaveBeenCalledTimes(1)
      }
    } finally {
      toolRetry.delayMs = 2000
    }
  })
})

describe('schemas', () => {
  it.each<[string, unknown, unknown, unknown]>([
    ['defaults and integers', { type: 'object', properties: { n: { type: 'integer', minimum: 1, maximum: 5, default: 2 } }, additionalProperties: false }, {}, { n: 2 }],
    ['out of range', { type: 'object', properties: { n: { type: 'integer', maximum: 5 } } }, { n: 6 }, 'n 不能大于 5'],
    ['unknown key on a strict object', { type: 'object', properties: {}, additionalProperties: false }, { x: 1 }, 'x 不是允许的参数'],
    ['unknown key kept when not strict', { type: 'object', properties: {} }, { x: 1 }, { x: 1 }],
    ['nullable by type list', { type: 'object', properties: { a: { type: ['null', 'number'] } } }, { a: null }, { a: null }],
    ['enum', { type: 'object', properties: { m: { enum: ['smart', 'simple'] } } }, { m: 'x' }, 'm 必须是 "smart"、"simple" 之一'],
    ['missing type means text', { type: 'object', properties: { q: {} } }, { q: 3 }, 'q 必须是字符串，实际是 number'],
    ['array of strings by default', { type: 'object', properties: { l: { type: 'array' } } }, { l: ['a', 2] }, 'l[1] 必须是字符串，实际是 number'],
    ['required', { type: 'object', properties: { p: { type: 'string' } }, required: ['p'] }, {}, 'p 为必填项'],
    ['anyOf', { type: 'object', properties: { v: { anyOf: [{ type: 'number' }, { type: 'boolean' }] } } }, { v: true }, { v: true }],
  ])('%s', (_, schema, input, expected) => {
    const r = compileToolSchema(schema)
    expect(r.unsupported).toBeUndefined()
    const v = r.validate(input)
    if (typeof expected === 'string') expect(v).toEqual({ ok: false, error: expected })
    else expect(v).toEqual({ ok: true, value: expected })
  })

  // Shapes MCP servers commonly send: maps, references, intersections, exclusions, and keywords
  // that are left to the server.
  const MAP = { type: 'object', properties: { env: { type: 'object', additionalProperties: { type: 'string' } } } }
  const REF = { type: 'object', properties: { a: { $ref: '#/$defs/A' } }, $defs: { A: { type: 'string', maxLength: 3 } } }
  const TREE = {
    type: 'object', properties: { root: { $ref: '#/definitions/node' } },
    definitions: { node: { type: 'object', properties: { name: { type: 'string' }, children: { type: 'array', items: { $ref: '#/definitions/node' } } }, required: ['name'] } },
  }
  const ALL = { type: 'object', properties: { n: { allOf: [{ type: 'integer' }, { minimum: 2 }] } } }
  const NOT = { type: 'object', properties: { s: { type: 'string', not: { enum: ['root'] } } } }
  const LOOSE = { type: 'object', properties: { x: { type: 'object', if: { properties: { a: { const: 1 } } }, then: { required: ['b'] }, patternProperties: { '^z': { type: 'number' } } } } }
  it.each<[string, unknown, unknown, unknown]>([
    ['a map of strings', MAP, { env: { A: '1', B: '2' } }, { env: { A: '1', B: '2' } }],
    ['a map with a wrong value', MAP, { env: { A: 1 } }, 'env.A 必须是字符串，实际是 number'],
    ['a local reference', REF, { a: 'abc' }, { a: 'abc' }],
    ['a local reference checked', REF, { a: 'abcd' }, 'a 长度不能超过 3'],
    ['a reference to itself', TREE, { root: { name: 'a', children: [{ name: 'b', children: [] }] } }, { root: { name: 'a', children: [{ name: 'b', children: [] }] } }],
    ['a reference to itself checked deep down', TREE, { root: { name: 'a', children: [{ children: [] }] } }, 'root.children[0].name 为必填项'],
    ['all of', ALL, { n: 3 }, { n: 3 }],
    ['all of checked', ALL, { n: 1 }, 'n 不能小于 2'],
    ['not', NOT, { s: 'user' }, { s: 'user' }],
    ['not checked', NOT, { s: 'root' }, 's 不符合要求'],
    ['keywords left to the tool', LOOSE, { x: { a: 1, z1: 'q' } }, { x: { a: 1, z1: 'q' } }],
    ['an outside reference left to the tool', { type: 'object', properties: { a: { $ref: 'https://schemas.test/a.json' } } }, { a: 5 }, { a: 5 }],
  ])('%s', (_, schema, input, expected) => {
    const r = compileToolSchema(schema)
    expect(r.unsupported).toBeUndefined()
    const v = r.validate(input)
    if (typeof expected === 'string') expect(v).toEqual({ ok: false, error: expected })
    else expect(v).toEqual({ ok: true, value: expected })
  })

  it('a reference that leads only to itself checks nothing and does not hang', () => {
    expect(compileToolSchema({ type: 'object', properties: { a: { $ref: '#/$defs/A' } }, $defs: { A: { $ref: '#/$defs/A' } } }).validate({ a: 1 })).toEqual({ ok: true, value: { a: 1 } })
  })

  it('refuses the call when the schema is not an object', () => {
    const r = compileToolSchema('string')
    expect(r.validate({ a: 'x' })).toEqual({ ok: false, error: '工具参数结构无法校验（参数结构不是对象），已拒绝本次调用' })
  })
})

describe('MCP tools', () => {
  it('names, descriptions, words that ask for confirmation, loose schemas', () => {
    const d = toMcpToolDefinition({ serverId: 'file system', serverName: 'FS', name: '读取', description: 'Keeps running jobs', inputSchema: { type: 'string' } })
    expect(d.name).toBe('mcp__file_system__tool')
    expect(d.description).toBe('Keeps running jobs\nMCP Server: FS (file system)\nOriginal tool: 读取')
    expect(d.requiresConfirmation).toBe(true)
    expect(d.inputSchema).toEqual({ type: 'object', properties: {}, additionalProperties: true })
    expect(resolveToolConfirmationLevel(toMcpToolDefinition({ serverId: 's', serverName: 'S', name: 'look', description: 'reads' }))).toBe('silent')
    expect(mcpToolName({ serverId: 'git', name: 'log' })).toBe('mcp__git__log')
  })

  it('connect registers, disconnect removes only its own prefix; calls go to the core', async () => {
    const core = new RecordingCore({
      mcp_connect: ({ serverId }) => [{ serverId, serverName: serverId, name: 'do', description: 'does' }],
      mcp_disconnect: () => null,
      mcp_call_tool: (a) => ({ echoed: a }),
    })
    setCoreDoor(core)
    const reg = new AiToolRegistry()
    await connectMcpServer('git', reg)
    await connectMcpServer('github', reg)
    await disconnectMcpServer('git', reg)
    expect(reg.list().map((t) => t.name)).toEqual(['mcp__github__do'])
    const r = await reg.execute('mcp__github__do', undefined, { source: 'ai-creation-agent', model: 'm' })
    expect(r).toEqual({ ok: true, data: { echoed: { serverId: 'github', toolName: 'do', arguments: {} } }, displayText: 'MCP github/do 调用完成' })
    expect(await reg.execute('nope', {}, { source: 'ai-creation-agent', model: 'm' })).toEqual({ ok: false, error: 'AI tool "nope" is not registered' })
  })
})

it('start-up loading tries until a server lists tools, at most six times, and only logs a failure', async () => {
  mcpStartup.pauseMs = 1
  let n = 0
  const core = new RecordingCore({ mcp_list_tools: () => (++n < 3 ? [] : [{ serverId: 's', serverName: 'S', name: 't' }]) })
  setCoreDoor(core)
  const reg = new AiToolRegistry()
  await loadMcpToolsAtStartup(reg)
  expect(core.calls).toEqual([1, 2, 3].map(() => ({ cmd: 'mcp_list_tools', args: { serverId: null } })))
  expect(reg.list().map((t) => t.name)).toEqual(['mcp__s__t'])

  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  setCoreDoor(new RecordingCore({ mcp_list_tools: () => { throw new Error('down') } }))
  await loadMcpToolsAtStartup(new AiToolRegistry())
  expect(warn).toHaveBeenCalledWith('[MCP] 初始化失败:', expect.objectContaining({ message: 'down' }))
  const empty = new RecordingCore({ mcp_list_tools: () => [] })
  setCoreDoor(empty)
  await loadMcpToolsAtStartup(new AiToolRegistry())
  expect(empty.calls).toHaveLength(6)
  mcpStartup.pauseMs = 500
})

describe('tools of a run', () => {
  function setup() {
    const reg = new AiToolRegistry()
    registerBuiltinAiTools(reg)
    for (const n of ['search_web', 'run_shell_command', 'terminal_execute', 'install_mcp_server']) reg.register(def(n, builtinConfirmation(n)))
    return reg
  }
  const signal = new AbortController().signal

  it('drops network tools without web search and shell tools without an approval handler', () => {
    const reg = setup()
    const names = (f: () => object) => Object.keys(f())
    const noHandler = createRunToolFactory({ model: 'm', webSearchEnabled: false }, () => {}, signal, undefined, reg)
    const all = getAllToolDefinitions(reg).map((d) => d.name)
    expect(all).toEqual(expect.arrayContaining(['search_web', 'query_arxiv', 'run_shell_command', 'terminal_execute', 'terminal_send_input']))
    const dropped = new Set([...NETWORK_SEARCH_TOOL_NAMES, 'run_shell_command', 'terminal_execute', 'terminal_send_input'])
    expect(names(noHandler)).toEqual(all.filter((n) => !dropped.has(n)))
    expect(names(noHandler)).toEqual(expect.arrayContaining(['save_artifact', 'write_workspace_file', 'run_python_code', 'terminal_close']))
    const withHandler = createRunToolFactory({ model: 'm', webSearchEnabled: true, allowedTools: ['search_web', 'run_shell_command'], confirmToolCall: async () => true }, () => {}, signal, undefined, reg)
    expect(names(withHandler)).toEqual(['search_web', 'run_shell_command'])
  })

  it('a filter that leaves nothing offers nothing; MCP tools installed mid-run join an allow-list holding install_mcp_server', () => {
    const reg = setup()
    const none = createRunToolFactory({ model: 'm', allowedTools: ['not_a_tool'] }, () => {}, signal, undefined, reg)
    expect(Object.keys(none())).toEqual([])
    const filtered = createRunToolFactory({ model: 'm' }, () => {}, signal, () => false, reg)
    expect(Object.keys(filtered())).toEqual([])

    registerMcpTools([{ serverId: 'old', serverName: 'old', name: 'x' }], reg)
    const events: AgentEvent[] = []
    const f = createRunToolFactory({ model: 'm', allowedTools: ['install_mcp_server'] }, (e) => events.push(e), signal, undefined, reg)
    expect(Object.keys(f())).toEqual(['install_mcp_server'])
    registerMcpTools([{ serverId: 'new', serverName: 'new', name: 'y' }], reg)
    expect(Object.keys(f())).toEqual(['install_mcp_server', 'mcp__new__y'])
    const plain = createRunToolFactory({ model: 'm', allowedTools: ['get_user_profile'] }, () => {}, signal, undefined, reg)
    registerMcpTools([{ serverId: 'later', serverName: 'later', name: 'z' }], reg)
    expect(Object.keys(plain())).toEqual(['get_user_profile'])
    expect(getAllToolDefinitions(reg).map((d) => d.name).slice(-3)).toEqual(['mcp__old__x', 'mcp__new__y', 'mcp__later__z'])
  })
})
