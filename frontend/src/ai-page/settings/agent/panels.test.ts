import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setCoreDoor } from '../../../agent/core'
import { aiToolRegistry } from '../../../agent/registry'
import { MEMORY_SETTINGS_KEY } from '../../../agent/memory/settings'
import { CUSTOM_SKILLS_KEY } from '../../../agent/skills/registry'
import { nativeMemory } from '../../../agent/testing/nativeMemory'
import { RecordingCore } from '../../../agent/testing/recordingCore'
import { storage } from '../../../shell/storage'
import { toasts } from '../../../shell/toast'
import { AGENT_SETTINGS_KEY } from '../../pageSettings'
import McpSettings from './McpSettings.vue'
import MemorySettings from './MemorySettings.vue'
import PreferenceSettings from './PreferenceSettings.vue'
import SkillSettings from './SkillSettings.vue'
import ToolSettings from './ToolSettings.vue'

vi.spyOn(console, 'warn').mockImplementation(() => {})
vi.spyOn(console, 'error').mockImplementation(() => {})

const mounted: VueWrapper[] = []
function open<T>(component: T, props: Record<string, unknown> = {}) {
  const w = mount(component as never, { attachTo: document.body, props: props as never })
  mounted.push(w)
  return w
}
beforeEach(() => {
  localStorage.clear()
  toasts.splice(0)
})
afterEach(() => {
  mounted.splice(0).forEach((w) => w.unmount())
  setCoreDoor(null)
})

const stored = () => JSON.parse(localStorage.getItem(AGENT_SETTINGS_KEY) ?? 'null')
const toastTexts = () => toasts.map((t) => t.text)
async function until(check: () => boolean) {
  while (!check()) await new Promise((r) => setTimeout(r, 5))
}

describe('preference panels', () => {
  it('writes a choice and a switch at once, and "重置" brings the defaults back', async () => {
    const w = open(PreferenceSettings, { panel: 'creation' })
    await w.find('[data-field="writingStyle"] input[value="storytelling"]').setValue(true)
    await w.findAll('[data-field="includeFormattingTips"] [role="switch"]')[0]!.trigger('click')
    await flushPromises()
    expect(stored()).toMatchObject({ writingStyle: 'storytelling', includeFormattingTips: true, toolSettingsVersion: 25 })
    await w.find('[data-action="reset"]').trigger('click')
    await flushPromises()
    expect(stored()).toMatchObject({ writingStyle: 'conversational', includeFormattingTips: false })
    expect(toastTexts()).toContain('AI 创作设置已恢复默认')
  })

  it('shows a stored record through its upgrade and keeps fields it does not know', async () => {
    await storage.setJSON(AGENT_SETTINGS_KEY, { toolSettingsVersion: 18, writingStyle: 'wechat', futureField: 7 })
    const w = open(PreferenceSettings, { panel: 'quality' })
    expect(w.text()).toContain('最新信息强制搜索')
    await w.findAll('[data-field="factCheckBeforePublish"] [role="switch"]')[0]!.trigger('click')
    await flushPromises()
    expect(stored()).toMatchObject({ writingStyle: 'conversational', futureField: 7, factCheckBeforePublish: true, toolSettingsVersion: 25 })
  })

  it('switches a tool off and on in table order, with the count following, and the web mode with its mirror', async () => {
    const w = open(ToolSettings)
    const count = () => Number(w.find('[data-testid="tool-count"]').text())
    const before = count()
    await w.find('[data-tool="fetch_webpage"]').trigger('click')
    await flushPromises()
    expect(stored().searchToolNames).not.toContain('fetch_webpage')
    expect(count()).toBe(before - 1)
    await w.find('[data-tool="fetch_webpage"]').trigger('click')
    await flushPromises()
    expect(stored().searchToolNames.slice(0, 3)).toEqual(['search_web', 'fetch_webpage', 'browser_create_session'])
    await w.find('[data-field="webSearchMode"] input[value="disabled"]').setValue(true)
    await flushPromises()
    expect(stored()).toMatchObject({ webSearchMode: 'disabled', autoWebSearch: false })
  })

  it('says so when every tool is unticked, and not once one is ticked', async () => {
    await storage.setJSON(AGENT_SETTINGS_KEY, { toolSettingsVersion: 25, searchToolNames: [] })
    const w = open(ToolSettings)
    await flushPromises()
    expect(w.find('[data-testid="no-tools"]').text()).toBe('未勾选任何工具：Agent 将只用文字回答，不调用任何工具。')
    await w.find('[data-tool="search_web"]').trigger('click')
    await flushPromises()
    expect(stored().searchToolNames).toEqual(['search_web'])
    expect(w.find('[data-testid="no-tools"]').exists()).toBe(false)
  })
})

