// Single-shot AI text actions of the editor (translate, summarise, polish, continue, explain,
// tables, charts, layouts, titles): a fixed prompt per action and one plain streamed model
// call without tools.

import { streamText as streamModelText, type ModelMessage } from 'ai'
import { CancelledError, isCancellation, toError } from './errors'
import type { AgentUsage, ToolInvocation } from './events'
import { PromptConfigService, VisualPromptConfigManager, type LayoutMode } from './editorAiLayout'
import { createAIProvider } from './modelClient'
import { aiService, type AIService } from './models'
import { aiProviderService, DEFAULT_MODEL_ID, type AIProviderService } from './providers'
import { aiToolRegistry, type AiToolRegistry } from './registry'
import type { ToolExecutionContext } from './toolTypes'
import { normalizeUsage, recordChatCompletion } from './usage'

export type TaskType =
  | 'translate' | 'summary' | 'revise' | 'continue' | 'polish' | 'expand' | 'simplify' | 'makeTable' | 'makeChart' | 'explain'
  | 'aiCommit' | 'aiReflection' | 'convertSmart' | 'convertSimple' | 'convertMinimal' | 'custom' | 'aiTitle'

export const TASK_SYSTEM_PROMPTS: Readonly<Record<string, string>> = {
  translate: '你是一个专业的翻译助手，能够准确翻译各种语言，保持原文的格式、语调和含义。',
  summary: '你是一个专业的内容总结助手，能够提取关键信息，生成简洁明了的摘要。请直接返回摘要内容，不要添加"摘要："等标题或其他说明文字。',
  revise: '你是一个专业的文本编辑助手，能够改进文本的清晰度、准确性和可读性。',
  continue: '你是一个专业的写作助手，能够基于给定内容进行自然的续写，保持风格一致。请直接返回续写的内容，不要添加任何说明或解释。',
  polish: '你是一个专业的文本润色助手，能够改善表达方式，提升文字质量。请直接返回润色后的内容，不要添加任何说明、解释或其他额外文字。',
  expand: '你是一个专业的内容扩展助手，能够添加相关细节和说明，丰富内容。',
  simplify: '你是一个专业的文本简化助手，能够将复杂内容转换为简洁易懂的表达。',
  makeTable: '你是一个专业的数据分析助手，擅长将各种内容转换为结构化的Markdown表格。',
  makeChart:
    '你是一个专业的数据可视化助手，能够分析数据特征并生成合适的Mermaid图表代码。必须使用标准Mermaid语法，确保代码块有完整的开始和结束标记。支持多种图表类型：饼图、流程图、时序图、类图、状态图、甘特图、关系图、思维导图等。',
  explain: '你是一个专业的内容解释助手，能够深入分析和解释各种内容的含义、背景和要点。',
  aiCommit: '你是一个专业的 Git 提交信息助手，能够根据暂存区变更生成简洁、准确的 commit message。',
  aiReflection: '你是一位温和、务实的日记反思教练。目标：帮助用户看清情绪与事实，识别模式与盲点，并给出可执行的小行动。要求：用中文，结构清晰，避免说教，不要编造事实。',
  convertSmart:
    '你是一个专业的Markdown格式化专家。你的任务是将用户提供的文本转换为结构化、视觉丰富的Markdown格式。请严格按照用户消息中的格式化规则进行转换，直接返回转换后的Markdown内容，不要返回规则说明本身，不要用代码块包裹结果。',
  convertSimple:
    '你是一个专业的排版编辑，擅长杂志、报纸风格的素雅排版。你的任务是将用户提供的文本转换为简洁、专业的Markdown格式。请严格按照用户消息中的排版规则进行转换，直接返回转换后的Markdown内容，不要返回规则说明本身，不要用代码块包裹结果。',
  convertMinimal:
    '你是一个专业的新闻排版编辑。你的任务是将用户提供的文本转换为极简、纯净的新闻资讯风格Markdown格式。请严格按照用户消息中的排版规则进行转换，直接返回转换后的Markdown内容，不要返回规则说明本身，不要用代码块包裹结果。',
  custom: '你是一个专业的AI助手，请根据用户的要求处理内容。',
}

