// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { AIProcessor, parseSearchDecision, StreamingTextService, TASK_SYSTEM_PROMPTS, TITLE_PROMPT, type ProcessOptions } from './editorAi'
import { DEFAULT_LAYOUT_OPTIONS, PROMPT_CONFIG_KEY, PromptConfigService, VISUAL_PROMPT_CONFIG_KEY, VisualPromptConfigManager, type TextStore } from './editorAiLayout'
import type { ToolInvocation } from './events'
import { AiToolRegistry } from './registry'
import { chat, FakeModelServer, textReply, type Reply } from './testing/fakeModelServer'
import { providersAt, serviceWith } from './testing/providerFixtures'

vi.spyOn(console, 'error').mockImplementation(() => {})

class MapStore implements TextStore {
  constructor(readonly values = new Map<string, string>()) {}
  read(key: string) {
    return this.values.get(key) ?? null
  }
  write(key: string, value: string) {
    this.values.set(key, value)
  }
}

let server: FakeModelServer
let registry: AiToolRegistry
let processor: AIProcessor
beforeEach(async () => {
  server = await new FakeModelServer().start()
  registry = new AiToolRegistry()
  const { service } = serviceWith(providersAt(server.origin))
  const legacy = { getConfig: async () => ({ defaultModel: 'deepseek-v4-flash' }) as never }
  processor = new AIProcessor(new StreamingTextService(service, legacy), new PromptConfigService(new VisualPromptConfigManager(new MapStore()), new MapStore()), registry)
})
afterEach(() => server.stop())

const sent = (i = 0) => server.requests[i]!.body.messages as Array<{ role: string; content: string }>
const KANGXI_MIAN = '\u2FAF'

describe('text actions send their fixed prompts', () => {
  const context = { documentTitle: '骑行指南', headingPath: ['骑行指南', '装备'], beforeText: '前面的话', afterText: '' }
  it.each<[string, (p: AIProcessor) => Promise<string>, string, string]>([
    ['translate en-US', (p) => p.translate('你好', 'en-US'), 'translate', '请将以下内容翻译成英文，保持原文的格式和结构：\n\n你好'],
    ['translate fr falls back to Chinese', (p) => p.translate('hello', 'fr'), 'translate', '请将以下内容翻译成中文，保持原文的格式和结构：\n\nhello'],
    ['translate ja', (p) => p.translate('hello', 'ja'), 'translate', '请将以下内容翻译成日文，保持原文的格式和结构：\n\nhello'],
    ['summarize', (p) => p.summarize('正文'), 'summary', '请对以下内容进行总结，提取关键信息和要点。要求：只返回摘要内容，不要添加"摘要："等标题或其他说明文字。\n\n正文'],
    ['polish', (p) => p.polish('正文'), 'polish', '请对以下内容进行润色，改善表达方式和文字质量。要求：只返回润色后的内容，不要添加任何说明、解释或其他文字。\n\n正文'],
    ['revise', (p) => p.revise('正文'), 'revise', '请对以下内容进行修订和改进，使其更加清晰、准确和易读：\n\n正文'],
    ['expand', (p) => p.expand('正文'), 'expand', '请对以下内容进行扩展，添加更多细节和说明：\n\n正文'],
    ['grammar', (p) => p.grammar('正文'), 'custom', `请检查下${KANGXI_MIAN}文本的拼写、标点和语法错误，并给出修改后的结果：\n\n正文`],
    ['custom prompt, trimmed', (p) => p.customProcess('正文', '  改成口语  '), 'custom', '改成口语\n\n正文'],
    ['continue without context', (p) => p.continueWriting('选中'), 'continue',
      '你正在对 Markdown 文档中用户选中的内容进行续写。\n\n用户选中的文本：\n选中\n\n要求：\n1. 优先根据前后文理解语气、结构和写作方向\n2. 只返回续写内容，不要重复用户选中的文本\n3. 不要添加“续写如下”等说明\n4. 保持原文的语言、格式和表达风格'],
    ['continue with context', (p) => p.continueWriting('选中', { selectionContext: context }), 'continue',
      '你正在对 Markdown 文档中用户选中的内容进行续写。\n\n当前文档标题：骑行指南\n当前标题路径：骑行指南 > 装备\n\n选中文本前文：\n前面的话\n\n用户选中的文本：\n选中\n\n选中文本后文：\n无\n\n要求：\n1. 优先根据前后文理解语气、结构和写作方向\n2. 只返回续写内容，不要重复用户选中的文本\n3. 不要添加“续写如下”等说明\n4. 保持原文的语言、格式和表达风格'],
  ])('%s', async (_name, act, taskType, user) => {
    server.script(textReply('结果'))
    expect(await act(processor)).toBe('结果')
    expect(sent()).toEqual([{ role: 'system', content: TASK_SYSTEM_PROMPTS[taskType] }, { role: 'user', content: user }])
    expect(server.requests[0]!.body.model).toBe('deepseek-v4-flash')
    expect(server.requests[0]!.body.tools).toBeUndefined()
  })

  it('tables, charts, titles and layouts end with the text after their fixed instructions', async () => {
    const cases: Array<[(p: AIProcessor) => Promise<string>, string, string, string]> = [
      [(p) => p.makeTable('甲 1 乙 2'), 'makeTable', '请将以下内容转换为规范的 Markdown 表格格式。\n\n严格要求：\n', '\n\n内容：\n甲 1 乙 2'],
      [(p) => p.makeChart('先后'), 'makeChart', '请根据以下内容生成合适的 Mermaid 图表代码。\n\n严格要求：\n', '\n\n请分析以下内容并生成对应的 Mermaid 图表代码：\n先后'],
      [(p) => p.generateTitles('文章'), 'custom', '# 微信公众号爆款标题生成器\n', '请根据以下内容分析提取关键信息并创作最佳标题方案：\n---\n文章'],
      [(p) => p.convertSmart('原文'), 'convertSmart', '你是一个专业的Markdown格式化专家。请将以下文本转换为结构化的Markdown格式。', '待转换文本：\n\n原文'],
      [(p) => p.convertMinimal('原文'), 'convertMinimal', '# Markdown 新闻排版转换提示词', '---\n\n待转换文本：\n\n原文'],
    ]
    for (const [act, taskType, head, tail] of cases) {
      server.requests.length = 0
      server.script(textReply('好'))
      await act(processor)
      const [system, user] = sent()
      expect(system!.content).toBe(TASK_SYSTEM_PROMPTS[taskType])
      expect(user!.content.startsWith(head)).toBe(true)
      expect(user!.content.endsWith(tail)).toBe(true)
    }
    expect(TITLE_PROMPT).toContain('[COVER]\nquery=')
  })
})