describe('MCP servers', () => {
  function fakeMcp() {
    const servers = new Map<string, Record<string, unknown>>([['docs', { id: 'docs', name: 'Docs', builtin: true, transport: 'stdio', command: 'docs-mcp', args: [], env: {}, url: null, autoConnect: true }]])
    const status = new Map<string, string>([['docs', 'connected']])
    const tool = (serverId: string, name: string) => ({ serverId, serverName: serverId, name, description: `${name} tool`, inputSchema: { type: 'object', properties: {} } })
    const core = new RecordingCore({
      mcp_list_servers: () => [...servers.values()].map((s) => ({ ...s, status: status.get(String(s.id)) ?? 'disconnected', toolCount: status.get(String(s.id)) === 'connected' ? 1 : 0, lastError: null })),
      mcp_list_tools: () => [...status].filter(([, st]) => st === 'connected').map(([id]) => tool(id, 'lookup')),
      mcp_get_server_config: ({ serverId }) => servers.get(serverId) ?? Promise.reject(new Error('unknown server')),
      mcp_add_server: ({ config }) => (servers.set(config.id, config), null),
      mcp_connect: ({ serverId }) => (status.set(serverId, 'connected'), [tool(serverId, 'lookup')]),
      mcp_disconnect: ({ serverId }) => (status.set(serverId, 'disconnected'), null),
      mcp_remove_server: ({ serverId }) => (servers.delete(serverId), null),
    })
    setCoreDoor(core)
    return { core, servers, status }
  }

  it('lists servers with their tools and registers the tools, and refuses a built-in removal', async () => {
    fakeMcp()
    const w = open(McpSettings)
    await until(() => w.find('[data-server="docs"]').exists())
    const card = w.find('[data-server="docs"]')
    expect(card.text()).toContain('docs · stdio · 1 tools · 自动连接')
    expect(card.find('[data-role="status"]').text()).toBe('已连接')
    expect(card.find('[data-action="remove"]').attributes('disabled')).toBeDefined()
    expect(card.find('[data-action="remove"]').attributes('title')).toBe('内置 MCP Server 不能删除')
    expect(aiToolRegistry.get('mcp__docs__lookup')).toBeTruthy()
  })

  it('shows the command line before a new server runs; approving saves and connects it', async () => {
    const { core, servers } = fakeMcp()
    const w = open(McpSettings)
    await flushPromises()
    await w.find('[data-field="import"] textarea').setValue('```json\n{"mcpServers":{"My FS!":{"command":"npx","args":["-y","pkg","/tmp/a b"],"env":{"TOKEN":"s3cret-value"}}}}\n```')
    await w.find('[data-action="json-import"]').trigger('click')
    expect((w.find('[data-field="import"] textarea').element as HTMLTextAreaElement).value).toBe('')
    expect((w.find('[data-field="id"] input').element as HTMLInputElement).value).toBe('my-fs')
    // The secret sits in a masked field.
    expect(w.find('[data-field="env"]').classes()).toContain('is-masked')
    await w.find('[data-action="save"]').trigger('click')
    await until(() => w.find('[data-testid="settings-confirm-detail"]').exists())
    expect(w.find('[data-testid="settings-confirm-detail"]').text()).toBe(`npx -y pkg '/tmp/a b'`)
    expect(core.calls.some((c) => c.cmd === 'mcp_add_server' || c.cmd === 'mcp_connect')).toBe(false)
    await w.find('[data-action="confirm"]').trigger('click')
    await until(() => toastTexts().includes('MCP Server 已保存并连接'))
    expect(servers.get('my-fs')).toMatchObject({ command: 'npx', env: { TOKEN: 's3cret-value' }, autoConnect: true })
    expect(core.calls.map((c) => c.cmd)).toContain('mcp_connect')
    expect(aiToolRegistry.get('mcp__my-fs__lookup')).toBeTruthy()
    expect((w.find('[data-field="id"] input').element as HTMLInputElement).value).toBe('')
  })

  it('declined, the server is kept switched off and nothing runs; a missing command is refused in the form', async () => {
    const { core, servers } = fakeMcp()
    const w = open(McpSettings)
    await flushPromises()
    await w.find('[data-field="id"] input').setValue('shell')
    await w.find('[data-action="save"]').trigger('click')
    expect(w.find('[data-role="form-error"]').text()).toBe('stdio MCP Server 需要填写 command')
    await w.find('[data-field="command"] input').setValue('bash')
    await w.find('[data-action="save"]').trigger('click')
    await until(() => w.find('[data-action="cancel"]').exists())
    await w.find('[data-action="cancel"]').trigger('click')
    await until(() => toastTexts().includes('MCP Server 已保存'))
    expect(servers.get('shell')).toMatchObject({ command: 'bash', autoConnect: false })
    expect(core.calls.map((c) => c.cmd)).not.toContain('mcp_connect')
  })

  it('connects a listed server only after approval, and removes a server shown in the form', async () => {
    const { core, servers, status } = fakeMcp()
    servers.set('web', { id: 'web', name: 'Web', builtin: false, transport: 'stdio', command: 'web-mcp', args: ['--port', '0'], env: {}, url: null, autoConnect: false })
    const w = open(McpSettings)
    await until(() => w.find('[data-server="web"]').exists())
    await w.find('[data-server="web"] [data-action="connect"]').trigger('click')
    await until(() => w.find('[data-testid="settings-confirm-detail"]').exists())
    expect(w.find('[data-testid="settings-confirm-detail"]').text()).toBe('web-mcp --port 0')
    await w.find('[data-action="confirm"]').trigger('click')
    await until(() => toastTexts().includes('MCP Server 已连接'))
    expect(status.get('web')).toBe('connected')
    await w.find('[data-server="web"]').trigger('click')
    await until(() => (w.find('[data-field="id"] input').element as HTMLInputElement).value === 'web')
    await w.find('[data-server="web"] [data-action="disconnect"]').trigger('click')
    await until(() => toastTexts().includes('MCP Server 已断开'))
    expect(aiToolRegistry.get('mcp__web__lookup')).toBeUndefined()
    await w.find('[data-server="web"] [data-action="remove"]').trigger('click')
    await until(() => toastTexts().includes('MCP Server 已删除'))
    expect(servers.has('web')).toBe(false)
    expect((w.find('[data-field="id"] input').element as HTMLInputElement).value).toBe('')
    expect(core.calls.filter((c) => c.cmd === 'mcp_connect')).toHaveLength(1)
  })
})