const TRANSLATE_TARGETS: Readonly<Record<string, string>> = { zh: '中文', en: '英文', ja: '日文', ko: '韩文' }

export interface SelectionContext {
  documentTitle?: string
  headingPath?: string[]
  beforeText?: string
  afterText?: string
}

export interface ToolPolicy {
  mode?: string
  allowedTools?: string[]
}

export interface ProcessOptions {
  model?: string
  taskType?: TaskType | string
  onProgress?: (delta: string, full: string, taskType: string) => void
  onReasoning?: (delta: string, full: string) => void
  onComplete?: (text: string, taskType: string, details: { model: string; usage: AgentUsage | null }) => void
  onModelChange?: (model: string) => void
  toolPolicy?: ToolPolicy
  registerCancelHandler?: (cancel: () => void) => void
  selectionContext?: SelectionContext
  onToolInvocation?: (invocation: ToolInvocation, tag: string) => void
  targetLanguage?: string
}

export function selectionContextText(text: string, context?: SelectionContext): string {
  if (!context) return `用户选中的文本：\n${text}`
  const path = context.headingPath?.filter(Boolean) ?? []
  return [
    `当前文档标题：${context.documentTitle || '未命名文档'}`,
    `当前标题路径：${path.length ? path.join(' > ') : '无'}`,
    '',
    `选中文本前文：\n${context.beforeText || '无'}`,
    '',
    `用户选中的文本：\n${text}`,
    '',
    `选中文本后文：\n${context.afterText || '无'}`,
  ].join('\n')
}

export const userPrompts = {
  translate: (text: string, language = 'zh') => {
    const target = TRANSLATE_TARGETS[String(language).split('-')[0]!.toLowerCase()] ?? '中文'
    return `请将以下内容翻译成${target}，保持原文的格式和结构：\n\n${text}`
  },
  summarize: (text: string) => `请对以下内容进行总结，提取关键信息和要点。要求：只返回摘要内容，不要添加"摘要："等标题或其他说明文字。\n\n${text}`,
  revise: (text: string) => `请对以下内容进行修订和改进，使其更加清晰、准确和易读：\n\n${text}`,
  polish: (text: string) => `请对以下内容进行润色，改善表达方式和文字质量。要求：只返回润色后的内容，不要添加任何说明、解释或其他文字。\n\n${text}`,
  expand: (text: string) => `请对以下内容进行扩展，添加更多细节和说明：\n\n${text}`,
  // The "面" here is the Kangxi radical U+2FAF, as the prompt has always been sent.
  grammar: (text: string) => `请检查下\u2FAF文本的拼写、标点和语法错误，并给出修改后的结果：\n\n${text}`,
  continueWriting: (text: string, context?: SelectionContext) =>
    [
      '你正在对 Markdown 文档中用户选中的内容进行续写。', '', selectionContextText(text, context), '', '要求：',
      '1. 优先根据前后文理解语气、结构和写作方向', '2. 只返回续写内容，不要重复用户选中的文本', '3. 不要添加“续写如下”等说明', '4. 保持原文的语言、格式和表达风格',
    ].join('\n'),
  explain: (text: string, context?: SelectionContext, searchResults = '') =>
    [
      '你正在解释用户在当前 Markdown 文档中选中的内容。', '', selectionContextText(text, context),
      ...(searchResults ? ['', `可参考的联网搜索结果：\n${searchResults}`] : []),
      '', '要求：',
      '1. 优先解释选中文本在当前文档语境中的含义和作用', '2. 如果选中文本是术语、事实、人物、产品、论文、法规或最新事件，结合可用资料解释',
      '3. 不要把前后文当作要解释的正文，前后文只用于辅助理解', '4. 输出清晰、具体、有层次，但不要冗长', '5. 如果使用了搜索结果，请自然说明依据，不要堆砌链接',
    ].join('\n'),
  makeTable: (text: string) =>
    [
      '请将以下内容转换为规范的 Markdown 表格格式。', '', '严格要求：',
      '1. 仔细分析内容的结构和数据特征', '2. 设计合适的表头和列', '3. 确保表格列对齐正确',
      '4. **只返回表格本身，不要添加任何解释、标题或其他文字**', '5. 每一行都必须是表格的一部分，以“|”开头', '6. 如果内容不适合做成表格，也要返回一个简单的说明性表格',
      '', `内容：\n${text}`,
    ].join('\n'),
  makeChart: (text: string) =>
    [
      '请根据以下内容生成合适的 Mermaid 图表代码。', '', '严格要求：',
      '1. 优先使用 flowchart TD 或 flowchart LR；更合适时可以使用 sequenceDiagram、classDiagram、stateDiagram-v2、erDiagram、gantt、pie',
      '2. 不要使用 mindmap、gitGraph、quadrantChart、timeline 或其他需要额外加载的图表类型',
      '3. flowchart 的节点 ID 只能使用英文字母、数字和下划线',
      '4. 节点文字一律放在双引号中，例如 A1["用户输入内容"]',
      '5. 节点文字中不要使用反引号、HTML 标签、Markdown 标题或未转义的特殊语法',
      '6. **只返回一个 mermaid 代码块**', '7. 不要输出任何其他文字', '8. 如果内容不适合生成图表，返回一个简单的 flowchart TD 说明原因',
      '', `请分析以下内容并生成对应的 Mermaid 图表代码：\n${text}`,
    ].join('\n'),
  custom: (text: string, prompt: string) => `${String(prompt ?? '').trim()}\n\n${text}`,
}

