import { afterEach, describe, expect, it } from 'vitest'
import { EMBEDDED_AGENT_TOOL_NAMES } from '../../agent/catalog'
import { embeddedRunInput } from './embeddedRun'

describe('a run of the editor agent panel', () => {
  afterEach(() => window.localStorage.clear())

  it.each<[string, Record<string, string>, Partial<ReturnType<typeof embeddedRunInput>>]>([
    ['defaults', {}, { model: 'deepseek-v4-flash', webSearchEnabled: true, thinkingEnabled: false }],
    [
      'stored model and settings',
      { creation_agent_selected_model: '"kimi-k2.6"', creation_agent_settings: JSON.stringify({ webSearchMode: 'disabled', defaultThinkingEnabled: true, searchToolNames: ['insert_text', 'run_shell_command'] }) },
      { model: 'kimi-k2.6', webSearchEnabled: false, thinkingEnabled: true, allowedTools: ['insert_text'] },
    ],
    ['an empty tool list offers no panel tool', { creation_agent_settings: JSON.stringify({ searchToolNames: [] }) }, { allowedTools: [] }],
    ['a malformed record gives the defaults', { creation_agent_settings: '{oops', creation_agent_selected_model: '  ' }, { model: 'deepseek-v4-flash', webSearchEnabled: true }],
  ])('%s', (_name, stored, expected) => {
    for (const [k, v] of Object.entries(stored)) window.localStorage.setItem(k, v)
    const input = embeddedRunInput('改短', '请对用户选中的文本执行：续写。', undefined)
    expect(input).toMatchObject({ requestText: '改短', title: '编辑器 Agent', makeActive: true, ...expected })
    expect(input.allowedTools!.every((t) => EMBEDDED_AGENT_TOOL_NAMES.includes(t))).toBe(true)
    expect(input.systemDirective).toBe('当前请求来自编辑器右侧嵌入式 Agent。\n请对用户选中的文本执行：续写。\n默认只在聊天中回复；需要修改编辑器时，使用编辑器工具并等待确认。')
  })
})