describe('skills', () => {
  it('saves a custom skill, shows form errors, and deletes it again', async () => {
    const w = open(SkillSettings)
    await until(() => w.findAll('[data-skill]').length > 0)
    const builtinCount = w.findAll('[data-skill]').length
    await w.find('[data-field="name"] input').setValue('！？')
    await w.find('[data-action="save"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-role="form-error"]').text()).toBe('请填写 Skill ID 或名称')
    await w.find('[data-field="name"] input').setValue('周报模板')
    await w.find('[data-field="id"] input').setValue('Weekly Report')
    await w.find('[data-field="systemPrompt"] textarea').setValue('按周报结构输出。')
    await w.find('[data-field="inputFields"] textarea').setValue('[{"key":"a","label":"A"},{"key":"b"}]')
    await w.find('[data-action="save"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-role="form-error"]').text()).toBe('第 2 个参数字段缺少 key 或 label')
    await w.find('[data-field="inputFields"] textarea').setValue('')
    await w.find('[data-action="save"]').trigger('click')
    await until(() => toastTexts().includes('自定义 Skill 已保存'))
    expect(JSON.parse(localStorage.getItem(CUSTOM_SKILLS_KEY)!)).toEqual([expect.objectContaining({ id: 'weekly-report', name: '周报模板', builtin: false })])
    await until(() => w.findAll('[data-skill]').length === builtinCount + 1)
    const removed: string[] = []
    window.addEventListener('cq-skill-removed', (e) => removed.push((e as CustomEvent).detail.id))
    await w.find('[data-skill="weekly-report"]').trigger('click')
    await w.find('[data-action="remove"]').trigger('click')
    await until(() => toastTexts().includes('自定义 Skill 已删除'))
    expect(JSON.parse(localStorage.getItem(CUSTOM_SKILLS_KEY)!)).toEqual([])
    expect(removed).toEqual(['weekly-report'])
  })

  it('a built-in shows its configuration, offers no delete, and saving it unchanged is refused', async () => {
    const w = open(SkillSettings)
    await until(() => w.findAll('[data-skill]').length > 0)
    await w.findAll('[data-skill]')[0]!.trigger('click')
    expect(w.text()).toContain('内置 Skill 可查看配置；保存时会创建同名自定义副本，请修改 ID。')
    expect(w.find('[data-action="remove"]').exists()).toBe(false)
    await w.find('[data-action="save"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-role="form-error"]').text()).toBe('不能覆盖内置 Skill，请换一个自定义 ID')
  })
})

