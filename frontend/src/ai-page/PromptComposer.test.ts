import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import PromptComposer from './PromptComposer.vue'
import { pageSettings } from './pageSettings'
import type { SlashCandidate } from './composer'

const candidates: SlashCandidate[] = [
  { kind: 'skill', id: 'wx', label: 'wechat-article', description: 'Skill · 长文' },
  { kind: 'tool', id: 'mcp__fetch__fetch', label: 'fetch', description: 'MCP Tool · fetch' },
]

function composer(props: Record<string, unknown> = {}) {
  return mount(PromptComposer, {
    attachTo: document.body,
    props: { attachments: [], settings: pageSettings({}), running: false, projectOpen: false, models: [], model: 'deepseek-v4-flash', slashCandidates: candidates, messages: [], ...props },
  })
}

describe('composer', () => {
  it('sends the trimmed text on Enter and empties itself; Shift+Enter does not send', async () => {
    const w = composer()
    const area = w.find('textarea')
    await area.setValue('  写一篇文章  ')
    await area.trigger('keydown', { key: 'Enter', shiftKey: true })
    expect(w.emitted('submit')).toBeUndefined()
    await area.trigger('keydown', { key: 'Enter' })
    expect(w.emitted('submit')).toEqual([['写一篇文章']])
    expect((area.element as HTMLTextAreaElement).value).toBe('')
    expect(w.find('.cq-composer__send').attributes('disabled')).toBeDefined()
    w.unmount()
  })

  it('offers the slash menu, moves with the arrows and applies the highlighted item without the slash token', async () => {
    const w = composer()
    const area = w.find('textarea')
    await area.setValue('帮我 /')
    expect(w.findAll('.cq-slash li').map((li) => li.find('strong').text())).toEqual(['fetch', 'wechat-article'])
    await area.trigger('keydown', { key: 'ArrowDown' })
    await area.trigger('keydown', { key: 'Enter' })
    expect(w.emitted('applySlash')).toEqual([[candidates[0]]])
    expect(w.emitted('submit')).toBeUndefined()
    expect((area.element as HTMLTextAreaElement).value).toBe('帮我 ')
    await area.setValue('帮我 /fe')
    await area.trigger('keydown', { key: 'Escape' })
    expect((area.element as HTMLTextAreaElement).value).toBe('帮我 ')
    w.unmount()
  })

  it('shows 停止 while a turn runs, and error chips that can be removed', async () => {
    const w = composer({ running: true, attachments: [{ id: 'a', name: 'big.png', size: 1, type: 'image/png', lastModified: 1, error: '图片过大（>4MB），请压缩后再上传' }] })
    expect(w.find('.cq-composer__send').exists()).toBe(false)
    await w.find('.cq-composer__stop').trigger('click')
    expect(w.emitted('cancel')).toHaveLength(1)
    expect(w.find('.cq-chips li.is-error').text()).toContain('图片过大')
    await w.find('[aria-label="移除附件"]').trigger('click')
    expect(w.emitted('update:attachments')).toEqual([[[]]])
    await flushPromises()
    w.unmount()
  })

  it('explains each run mode and web search choice, and a choice updates the settings', async () => {
    const w = composer()
    await w.find('[title="运行模式：快速"]').trigger('click')
    await vi.waitFor(() => expect(document.body.textContent).toContain('深度模式：启用规划、资料预取和更完整的工具链路'))
    expect(document.body.textContent).toContain('快速模式：跳过规划和资料预取，优先低延迟回答')
    const deep = Array.from(document.querySelectorAll<HTMLElement>('.n-base-select-option')).find((o) => o.querySelector('.cq-composer__option span')?.textContent === '深度')
    deep!.click()
    await flushPromises()
    expect(w.emitted('updateSettings')).toEqual([[{ runMode: 'deep' }]])
    await w.find('[title="智能联网：由 Agent 自己判断是否需要联网"]').trigger('click')
    await vi.waitFor(() => expect(document.body.textContent).toContain('禁止联网：Agent 不能使用联网搜索'))
    w.unmount()
  })
})