export const TITLE_PROMPT = [
  '# 微信公众号爆款标题生成器',
  '',
  '## 角色',
  '你是一位资深的微信公众号内容运营专家，熟悉平台审核规则和读者的阅读心理，擅长为文章创作高点击率且不夸大的标题。',
  '',
  '## 背景与目标',
  '用户会提供一篇文章或文章要点。你的目标是在忠于内容的前提下，生成能在信息流中脱颖而出的标题，提升打开率。',
  '',
  '## 任务指令',
  '1. 通读内容，提炼核心信息、目标读者和最大看点。',
  '2. 生成 5 到 10 个风格各异的标题，长度以 7 到 18 个字为佳，关键信息放在前 7 个字。',
  '3. 综合运用信息型、好奇心与情绪型、营销心理学和标点符号技巧，避免千篇一律。',
  '4. 为每个标题按 10 分制打分，按分数从高到低排序，并用 ⭐️ 标出最推荐的 1 到 3 个。',
  '5. 对照平台审核规则和广告法检查敏感表达（如绝对化用语、夸大承诺、诱导分享），给出替换建议。',
  '',
  '## 用户输入说明',
  '用户输入的是文章全文或要点，可能包含 Markdown 格式；请忽略格式，只关注内容。',
  '',
  '## 输出格式(示例)',
  '# 为您生成的微信公众号爆款标题',
  '',
  '## 推荐标题',
  '1. ⭐️ (9.0分)',
  '### 标题一',
  '2. (8.5分)',
  '### 标题二',
  '',
  '## 标题技巧与点击率分析',
  '1. 标题一：使用的技巧与预期效果',
  '2. 标题二：使用的技巧与预期效果',
  '',
  '## 敏感内容提醒',
  '| 标题序号 | 潜在敏感表达 | 修改建议 |',
  '| --- | --- | --- |',
  '| 1 | 无 | 无 |',
  '',
  '## 重要提醒：',
  '标题必须与正文内容一致，避免标题党。',
  '',
  '## 约束与准则',
  '- 不编造文章中没有的事实、数据和承诺',
  '- 不使用低俗、恐吓、夸大或违反广告法的表达',
  '- 每个标题单独成行，放在 "### " 之后',
  '',
  '## 封面搜索词输出（用于图片素材平台 Pixabay）',
  '在回答的最末尾，按以下格式单独输出一个封面搜索块，不要添加其他说明：',
  '[COVER]',
  'query=3 到 6 个关键词，用空格分隔，优先使用英文',
  'orientation=horizontal、vertical 或 all',
  '[/COVER]',
  '',
  '请根据以下内容分析提取关键信息并创作最佳标题方案：',
  '---',
].join('\n')