describe('memory', () => {
  function fakeMemory() {
    const m = nativeMemory()
    m.core.setRow('memory_delete_fact', ({ id }) => {
      const at = m.facts.findIndex((f) => f.id === id)
      if (at >= 0) m.facts.splice(at, 1)
      return at >= 0
    })
    m.core.setRow('memory_list_facts', ({ input }) => m.facts.filter((f) => input.includePromoted || !f.promoted).slice(0, input.limit))
    setCoreDoor(m.core)
    return m
  }

  it('adds a fact with parsed tags, then deletes it after confirmation from the database, facts.md and memory.md', async () => {
    const m = fakeMemory()
    m.files.set('facts.md', '- [style] 旧的事实（2024-01-01 00:00）')
    const w = open(MemorySettings)
    await flushPromises()
    await w.find('[data-action="add-fact"]').trigger('click')
    expect(toastTexts()).toContain('请输入要记住的事实')
    await w.find('[data-field="new-fact"] input').setValue('读者是初中级开发者')
    await w.find('[data-field="new-tags"] input').setValue('#读者, 开发者、 技术')
    await w.find('[data-action="add-fact"]').trigger('click')
    await until(() => toastTexts().includes('事实已写入本地记忆'))
    expect(m.facts).toEqual([expect.objectContaining({ fact: '读者是初中级开发者', tags: ['读者', '开发者', '技术'], category: 'preference', sessionId: 'manual' })])
    expect(m.files.get('facts.md')).toContain('读者是初中级开发者')
    expect(m.files.get('memory.md')).toContain('读者是初中级开发者')
    await until(() => w.find('[data-fact="1"]').exists())
    expect(w.find('[data-testid="memory-fact-count"]').text()).toBe('1')
    await w.find('[data-fact="1"] [data-action="delete-fact"]').trigger('click')
    await until(() => w.find('[data-action="cancel"]').exists())
    await w.find('[data-action="cancel"]').trigger('click')
    await flushPromises()
    expect(m.facts).toHaveLength(1)
    await w.find('[data-fact="1"] [data-action="delete-fact"]').trigger('click')
    await until(() => w.find('[data-action="confirm"]').exists())
    await w.find('[data-action="confirm"]').trigger('click')
    await until(() => toastTexts().includes('事实已删除'))
    expect(m.facts).toEqual([])
    expect(m.files.get('facts.md')).toBe('- [style] 旧的事实（2024-01-01 00:00）')
    expect(m.files.get('memory.md')).not.toContain('读者是初中级开发者')
    await until(() => w.text().includes('暂无匹配事实。'))
  })

  it('reports a fact the database refused instead of claiming it was remembered', async () => {
    const m = fakeMemory()
    m.core.setRow('memory_add_fact', () => Promise.reject(new Error('database is locked')))
    const w = open(MemorySettings)
    await flushPromises()
    await w.find('[data-field="new-fact"] input').setValue('一条事实')
    await w.find('[data-action="add-fact"]').trigger('click')
    await until(() => toastTexts().includes('写入本地记忆失败'))
    expect(toastTexts()).not.toContain('事实已写入本地记忆')
    expect(m.files.has('facts.md')).toBe(false)
  })

  it('saves the profile only when changed and rebuilds memory.md from it', async () => {
    const m = fakeMemory()
    m.files.set('profile.md', '旧画像')
    const w = open(MemorySettings)
    await until(() => (w.find('[data-field="profile"] textarea').element as HTMLTextAreaElement).value === '旧画像')
    expect(w.find('[data-action="save-profile"]').attributes('disabled')).toBeDefined()
    await w.find('[data-field="profile"] textarea').setValue('用户写技术文章')
    await w.find('[data-action="save-profile"]').trigger('click')
    await until(() => toastTexts().includes('用户画像已保存'))
    expect(m.files.get('profile.md')).toBe('用户写技术文章')
    expect(w.find('[data-testid="memory-preview"]').text()).toContain('用户写技术文章')
    expect(m.files.get('memory.md')).toContain('用户写技术文章')
    await w.findAll('[data-field="enabled"]')[0]!.trigger('click')
    await until(() => localStorage.getItem(MEMORY_SETTINGS_KEY) === '{"enabled":false}')
  })
})
