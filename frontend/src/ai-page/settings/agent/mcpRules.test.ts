import { describe, expect, it } from 'vitest'
import { clipboardFailure, commandLine, configFromDraft, draftFromConfig, emptyMcpDraft, importMcpJson, type McpDraft } from './mcpRules'

const draft = (patch: Partial<McpDraft>): McpDraft => ({ ...emptyMcpDraft(), ...patch })

describe('MCP server draft', () => {
  it.each([
    ['no id and no name', {}, '请填写 Server ID 或名称'],
    ['an id of punctuation only', { id: '!!', command: 'npx' }, '请填写 Server ID 或名称'],
    ['stdio without command', { id: 'fs', command: '  ' }, 'stdio MCP Server 需要填写 command'],
    ['SSE without URL', { id: 'fs', transport: 'sse' as const, command: 'npx' }, 'SSE MCP Server 需要填写 URL'],
  ])('refuses %s', (_name, patch, error) => {
    expect(configFromDraft(draft(patch))).toEqual({ error })
  })

  it('saves a stdio server: slugged id, trimmed lines, env split at the first "=" and bad lines dropped', () => {
    const out = configFromDraft(draft({
      id: 'My Server!', command: ' npx ', argsText: ' -y \n\n@scope/server-filesystem\n /tmp/a b ',
      envText: 'API_KEY = a=b=c\n=nokey\nNOEQUALS\n  SPACED  =  v  ', url: 'ignored', autoConnect: false,
    }))
    expect(out).toEqual({
      config: {
        id: 'my-server', name: 'my-server', transport: 'stdio', command: 'npx', args: ['-y', '@scope/server-filesystem', '/tmp/a b'],
        env: { API_KEY: 'a=b=c', SPACED: 'v' }, url: null, autoConnect: false,
      },
    })
  })

  it('saves an SSE server without command or args, named by the name when no id is given', () => {
    expect(configFromDraft(draft({ name: ' Remote Tools ', transport: 'sse', url: ' http://127.0.0.1:9/sse ', command: 'x', argsText: 'y' }))).toEqual({
      config: { id: 'remote-tools', name: 'Remote Tools', transport: 'sse', command: null, args: [], env: {}, url: 'http://127.0.0.1:9/sse', autoConnect: true },
    })
  })

  it('loads a stored configuration back into the form, one argument and one variable a line', () => {
    expect(draftFromConfig({ id: 'fs', name: 'FS', transport: 'stdio', command: 'npx', args: ['-y', 'pkg'], env: { A: '1', B: '2' }, url: null, autoConnect: false })).toEqual(
      draft({ id: 'fs', name: 'FS', command: 'npx', argsText: '-y\npkg', envText: 'A=1\nB=2', autoConnect: false }),
    )
  })

  it('shows the command line to approve with unsafe arguments quoted', () => {
    expect(commandLine({ transport: 'stdio', command: 'npx', args: ['-y', 'pkg', '/tmp/a b', "it's;rm -rf ~"], url: null })).toBe(
      `npx -y pkg '/tmp/a b' 'it'\\''s;rm -rf ~'`,
    )
    expect(commandLine({ transport: 'sse', command: null, args: [], url: 'http://127.0.0.1:1/sse' })).toBe('http://127.0.0.1:1/sse')
  })
})

describe('MCP JSON import', () => {
  const claude = (servers: Record<string, unknown>) => JSON.stringify({ mcpServers: servers })

  it.each([
    ['blank text', '  \n', '没有可导入的 MCP JSON'],
    ['text without an object', 'hello [1,2]', '没有找到可导入的 JSON 对象'],
    ['an unclosed object (a brace inside a string does not count)', '{"a": "}"', 'JSON 对象不完整，请检查大括号是否闭合'],
    ['malformed JSON', '{"a": nope}', 'JSON 解析失败，请确认粘贴的是 Claude Desktop 风格的 MCP 配置'],
    ['a fenced array', '```json\n[1]\n```', '内容不是 MCP JSON 配置'],
    ['an empty mcpServers', '{"mcpServers": {}}', 'mcpServers 中没有可导入的 Server'],
    ['an entry that is not an object', claude({ fs: 'npx' }), '剪切板中的 MCP Server 配置格式不正确'],
  ])('refuses %s', (_name, text, error) => {
    expect(importMcpJson(text)).toEqual({ error })
  })

  it('takes the first code fence out of surrounding text', () => {
    const text = `Add this to your config:\n\`\`\`json\n${claude({ 'File System': { command: 'npx', args: ['-y', 'pkg', 3], env: { K: 'v', '': 'dropped' } } })}\n\`\`\`\nthen restart {not json}`
    expect(importMcpJson(text)).toEqual({
      draft: draft({ id: 'file-system', name: 'File System', command: 'npx', argsText: '-y\npkg\n3', envText: 'K=v' }),
      message: '已导入 MCP 配置',
    })
  })

  it('loads the first of two servers and says the other waits', () => {
    const out = importMcpJson(`prefix ${claude({ fs: { command: 'npx', auto_connect: false }, web: { url: 'http://127.0.0.1:2/sse' } })} suffix`)
    expect(out).toEqual({ draft: draft({ id: 'fs', name: 'fs', command: 'npx', autoConnect: false }), message: '已导入 fs，其余 Server 可分次导入' })
  })

  it.each([
    ['by its id, SSE when it has a url', { id: 'Remote', url: 'http://127.0.0.1:3/sse', autoConnect: false }, draft({ id: 'remote', name: 'Remote', transport: 'sse', url: 'http://127.0.0.1:3/sse', autoConnect: false })],
    ['by its name', { name: 'Brave Search', command: 'npx' }, draft({ id: 'brave-search', name: 'Brave Search', command: 'npx' })],
    ['as "mcp-server" when it has neither', { command: 'uvx' }, draft({ id: 'mcp-server', name: 'mcp-server', command: 'uvx' })],
  ])('loads a single server object %s', (_name, entry, expected) => {
    expect(importMcpJson(JSON.stringify(entry))).toEqual({ draft: expected, message: '已导入 MCP 配置' })
  })

  it.each([
    [new Error('Read not allowed'), '读取剪切板被系统拒绝。请重启应用后再试，或把 JSON 粘贴到下方文本框后点击“JSON导入”。'],
    ['权限被拒绝', '读取剪切板被系统拒绝。请重启应用后再试，或把 JSON 粘贴到下方文本框后点击“JSON导入”。'],
    [new Error('clipboard empty'), 'clipboard empty'],
  ])('words a failed clipboard read %#', (error, text) => {
    expect(clipboardFailure(error)).toBe(text)
  })
})