export interface StreamCallbacks {
  onChunk?: (delta: string, full: string) => void
  onReasoning?: (delta: string, full: string) => void
  onComplete?: (full: string, usage: AgentUsage | null) => void
  onModelChange?: (model: string) => void
  registerCancelHandler?: (cancel: () => void) => void
}

export class StreamingTextService {
  constructor(
    private readonly providers: AIProviderService = aiProviderService,
    private readonly legacy: Pick<AIService, 'getConfig'> = aiService,
  ) {}

  async getDefaultModel(): Promise<string> {
    try {
      return (await this.legacy.getConfig()).defaultModel || DEFAULT_MODEL_ID
    } catch {
      return DEFAULT_MODEL_ID
    }
  }

  async streamText(messages: Array<{ role: string; content: string }>, model: string, callbacks: StreamCallbacks = {}): Promise<string> {
    const controller = new AbortController()
    callbacks.registerCancelHandler?.(() => controller.abort(new CancelledError()))
    const client = await createAIProvider({ model, thinkingEnabled: false }, this.providers)
    callbacks.onModelChange?.(client.modelId)
    if (controller.signal.aborted) throw controller.signal.reason
    // A leading system message goes as the call's system text: the same request, without the library's warning.
    const system = messages[0]?.role === 'system' ? messages[0].content : undefined
    const rest = system === undefined ? messages : messages.slice(1)
    const result = streamModelText({
      model: client.model,
      ...(system !== undefined ? { system } : {}),
      messages: rest.map((m) => ({ role: m.role === 'tool' ? 'user' : m.role, content: m.content }) as ModelMessage),
      ...(client.providerOptions ? { providerOptions: client.providerOptions as never } : {}),
      abortSignal: controller.signal,
    })
    let full = ''
    let reasoning = ''
    try {
      for await (const part of result.fullStream) {
        const p = part as { type: string; text?: string; error?: unknown }
        if (p.type === 'text-delta' && p.text) {
          full += p.text
          callbacks.onChunk?.(p.text, full)
        } else if (p.type === 'reasoning-delta' && p.text) {
          reasoning += p.text
          callbacks.onReasoning?.(p.text, reasoning)
        } else if (p.type === 'error') throw p.error
      }
    } catch (error) {
      if (controller.signal.aborted) throw controller.signal.reason
      throw Object.assign(toError(error), { partialText: full })
    }
    const usage = normalizeUsage(await result.usage.catch(() => null))
    recordChatCompletion(client.modelId, usage)
    callbacks.onComplete?.(full, usage)
    return full
  }
}

// ---------------------------------------------------------------------------------------

interface SearchDecision {
  useSearch: boolean
  query: string
  reason: string
}

export function parseSearchDecision(text: string): SearchDecision {
  const clean = String(text ?? '').replace(/```[a-zA-Z]*\n?/g, '').replace(/```/g, '')
  const start = clean.indexOf('{')
  const end = clean.lastIndexOf('}')
  const body = start >= 0 && end > start ? clean.slice(start, end + 1) : clean
  try {
    const parsed = JSON.parse(body) as Record<string, unknown>
    return {
      useSearch: parsed.useSearch === true,
      query: typeof parsed.query === 'string' ? parsed.query.trim() : '',
      reason: typeof parsed.reason === 'string' ? parsed.reason.trim() : '',
    }
  } catch {
    return { useSearch: false, query: '', reason: '' }
  }
}