describe('streaming and failures', () => {
  it('reports progress and completion, on the given model', async () => {
    server.script({ sse: [chat.text('第一'), { delayMs: 10 }, chat.text('第二'), chat.finish('stop', { prompt_tokens: 4, completion_tokens: 2 })] })
    const progress: string[] = []
    const models: string[] = []
    let completed: unknown
    const text = await processor.polish('x', {
      model: 'deepseek-v4-pro',
      onProgress: (delta, full, type) => progress.push(`${delta}|${full}|${type}`),
      onModelChange: (m) => models.push(m),
      onComplete: (t, type, details) => (completed = [t, type, details]),
    })
    expect(text).toBe('第一第二')
    expect(progress).toEqual(['第一|第一|polish', '第二|第一第二|polish'])
    expect(models).toEqual(['deepseek-v4-pro'])
    expect(completed).toEqual(['第一第二', 'polish', { model: 'deepseek-v4-pro', usage: { inputTokens: 4, outputTokens: 2 } }])
  })

  it.each<[string, Reply, string | null]>([
    ['a refusal before any text rejects', { status: 400, json: { error: { message: '模型拒绝' } } }, null],
    ['a stream that fails mid-answer keeps the partial text', { sse: [chat.text('写到一半'), { data: { error: { message: '上游中断' } } }] }, '写到一半'],
  ])('%s', async (_name, reply, expected) => {
    server.script(reply, reply, reply)
    const outcome = processor.summarize('x')
    if (expected === null) await expect(outcome).rejects.toThrow('模型拒绝')
    else expect(await outcome).toBe(expected)
  })

  it('cancelling rejects with the cancellation even after text arrived', async () => {
    server.script({ sse: [chat.text('开头'), { delayMs: 60000 }, chat.text('不会到')] })
    let cancel!: () => void
    const outcome = processor.polish('x', { registerCancelHandler: (c) => (cancel = c), onProgress: () => cancel() })
    await expect(outcome).rejects.toMatchObject({ message: 'CREATION_CANCELLED' })
  })
})

