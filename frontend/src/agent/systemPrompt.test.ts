// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { compressConversationHistory, compressTextForContext } from './compression'
import type { AgentPlan } from './events'
import { buildAttachmentContext, buildCurrentDateTimeContextText, buildSettingsContext, buildSystemPrompt, resolveCurrentDateTimeSnapshot } from './systemPrompt'

const now = new Date('2026-03-05T16:30:00Z')

describe('the system prompt', () => {
  it('asks for save_artifact only where the round offers it', () => {
    const base = { requestText: '写一篇文章', maxToolCalls: 8, now }
    for (const offeredTools of [undefined, ['search_web', 'save_artifact']]) {
      expect(buildSystemPrompt({ ...base, offeredTools })).toContain('调用 save_artifact 保存完整 Markdown')
    }
    for (const offeredTools of [['search_web', 'fetch_webpage'], []]) {
      const p = buildSystemPrompt({ ...base, offeredTools })
      expect(p).not.toContain('save_artifact')
      expect(p).toContain('直接在回答中给出完整 Markdown')
    }
  })

  it('has its layers in order and the sections the run gives', () => {
    const plan: AgentPlan = {
      goal: '写周报', estimatedToolCalls: 2, outputType: 'article',
      steps: [
        { id: 'step_0', action: '读文件', tools: ['read_workspace_file'], dependsOn: [], status: 'done' },
        { id: 'step_1', action: '保存', tools: ['save_artifact'], dependsOn: ['step_0'], status: 'pending' },
      ],
    }
    const p = buildSystemPrompt({ requestText: 'x', maxToolCalls: 8, now, systemDirective: '  来自飞书  ', memoryContext: '用户叫小林', plan })
    const order = ['# Caldora', '# 人格定义', '# 元协议', '## MOOD', '# 工作方式', '# 工具使用', '# 公众号文章工作流', '# 图片生成', '# 时间理解', '【可用上下文】', '【当前运行时信息】', '【工具调用预算】\n- 最大工具调用步数：8', '【本轮渠道指令】\n来自飞书', '【长期记忆】', '【执行计划】']
    let at = -1
    for (const mark of order) {
      const i = p.indexOf(mark)
      expect(i, mark).toBeGreaterThan(at)
      at = i
    }
    expect(p).toContain('用户 的本地 AI 搭档')
    expect(p).toContain('<mood>')
    expect(p).toContain('- 永远不要说"我记得""你之前提到过"')
    expect(p).toContain('进度：1/2 已完成\n当前应优先推进：保存（建议工具：save_artifact）')
    expect(p).toContain('2. [pending] 保存（工具：save_artifact）（依赖：step_0）')
    expect(p).not.toContain('【Agent 工作方式设置】')
  })

  it('the time-zone line and relative days', () => {
    const s = resolveCurrentDateTimeSnapshot(now, 'zh-CN', 'Asia/Shanghai')
    const text = buildCurrentDateTimeContextText(s)
    expect(text).toContain('- 时区：Asia/Shanghai（UTC+08:00）')
    expect(text).toContain('- 昨天：2026-03-05\n- 今天：2026-03-06\n- 明天：2026-03-07')
    expect(resolveCurrentDateTimeSnapshot(now, 'xx-invalid-@@', 'Nowhere/City').locale).toBe('zh-CN')
  })

  it('settings without web search say so', () => {
    const text = buildSettingsContext({ autoWebSearch: false, runMode: 'deep' })
    expect(text).toContain('- 联网模式：禁止联网，不得调用联网搜索工具，也不要声称已查询外部实时信息')
    expect(text).toContain('- 最新信息：禁止联网时基于已有上下文和模型知识回答；需要实时信息时应说明无法联网确认')
    expect(text).toContain('- Agent 运行模式：深度模式，允许规划、资料预取和多轮工具链路')
  })

  it('attachments: image text, image placeholder, failed files left out', () => {
    const text = buildAttachmentContext([
      { name: 'a.png', size: 2049, type: 'image/png', mediaKind: 'image', content: '图中文字' },
      { name: 'b.jpg', size: 10, mediaKind: 'image' },
      { name: 'c.md', size: 0, content: '', error: '读取失败' },
    ])
    expect(text).toBe(
      '下面是用户提供的本地附件内容，请按本轮任务需要优先参考：\n\n【图片附件】文件：a.png（3KB，image/png）\n\n图中文字\n\n【图片附件】文件：b.jpg（1KB，image）\n\n[图片内容已作为视觉输入随本轮用户消息提供，请直接观察图片并分析。]',
    )
  })
})

describe('context compression', () => {
  it('head and tail around the marker', () => {
    const text = 'a'.repeat(50) + 'b'.repeat(50)
    expect(compressTextForContext(text, 50)).toEqual({ text: `${'a'.repeat(12)}\n\n[内容已按上下文压缩策略截断，原始长度 100 字符]\n\n${'b'.repeat(7)}`, truncated: true })
    expect(compressTextForContext(text, 30)).toEqual({ text: '[内容已按上下文压缩策略截断，原始长度 100 字符]', truncated: true })
    expect(compressTextForContext('', 0)).toEqual({ text: '', truncated: false })
  })

  it('older turns fold into one summary when there are too many', () => {
    const turns = (n: number) => Array.from({ length: n }, (_, i) => [{ role: 'user' as const, content: `提问 ${i}` }, { role: 'assistant' as const, content: `答复 ${i}` }]).flat()
    expect(compressConversationHistory(turns(7), 'balanced')).toHaveLength(14)
    const nine = compressConversationHistory(turns(9), 'balanced')
    expect(nine).toHaveLength(13)
    expect(nine[0]!.content.startsWith('【较早对话压缩摘要】')).toBe(true)
    expect(nine[0]!.content).toContain('### 较早对话片段 3\n**用户**：提问 2\n**Agent**：答复 2')
    expect(nine[1]!.content).toBe('提问 3')
    expect(compressConversationHistory(turns(4), 'aggressive')[0]!.content.startsWith('【较早对话压缩摘要】')).toBe(true)
  })
})