function searchDecisionPrompt(text: string, context?: SelectionContext): string {
  return [
    '判断这次“解释选中文本”是否需要联网搜索。你只返回 JSON，不要返回 Markdown。',
    '',
    '需要搜索：涉及最新事件、实时信息、政策法规、产品版本、公司和人物、论文；或上下文不足以理解专有名词和外部事实。',
    '不需要搜索：解释句子含义、写作意图、上下文关系、普通概念；或上下文已经足够。',
    '',
    '返回格式：{"useSearch": boolean, "query": "搜索关键词", "reason": "简短理由"}',
    '',
    selectionContextText(text, context),
  ].join('\n')
}

function formatSearchResults(data: unknown): string {
  const d = (data ?? {}) as { answer?: unknown; results?: Array<{ title?: string; url?: string; snippet?: string; content?: string }> }
  const parts: string[] = []
  if (typeof d.answer === 'string' && d.answer.trim()) parts.push(`搜索摘要：${d.answer.trim()}`)
  const entries = (Array.isArray(d.results) ? d.results : []).slice(0, 5).map((r, i) =>
    [`${i + 1}. ${r.title || r.url || ''}`, r.url ?? '', r.snippet ?? r.content ?? ''].filter((line, j) => j === 0 || line).join('\n'),
  )
  return [...parts, ...entries].join('\n\n')
}

export class AIProcessor {
  private promptConfig: PromptConfigService | null

  constructor(
    private readonly text: StreamingTextService = new StreamingTextService(),
    prompts: PromptConfigService | null = null,
    private readonly tools: AiToolRegistry = aiToolRegistry,
  ) {
    this.promptConfig = prompts
  }

  /** Read from storage on first use, not when the module loads. */
  get prompts(): PromptConfigService {
    return (this.promptConfig ??= new PromptConfigService(visualPromptConfigManager()))
  }

  async processText(userText: string, options: ProcessOptions = {}): Promise<string> {
    const taskType = String(options.taskType || 'custom')
    const system = TASK_SYSTEM_PROMPTS[taskType] ?? TASK_SYSTEM_PROMPTS.custom!
    const model = options.model || (await this.text.getDefaultModel())
    let full = ''
    try {
      let usage: AgentUsage | null = null
      full = await this.text.streamText(
        [
          { role: 'system', content: system },
          { role: 'user', content: userText },
        ],
        model,
        {
          onChunk: (delta, text) => {
            full = text
            options.onProgress?.(delta, text, taskType)
          },
          onReasoning: options.onReasoning,
          onModelChange: options.onModelChange,
          onComplete: (_text, u) => (usage = u),
          registerCancelHandler: options.registerCancelHandler,
        },
      )
      options.onComplete?.(full, taskType, { model, usage })
      return full
    } catch (error) {
      // A model that broke off mid-answer still leaves what it wrote.
      if (isCancellation(error) || !full) throw error
      options.onComplete?.(full, taskType, { model, usage: null })
      return full
    }
  }