describe('explain', () => {
  const policy: ProcessOptions['toolPolicy'] = { mode: 'model-decides', allowedTools: ['search_web'] }
  const searches: unknown[] = []
  beforeEach(() => {
    searches.length = 0
    registry.register({
      name: 'search_web', description: '搜索', scopes: ['all'], inputSchema: { type: 'object', properties: {} },
      execute: async (args) => {
        searches.push(args)
        return { ok: true, data: { answer: '一种协议', results: [{ title: '规范', url: 'https://a.example/spec', snippet: '摘要一' }, { url: 'https://b.example/x', snippet: '' }] } }
      },
    })
  })

  it.each<[string, string]>([
    ['the string "true" is not true', '{"useSearch": "true", "query": "MCP"}'],
    ['no JSON at all', '不需要搜索'],
    ['true without a query', '{"useSearch": true, "query": "  "}'],
  ])('no search when %s', async (_name, decision) => {
    server.script(textReply(decision), textReply('解释'))
    expect(await processor.explain('MCP', { toolPolicy: policy })).toBe('解释')
    expect(searches).toEqual([])
    expect(sent(1)[1]!.content).not.toContain('可参考的联网搜索结果')
  })

  it('searches when the model decides so, and shows the card', async () => {
    server.script(textReply('```json\n{"useSearch": true, "query": " MCP 协议 ", "reason": "专有名词"}\n```'), textReply('解释'))
    const cards: Array<[ToolInvocation, string]> = []
    await processor.explain('MCP', { toolPolicy: policy, onToolInvocation: (c, tag) => cards.push([c, tag]) })
    expect(sent(0)[0]!.content).toBe('你是一个严格的工具调用判断器，只能返回 JSON。')
    expect(searches).toEqual([{ query: 'MCP 协议', maxResults: 5, includeAnswer: true }])
    expect(cards.map(([c, tag]) => [c.state, c.name, c.title, tag])).toEqual([
      ['input-available', 'search_web', '工具调用', 'explain'],
      ['output-available', 'search_web', '工具调用', 'explain'],
    ])
    expect(cards[0]![0].input).toEqual({ query: 'MCP 协议', reason: '专有名词' })
    expect(sent(1)[1]!.content).toContain('\n\n可参考的联网搜索结果：\n搜索摘要：一种协议\n\n1. 规范\nhttps://a.example/spec\n摘要一\n\n2. https://b.example/x\nhttps://b.example/x\n\n要求：\n1. 优先解释')
  })

  it('a failed decision call explains without searching', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const refusal: Reply = { status: 400, json: { error: { message: '坏请求' } } }
    server.script(refusal, textReply('解释'))
    expect(await processor.explain('MCP', { toolPolicy: policy })).toBe('解释')
    expect(searches).toEqual([])
  })

  it('without the policy there is no decision call', async () => {
    server.script(textReply('解释'))
    await processor.explain('MCP', { toolPolicy: { mode: 'off', allowedTools: ['search_web'] } })
    expect(server.requests).toHaveLength(1)
  })

  it('reads the decision leniently but strictly typed', () => {
    expect(parseSearchDecision('前言 {"useSearch": true, "query": "q", "reason": " r "} 后记')).toEqual({ useSearch: true, query: 'q', reason: 'r' })
    expect(parseSearchDecision('{"useSearch": 1}')).toEqual({ useSearch: false, query: '', reason: '' })
  })
})

