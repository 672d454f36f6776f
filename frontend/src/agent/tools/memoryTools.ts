// The agent's tools on the user's long-term memory: search it, add a fact the user asked to
// be remembered, and read the profile and the writing-style notes.

import { builtinConfirmation } from '../catalog'
import { FACT_CATEGORIES } from '../memory/text'
import { getWritingStyle, readMemoryFile, rememberManualFact, searchMemory } from '../memory'
import type { ToolDefinition } from '../toolTypes'

export const recallMemoryTool: ToolDefinition = {
  name: 'recall_memory',
  description: '搜索 Caldora 本地长期记忆，包括用户画像、写作偏好、账号定位、目标读者和近期重要事实。只读，不会修改记忆。',
  scopes: ['agent'],
  inputSchema: {
    type: 'object',
    properties: { query: { type: 'string', description: '要查找的关键词或问题；留空返回记忆摘要' } },
    additionalProperties: false,
  },
  ...builtinConfirmation('recall_memory'),
  async execute(args: { query?: string }) {
    const result = await searchMemory(typeof args?.query === 'string' ? args.query : '')
    return { ok: true, data: { result }, displayText: result }
  },
}

export const rememberFactTool: ToolDefinition = {
  name: 'remember_fact',
  description: '当用户明确要求“记住”某个偏好、身份、账号定位、目标读者或写作风格时，把该事实写入 Caldora 本地记忆。',
  scopes: ['agent'],
  inputSchema: {
    type: 'object',
    properties: {
      fact: { type: 'string', description: '用户明确陈述的原子事实' },
      category: { type: 'string', enum: [...FACT_CATEGORIES], description: '事实分类' },
      tags: { type: 'array', items: { type: 'string' }, description: '标签' },
    },
    required: ['fact'],
    additionalProperties: false,
  },
  ...builtinConfirmation('remember_fact'),
  async execute(args: { fact?: unknown; category?: unknown; tags?: unknown }) {
    const fact = typeof args?.fact === 'string' ? args.fact.trim() : ''
    if (!fact) return { ok: false, error: '缺少要记住的事实' }
    const category = typeof args.category === 'string' && args.category ? args.category : 'preference'
    const tags = Array.isArray(args.tags) ? args.tags.map(String) : []
    await rememberManualFact(fact, category, tags)
    return { ok: true, data: { fact }, displayText: `已写入本地记忆：${fact}` }
  },
}

export const getUserProfileTool: ToolDefinition = {
  name: 'get_user_profile',
  description: '读取 Caldora 本地 profile.md 用户画像全文。只读。',
  scopes: ['agent'],
  inputSchema: { type: 'object', properties: {}, additionalProperties: false },
  ...builtinConfirmation('get_user_profile'),
  async execute() {
    const file = await readMemoryFile('profile.md')
    const content = file.content.trim() || '暂无长期用户画像。'
    return { ok: true, data: { content, path: file.path }, displayText: content }
  },
}

export const getWritingStyleTool: ToolDefinition = {
  name: 'get_writing_style',
  description: '读取 Caldora 本地记忆中与公众号写作风格、标题、结构、排版和审美偏好相关的内容。只读。',
  scopes: ['agent'],
  inputSchema: { type: 'object', properties: {}, additionalProperties: false },
  ...builtinConfirmation('get_writing_style'),
  async execute() {
    const content = await getWritingStyle()
    return { ok: true, data: { content }, displayText: content }
  },
}

export const memoryTools: ToolDefinition[] = [recallMemoryTool, rememberFactTool, getUserProfileTool, getWritingStyleTool]