  translate(text: string, targetLanguage = 'zh', options: ProcessOptions = {}) {
    return this.processText(userPrompts.translate(text, options.targetLanguage ?? targetLanguage), { ...options, taskType: 'translate' })
  }
  summarize(text: string, options: ProcessOptions = {}) {
    return this.processText(userPrompts.summarize(text), { ...options, taskType: 'summary' })
  }
  polish(text: string, options: ProcessOptions = {}) {
    return this.processText(userPrompts.polish(text), { ...options, taskType: 'polish' })
  }
  revise(text: string, options: ProcessOptions = {}) {
    return this.processText(userPrompts.revise(text), { ...options, taskType: 'revise' })
  }
  expand(text: string, options: ProcessOptions = {}) {
    return this.processText(userPrompts.expand(text), { ...options, taskType: 'expand' })
  }
  grammar(text: string, options: ProcessOptions = {}) {
    return this.processText(userPrompts.grammar(text), { ...options, taskType: 'grammar' })
  }
  continueWriting(text: string, options: ProcessOptions = {}) {
    return this.processText(userPrompts.continueWriting(text, options.selectionContext), { ...options, taskType: 'continue' })
  }
  makeTable(text: string, options: ProcessOptions = {}) {
    return this.processText(userPrompts.makeTable(text), { ...options, taskType: 'makeTable' })
  }
  makeChart(text: string, options: ProcessOptions = {}) {
    return this.processText(userPrompts.makeChart(text), { ...options, taskType: 'makeChart' })
  }
  customProcess(text: string, prompt: string, options: ProcessOptions = {}) {
    return this.processText(userPrompts.custom(text, prompt), { ...options, taskType: 'custom' })
  }
  generateTitles(text: string, options: ProcessOptions = {}) {
    return this.processText(`${TITLE_PROMPT}\n${text}`, { ...options, taskType: 'aiTitle' })
  }
  convertSmart(text: string, options: ProcessOptions = {}) {
    return this.convert('convertSmart', text, options)
  }
  convertSimple(text: string, options: ProcessOptions = {}) {
    return this.convert('convertSimple', text, options)
  }
  convertMinimal(text: string, options: ProcessOptions = {}) {
    return this.convert('convertMinimal', text, options)
  }

  private convert(mode: LayoutMode, text: string, options: ProcessOptions) {
    return this.processText(`${this.prompts.getPrompt(mode)}\n\n${text}`, { ...options, taskType: mode })
  }

  async explain(text: string, options: ProcessOptions = {}): Promise<string> {
    const policy = options.toolPolicy
    let results = ''
    if (policy?.mode === 'model-decides' && policy.allowedTools?.includes('search_web')) {
      results = await this.searchForExplanation(text, options)
    }
    return this.processText(userPrompts.explain(text, options.selectionContext, results), { ...options, taskType: 'explain' })
  }

  private async searchForExplanation(text: string, options: ProcessOptions): Promise<string> {
    const model = options.model || (await this.text.getDefaultModel())
    let answer = ''
    try {
      answer = await this.text.streamText(
        [
          { role: 'system', content: '你是一个严格的工具调用判断器，只能返回 JSON。' },
          { role: 'user', content: searchDecisionPrompt(text, options.selectionContext) },
        ],
        model,
        { registerCancelHandler: options.registerCancelHandler },
      )
    } catch (error) {
      // Without a decision the explanation goes on from the document alone.
      if (isCancellation(error)) throw error
      console.warn('[AI] 联网搜索判断失败:', toError(error).message)
      return ''
    }
    const decision = parseSearchDecision(answer)
    if (!decision.useSearch || !decision.query) return ''
    const card: ToolInvocation = {
      id: `search_web_${Date.now()}`, name: 'search_web', title: '工具调用', state: 'input-available',
      input: { query: decision.query, reason: decision.reason },
    }
    options.onToolInvocation?.({ ...card }, 'explain')
    // The registry's context names the agent as caller; this search comes from the editor's selection.
    const context = { source: 'editor-selection', model } as unknown as ToolExecutionContext
    const result = await this.tools.execute('search_web', { query: decision.query, maxResults: 5, includeAnswer: true }, context)
    if (!result.ok) {
      options.onToolInvocation?.({ ...card, state: 'output-error', errorText: result.error || '联网搜索失败' }, 'explain')
      return ''
    }
    options.onToolInvocation?.({ ...card, state: 'output-available', output: result.data }, 'explain')
    return formatSearchResults(result.data)
  }
}

let visualConfig: VisualPromptConfigManager | null = null
export const visualPromptConfigManager = (): VisualPromptConfigManager => (visualConfig ??= new VisualPromptConfigManager())

export const aiProcessor = new AIProcessor()