describe('layout prompts and the prompt configuration', () => {
  const EMOJI = /[\u{1F300}-\u{1FAFF}]/u

  it('the smart prompt has no emoji by default; emoji headings add the section emojis', () => {
    const manager = new VisualPromptConfigManager(new MapStore())
    const plain = manager.generatePrompt('convertSmart')
    expect(plain).not.toMatch(EMOJI)
    expect(plain).toContain('## 核心原则：\n1. **保持原文意思不变**：严格保持原文的核心意思\n2. **优化表达方式**')
    manager.updateConfig({ headings: { useEmoji: true } }, 'convertSmart')
    const withEmoji = manager.generatePrompt('convertSmart')
    for (const s of ['## 📋 核心原则：', '## 🚨 微信公众号规范约束（必须严格遵守）：', '## 🎨 格式化规则：', '## 📝 输出要求：']) expect(withEmoji).toContain(s)
  })

  it('rules keep their numbers when one is left out; simple has no alerts; minimal allows only ## headings', () => {
    const manager = new VisualPromptConfigManager(new MapStore())
    const simple = manager.generatePrompt('convertSimple')
    expect(simple).toContain('1. **保持原文意思不变**：严格保持原文的核心意思\n3. **提升可读性**')
    expect(simple).toContain('### 6. 提示框\n- 不使用提示框')
    expect(simple).toContain('谨慎使用标题，仅对主要章节使用')
    const minimal = manager.generatePrompt('convertMinimal')
    expect(minimal).toContain('只使用 ## 二级标题，不使用一级标题和三级标题')
    expect(minimal).toContain('全文最多 3 个标题')
    expect(minimal).toContain('禁止使用列表')
  })

  it('option sets are deep-merged over the defaults when read and stored on change', () => {
    const store = new MapStore(new Map([[VISUAL_PROMPT_CONFIG_KEY, JSON.stringify({ convertSimple: { headings: { maxLevel: 4, useEmoji: 'yes' } } })]]))
    const manager = new VisualPromptConfigManager(store)
    expect(manager.getConfig('convertSimple').headings).toEqual({ ...DEFAULT_LAYOUT_OPTIONS.convertSimple.headings, maxLevel: 4 })
    expect(manager.getConfig('convertSmart')).toEqual(DEFAULT_LAYOUT_OPTIONS.convertSmart)
    manager.getConfig('convertSmart').headings.maxLevel = 9
    expect(manager.getConfig('convertSmart').headings.maxLevel).toBe(3)
    manager.resetConfig('convertSimple')
    expect(JSON.parse(store.read(VISUAL_PROMPT_CONFIG_KEY)!).convertSimple).toEqual(DEFAULT_LAYOUT_OPTIONS.convertSimple)
    expect(new VisualPromptConfigManager(new MapStore(new Map([[VISUAL_PROMPT_CONFIG_KEY, '{broken']]))).getConfig('convertMinimal')).toEqual(DEFAULT_LAYOUT_OPTIONS.convertMinimal)
    const hostile = new VisualPromptConfigManager(new MapStore(new Map([[VISUAL_PROMPT_CONFIG_KEY, '{"convertSmart": {"__proto__": {"polluted": true}, "basic": {"constructor": {"x": 1}}}}']])))
    expect(hostile.getConfig('convertSmart')).toEqual(DEFAULT_LAYOUT_OPTIONS.convertSmart)
    expect(({} as Record<string, unknown>).polluted).toBeUndefined()
  })

  it.each<[string, unknown, string | undefined]>([
    ['empty', '', '提示词不能为空'],
    ['not text', 42, '提示词不能为空'],
    ['9 characters', '太短了太短了太短了', '提示词太短，至少 10 个字符'],
    ['8001 characters', '长'.repeat(8001), '提示词过长，请缩短后重试'],
    ['10 characters', '请改写成口语的朗读稿', undefined],
    ['8000 characters', '长'.repeat(8000), undefined],
  ])('validatePrompt: %s', (_name, text, error) => {
    const service = new PromptConfigService(new VisualPromptConfigManager(new MapStore()), new MapStore())
    expect(service.validatePrompt(text)).toEqual(error ? { valid: false, error } : { valid: true })
  })

  it('stored prompts, resets, and a failing generator falls back to the stored prompt', () => {
    const store = new MapStore()
    const generator = { generatePrompt: () => { throw new Error('坏了') } }
    const service = new PromptConfigService(generator, store)
    expect(service.updatePrompt('myOwn', '我自己的提示词，至少十个字')).toBe(true)
    expect(service.updatePrompt('convertAIRandom', '短')).toBe(false)
    expect(new PromptConfigService(generator, store).getPrompt('myOwn')).toBe('我自己的提示词，至少十个字')
    expect(service.getPrompt('convertSmart')).toBe('')
    expect(service.getPrompt('convertAIRandom').startsWith('# AI 随机排版 - 直接生成微信公众号兼容的 HTML/CSS')).toBe(true)
    expect(service.getPrompt('convertAIRandom').endsWith('待转换文本：')).toBe(true)
    service.resetPrompt('myOwn')
    expect(JSON.parse(store.read(PROMPT_CONFIG_KEY)!)).not.toHaveProperty('myOwn')
  })
})
