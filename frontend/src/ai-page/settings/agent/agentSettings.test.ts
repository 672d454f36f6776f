import { describe, expect, it } from 'vitest'
import { BUILTIN_TOOL_NAMES, DEFAULT_CREATION_AGENT_TOOL_NAMES } from '../../../agent/catalog'
import { DEFAULT_CREATION_AGENT_SETTINGS, migrateAgentSettings, PAGE_TOOLS, resetAgentSettings, slugId, toggleTool } from './agentSettings'

describe('agent settings record', () => {
  it('switches only real built-in tools, each once, and defaults to tools of its table', () => {
    const names = PAGE_TOOLS.map((t) => t.name)
    expect(names).toHaveLength(83)
    expect(new Set(names).size).toBe(83)
    expect(names.filter((n) => !BUILTIN_TOOL_NAMES.includes(n))).toEqual([])
    expect(DEFAULT_CREATION_AGENT_TOOL_NAMES.filter((n) => !names.includes(n))).toEqual([])
    expect(PAGE_TOOLS.filter((t) => t.needsWorkspace).map((t) => t.name)).toEqual([
      'get_workspace_info', 'list_workspace_files', 'read_workspace_file', 'write_workspace_file', 'run_shell_command', 'run_python_code',
    ])
  })

  it('upgrades a version 12 record: later tools appended in order, style defaulted, obsolete field dropped', () => {
    const out = migrateAgentSettings({ toolSettingsVersion: 12, searchToolNames: ['search_web', 'not_a_tool', 'get_workspace_info'], artifactAutoMinChars: 400, autoWebSearch: false })
    expect(out.toolSettingsVersion).toBe(25)
    expect(out.writingStyle).toBe('conversational')
    expect('artifactAutoMinChars' in out).toBe(false)
    expect(out.webSearchMode).toBe('disabled')
    expect(out.autoWebSearch).toBe(false)
    expect(out.searchToolNames[0]).toBe('save_artifact')
    expect(out.searchToolNames.slice(1, 8)).toEqual([
      'search_web', 'get_workspace_info', 'generate_title_candidates', 'generate_cover_recommendation', 'upload_image', 'create_wechat_draft', 'publish_wechat_article',
    ])
    expect(out.searchToolNames).not.toContain('not_a_tool')
    expect(out.searchToolNames).not.toContain('read_workspace_file')
    expect(out.searchToolNames.at(-1)).toBe('mac_notes_search')
    expect(new Set(out.searchToolNames).size).toBe(out.searchToolNames.length)
  })

  it.each([
    ['a version 18 wechat style becomes conversational', { toolSettingsVersion: 18, writingStyle: 'wechat' }, { writingStyle: 'conversational' }],
    ['a version 19 wechat style stays', { toolSettingsVersion: 19, writingStyle: 'wechat' }, { writingStyle: 'wechat' }],
    ['a stored web mode wins over the old switch', { webSearchMode: 'smart', autoWebSearch: false }, { webSearchMode: 'smart', autoWebSearch: true }],
    ['only "deep" is kept as run mode', { runMode: 'turbo' }, { runMode: 'fast' }],
    ['a record that is not an object gives the defaults', 'garbage', DEFAULT_CREATION_AGENT_SETTINGS],
    ['a first start (nothing stored) searches the web', null, { webSearchMode: 'smart', autoWebSearch: true }],
  ])('%s', (_name, stored, expected) => {
    expect(migrateAgentSettings(stored)).toMatchObject(expected)
  })

  it('keeps a current record as it is, and a stored tool list that is not a list falls back to the defaults', () => {
    const current = { ...DEFAULT_CREATION_AGENT_SETTINGS, searchToolNames: ['fetch_webpage'], outputType: 'titles' }
    expect(migrateAgentSettings(current)).toEqual(current)
    expect(migrateAgentSettings({ toolSettingsVersion: 25, searchToolNames: 'x' }).searchToolNames).toEqual([...DEFAULT_CREATION_AGENT_TOOL_NAMES])
  })

  it('resets to the defaults and rewrites the tool list in table order on every switch', () => {
    expect(resetAgentSettings()).toEqual({ ...DEFAULT_CREATION_AGENT_SETTINGS })
    expect(toggleTool(['run_python_code', 'search_web'], 'fetch_webpage', true)).toEqual(['search_web', 'fetch_webpage', 'run_python_code'])
    expect(toggleTool(['search_web', 'fetch_webpage'], 'search_web', false)).toEqual(['fetch_webpage'])
  })

  it.each([
    ['My Server!', 'my-server'],
    ['  --Brave Search--  ', 'brave-search'],
    ['a_b-c', 'a_b-c'],
    ['文件 系统', '文件-系统'],
    ['!!!', ''],
  ])('slug of %j is %j', (text, slug) => {
    expect(slugId(text)).toBe(slug)
  })
})
