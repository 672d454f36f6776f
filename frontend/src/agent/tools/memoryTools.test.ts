// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setCoreDoor } from '../core'
import { nativeMemory } from '../testing/nativeMemory'
import type { ToolExecutionContext } from '../toolTypes'
import { getWritingStyleTool, recallMemoryTool, rememberFactTool } from './memoryTools'

const context: ToolExecutionContext = { source: 'ai-creation-agent', model: 'm' }
let m: ReturnType<typeof nativeMemory>
beforeEach(() => {
  m = nativeMemory()
  setCoreDoor(m.core)
})
afterEach(() => {
  setCoreDoor(null)
  vi.useRealTimers()
})

describe('memory tools', () => {
  it('remember_fact appends a dated line to facts.md, stores the normalised fact and rebuilds the digest; a blank fact touches nothing', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2026-03-04T05:06:07Z'))
    m.files.set('facts.md', '- [style] 旧事实\n')
    expect(await rememberFactTool.execute({ fact: '  ', category: 'style' }, context)).toEqual({ ok: false, error: '缺少要记住的事实' })
    expect(m.core.calls).toEqual([])

    const r = await rememberFactTool.execute({ fact: ' 读者是产品经理 ', category: 'audience', tags: ['读者', 'PM'] }, context)
    expect(r).toEqual({ ok: true, data: { fact: '读者是产品经理' }, displayText: '已写入本地记忆：读者是产品经理' })
    expect(m.facts[0]).toMatchObject({ fact: '读者是产品经理', category: 'audience', tags: ['读者', 'PM'], sessionId: 'manual' })
    expect(m.files.get('facts.md')).toBe('- [style] 旧事实\n- [audience] 读者是产品经理（2026-03-04T05:06） #读者 #PM')
    expect(m.files.get('memory.md')).toContain('## 重要事实\n- [style] 旧事实\n- [audience] 读者是产品经理')
    expect(m.files.get('memory.md')).toContain('## 今天\n- 今天暂无可复用记忆。')
  })

  it('recall_memory searches, get_writing_style gathers the style lines of profile and facts', async () => {
    m.files.set('profile.md', '- 公众号写科技评论\n- 文风克制')
    m.files.set('facts.md', '- [style] 标题不超过 20 字\n- [identity] 住在杭州')
    expect((await recallMemoryTool.execute({ query: '杭州' }, context)).data).toEqual({ result: '- facts.md: - [identity] 住在杭州' })
    const style = await getWritingStyleTool.execute({}, context)
    expect(style.displayText).toBe(
      '【结构化记忆】\n- profile.md: - 文风克制\n- facts.md: - [style] 标题不超过 20 字\n\n- 文风克制\n- [style] 标题不超过 20 字',
    )
    m.files.clear()
    expect((await getWritingStyleTool.execute({}, context)).data).toEqual({ content: '暂无明确写作风格记忆。' })
  })
})
