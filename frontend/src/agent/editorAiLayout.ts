// The prompts of the three AI typesetting modes, generated from option sets the user adjusts,
// and the stored prompt configuration the editor's text actions read.

export type LayoutMode = 'convertSmart' | 'convertSimple' | 'convertMinimal'
export type Frequency = 'low' | 'medium' | 'high'

export interface LayoutOptions {
  basic: { preserveOriginalMeaning: boolean; optimizeExpression: boolean }
  headings: { enabled: boolean; frequency: Frequency; maxLevel: number; useEmoji: boolean; maxCount?: number }
  emphasis: { useBold: boolean; useItalic: boolean; useBoldItalic: boolean; useStrikethrough: boolean; frequency: Frequency }
  inlineCode: { forTerms: boolean; forEnglish: boolean; forNumbers: boolean; forFilenames: boolean }
  lists: { useUnordered: boolean; useOrdered: boolean; maxNesting: number; useEmojiMarkers: boolean }
  blockquotes: { enabled: boolean; useEmoji: boolean; frequency: Frequency }
  alerts: { enabled: boolean; useNote: boolean; useTip: boolean; useImportant: boolean; useWarning: boolean; useCaution: boolean; frequency: Frequency }
  other: { useTables: boolean; useHorizontalRules: boolean; useCodeBlocks: boolean }
}

export const VISUAL_PROMPT_CONFIG_KEY = 'caldora_visual_prompt_config_v2'
export const PROMPT_CONFIG_KEY = 'caldora_prompt_config'
export const LAYOUT_MODES: readonly LayoutMode[] = ['convertSmart', 'convertSimple', 'convertMinimal']

const noAlerts = { enabled: false, useNote: false, useTip: false, useImportant: false, useWarning: false, useCaution: false, frequency: 'low' as Frequency }
const noOther = { useTables: false, useHorizontalRules: false, useCodeBlocks: false }

export const DEFAULT_LAYOUT_OPTIONS: Readonly<Record<LayoutMode, LayoutOptions>> = {
  convertSmart: {
    basic: { preserveOriginalMeaning: true, optimizeExpression: true },
    headings: { enabled: true, frequency: 'medium', maxLevel: 3, useEmoji: false },
    emphasis: { useBold: true, useItalic: true, useBoldItalic: false, useStrikethrough: false, frequency: 'medium' },
    inlineCode: { forTerms: true, forEnglish: true, forNumbers: true, forFilenames: true },
    lists: { useUnordered: true, useOrdered: true, maxNesting: 2, useEmojiMarkers: false },
    blockquotes: { enabled: true, useEmoji: false, frequency: 'low' },
    alerts: { enabled: true, useNote: true, useTip: true, useImportant: true, useWarning: true, useCaution: true, frequency: 'low' },
    other: { useTables: true, useHorizontalRules: true, useCodeBlocks: true },
  },
  convertSimple: {
    basic: { preserveOriginalMeaning: true, optimizeExpression: false },
    headings: { enabled: true, frequency: 'low', maxLevel: 2, useEmoji: false },
    emphasis: { useBold: true, useItalic: false, useBoldItalic: false, useStrikethrough: false, frequency: 'low' },
    inlineCode: { forTerms: false, forEnglish: true, forNumbers: true, forFilenames: false },
    lists: { useUnordered: true, useOrdered: true, maxNesting: 1, useEmojiMarkers: false },
    blockquotes: { enabled: false, useEmoji: false, frequency: 'low' },
    alerts: noAlerts,
    other: noOther,
  },
  convertMinimal: {
    basic: { preserveOriginalMeaning: true, optimizeExpression: false },
    headings: { enabled: true, frequency: 'low', maxLevel: 2, useEmoji: false, maxCount: 3 },
    emphasis: { useBold: false, useItalic: false, useBoldItalic: false, useStrikethrough: false, frequency: 'low' },
    inlineCode: { forTerms: false, forEnglish: false, forNumbers: false, forFilenames: false },
    lists: { useUnordered: false, useOrdered: false, maxNesting: 0, useEmojiMarkers: false },
    blockquotes: { enabled: false, useEmoji: false, frequency: 'low' },
    alerts: noAlerts,
    other: noOther,
  },
}

// ---------------------------------------------------------------------------------------
// Prompt generation

const HEADING_FREQUENCY: Record<Frequency, string> = {
  low: '谨慎使用标题，仅对主要章节使用',
  medium: '适度使用标题，平衡内容结构',
  high: '充分利用标题，创建清晰的层次结构',
}
const EMPHASIS_FREQUENCY: Record<Frequency, string> = {
  low: '克制使用，仅对最重要的内容强调',
  medium: '适度使用，平衡强调效果',
  high: '充分使用，突出重要信息',
}
const QUOTE_FREQUENCY: Record<Frequency, string> = {
  low: '仅在引用原话或需要特别提示时使用引用块',
  medium: '适度使用引用块突出观点和金句',
  high: '充分使用引用块突出观点、金句和补充说明',
}
const ALERT_FREQUENCY: Record<Frequency, string> = {
  low: '仅在确有必要提醒时使用提示框',
  medium: '适度使用提示框标出提示和注意事项',
  high: '充分使用提示框标出提示、重点和注意事项',
}
const ALERT_TYPES: Array<[keyof LayoutOptions['alerts'], string, string]> = [
  ['useNote', '[!NOTE]', '补充说明和背景信息'],
  ['useTip', '[!TIP]', '实用技巧和建议'],
  ['useImportant', '[!IMPORTANT]', '关键信息和必须知道的内容'],
  ['useWarning', '[!WARNING]', '需要警惕的风险'],
  ['useCaution', '[!CAUTION]', '可能造成严重后果的操作'],
]

function structuredPrompt(o: LayoutOptions): string {
  const emoji = o.headings.useEmoji || o.lists.useEmojiMarkers || o.blockquotes.useEmoji
  const section = (icon: string, title: string) => `## ${emoji ? `${icon} ` : ''}${title}`
  const out: string[] = ['你是一个专业的Markdown格式化专家。请将以下文本转换为结构化的Markdown格式。', '']

  out.push(section('📋', '核心原则：'))
  if (o.basic.preserveOriginalMeaning) out.push('1. **保持原文意思不变**：严格保持原文的核心意思')
  if (o.basic.optimizeExpression) out.push('2. **优化表达方式**：可以适当调整语句结构，使表达更清晰流畅')
  out.push('3. **提升可读性**：通过合理的格式化，让内容更易于阅读和理解', '')

  out.push(section('🚨', '微信公众号规范约束（必须严格遵守）：'), '### 列表嵌套规则')
  out.push(`- 无序列表和有序列表最多嵌套 ${o.lists.maxNesting} 层`)
  out.push(`- 超过 ${o.lists.maxNesting} 层的内容改用段落、引用或其他格式表达`)
  out.push('- 复杂的层级结构使用 H3/H4 标题组织', '')

  out.push(section('🎨', '格式化规则：'), '', '### 1. 标题结构化')
  if (o.headings.enabled) {
    out.push(`- ${HEADING_FREQUENCY[o.headings.frequency]}`, `- 最多使用 ${o.headings.maxLevel} 级标题`)
    out.push(o.headings.useEmoji ? '- 标题可以使用 emoji 增强视觉效果' : '- 标题中不要使用 emoji')
  } else out.push('- 不使用标题')
  out.push('', '### 2. 文本强调')
  const forms = [
    o.emphasis.useBold && '**粗体**', o.emphasis.useItalic && '*斜体*', o.emphasis.useBoldItalic && '***粗斜体***', o.emphasis.useStrikethrough && '~~删除线~~',
  ].filter(Boolean)
  if (forms.length) out.push(`- 可使用：${forms.join('、')}`, `- ${EMPHASIS_FREQUENCY[o.emphasis.frequency]}`)
  else out.push('- 不使用粗体、斜体等文本强调')
  out.push('', '### 3. 行内代码')
  const code = [o.inlineCode.forTerms && '专业术语', o.inlineCode.forEnglish && '英文名词', o.inlineCode.forNumbers && '数据数值', o.inlineCode.forFilenames && '文件名、路径'].filter(Boolean)
  out.push(code.length ? `- 对以下内容使用行内代码：${code.join('、')}` : '- 不使用行内代码格式')
  out.push('', '### 4. 列表')
  if (o.lists.useUnordered || o.lists.useOrdered) {
    if (o.lists.useUnordered) out.push('- 并列内容使用无序列表')
    if (o.lists.useOrdered) out.push('- 步骤和顺序内容使用有序列表')
    out.push(`- 列表最多嵌套 ${o.lists.maxNesting} 层`)
    out.push(o.lists.useEmojiMarkers ? '- 列表项可以使用 emoji 作为标记' : '- 使用标准的 "-" 和数字作为列表标记')
  } else out.push('- 不使用列表')
  out.push('', '### 5. 引用块')
  if (o.blockquotes.enabled) {
    out.push(`- ${QUOTE_FREQUENCY[o.blockquotes.frequency]}`)
    out.push(o.blockquotes.useEmoji ? '- 引用开头可以使用 emoji' : '- 引用中不要使用 emoji')
  } else out.push('- 不使用引用块')
  const alerts = ALERT_TYPES.filter(([key]) => o.alerts[key])
  if (o.alerts.enabled && alerts.length) {
    out.push('', '### 6. 提示框（GFM Alert）', '- 推荐使用容器语法：', '::: tip', '提示内容', ':::')
    out.push('- 需要自定义标题时使用：', '> [!TIP] 优势', '> 提示内容')
    out.push('- 可用类型：')
    for (const [, tag, meaning] of alerts) out.push(`  - \`${tag}\`：${meaning}`)
    out.push(`- ${ALERT_FREQUENCY[o.alerts.frequency]}`)
  } else out.push('', '### 6. 提示框', '- 不使用提示框')
  out.push('', '### 7. 其他格式')
  const other = [o.other.useTables && '- 数据对比使用表格', o.other.useHorizontalRules && '- 章节之间可以使用分隔线（---）', o.other.useCodeBlocks && '- 代码使用代码块'].filter(Boolean) as string[]
  out.push(...(other.length ? other : ['- 不使用表格、分隔线和代码块']), '')

  out.push(section('📝', '输出要求：'), '- 直接返回转换后的Markdown内容', '- 不要添加任何解释说明', '- 不要用代码块包裹结果', '', '待转换文本：')
  return out.join('\n')
}

function minimalPrompt(o: LayoutOptions): string {
  const out: string[] = ['# Markdown 新闻排版转换提示词', '', '请将以下文本转换为简洁的新闻资讯风格 Markdown，结构清晰、语言克制。', '', '## 格式规则：', '', '1. **标题层级**']
  if (!o.headings.enabled) out.push('   - 不使用标题')
  else if (o.headings.maxLevel === 2) out.push('   - 只使用 ## 二级标题，不使用一级标题和三级标题')
  else out.push(`   - 最多使用 ${o.headings.maxLevel} 级标题`)
  if (o.headings.enabled && o.headings.maxCount) out.push(`   - 全文最多 ${o.headings.maxCount} 个标题`)
  out.push(o.headings.useEmoji ? '   - 标题可以使用 emoji' : '   - 标题中不要使用 emoji')
  out.push('', '2. **段落与强调**', '   - 段落之间空一行', '   - 每段 3-5 行')
  const forms = [o.emphasis.useBold && '**粗体**', o.emphasis.useItalic && '*斜体*', o.emphasis.useBoldItalic && '***粗斜体***', o.emphasis.useStrikethrough && '~~删除线~~'].filter(Boolean)
  out.push(forms.length ? `   - 仅在必要时使用：${forms.join('、')}` : '   - 不使用粗体、斜体等强调')
  out.push('', '3. **列表与引用**')
  const lists = [o.lists.useUnordered && '无序列表', o.lists.useOrdered && '有序列表'].filter(Boolean)
  out.push(lists.length ? `   - 可以使用${lists.join('和')}，最多嵌套 ${Math.max(1, o.lists.maxNesting)} 层` : '   - 禁止使用列表')
  out.push(o.blockquotes.enabled ? '   - 可以使用引用块' : '   - 禁止使用引用块')
  out.push('', '4. **行内代码**')
  const code = [o.inlineCode.forTerms && '专业术语', o.inlineCode.forEnglish && '英文名词', o.inlineCode.forNumbers && '数据数值', o.inlineCode.forFilenames && '文件名、路径'].filter(Boolean)
  out.push(code.length ? `   - 对以下内容使用行内代码：${code.join('、')}` : '   - 不使用行内代码')
  out.push('', '5. **提示框**')
  const alerts = ALERT_TYPES.filter(([key]) => o.alerts[key])
  out.push(o.alerts.enabled && alerts.length ? `   - 可以使用提示框：${alerts.map(([, tag]) => tag).join('、')}` : '   - 不使用提示框')
  out.push('', '6. **其他格式**')
  const other = [o.other.useTables && '表格', o.other.useHorizontalRules && '分隔线', o.other.useCodeBlocks && '代码块'].filter(Boolean)
  out.push(other.length ? `   - 可以使用：${other.join('、')}` : '   - 不使用表格、分隔线和代码块')
  out.push('', '## 输出要求：', '- 直接输出转换后的 Markdown 内容', '- 不要添加任何解释说明', '- 简洁、清晰、专业的新闻资讯风格', '', '---', '', '待转换文本：')
  return out.join('\n')
}

export function generateLayoutPrompt(mode: LayoutMode, options: LayoutOptions): string {
  return mode === 'convertMinimal' ? minimalPrompt(options) : structuredPrompt(options)
}

// ---------------------------------------------------------------------------------------
// Stored option sets and prompts

export interface TextStore {
  read(key: string): string | null
  write(key: string, value: string): void
}

export const localTextStore: TextStore = {
  read: (key) => window.localStorage.getItem(key),
  write: (key, value) => window.localStorage.setItem(key, value),
}

type Plain = Record<string, unknown>
const isPlain = (v: unknown): v is Plain => Boolean(v) && typeof v === 'object' && !Array.isArray(v)

function deepMerge<T>(base: T, patch: unknown): T {
  if (!isPlain(base) || !isPlain(patch)) return base
  const out: Plain = { ...base }
  for (const [k, v] of Object.entries(patch)) {
    if (!Object.hasOwn(out, k)) continue
    const current = out[k]
    if (isPlain(current)) out[k] = deepMerge(current, v)
    else if (v !== undefined && v !== null && typeof v === typeof current) out[k] = v
  }
  return out as T
}

const copy = <T>(v: T): T => JSON.parse(JSON.stringify(v))
const isLayoutMode = (m: unknown): m is LayoutMode => LAYOUT_MODES.includes(m as LayoutMode)

export class VisualPromptConfigManager {
  private config: Record<LayoutMode, LayoutOptions>

  constructor(private readonly store: TextStore = localTextStore) {
    this.config = copy(DEFAULT_LAYOUT_OPTIONS) as Record<LayoutMode, LayoutOptions>
    try {
      const raw = store.read(VISUAL_PROMPT_CONFIG_KEY)
      const parsed = raw ? JSON.parse(raw) : null
      if (isPlain(parsed)) for (const mode of LAYOUT_MODES) this.config[mode] = deepMerge(this.config[mode], parsed[mode])
    } catch (error) {
      console.error('加载可视化提示词配置失败:', error)
    }
  }

  getConfig(mode: LayoutMode = 'convertSmart'): LayoutOptions {
    return copy(this.config[isLayoutMode(mode) ? mode : 'convertSmart'])
  }

  updateConfig(patch: unknown, mode: LayoutMode = 'convertSmart'): boolean {
    if (!isLayoutMode(mode)) return false
    this.config[mode] = deepMerge(this.config[mode], patch)
    return this.save()
  }

  resetConfig(mode: LayoutMode = 'convertSmart'): boolean {
    if (!isLayoutMode(mode)) return false
    this.config[mode] = copy(DEFAULT_LAYOUT_OPTIONS[mode])
    return this.save()
  }

  generatePrompt(mode: LayoutMode = 'convertSmart'): string {
    return generateLayoutPrompt(isLayoutMode(mode) ? mode : 'convertSmart', this.config[isLayoutMode(mode) ? mode : 'convertSmart'])
  }

  private save(): boolean {
    try {
      this.store.write(VISUAL_PROMPT_CONFIG_KEY, JSON.stringify(this.config))
      return true
    } catch (error) {
      console.error('保存可视化提示词配置失败:', error)
      return false
    }
  }
}

export const AI_RANDOM_LAYOUT_PROMPT = [
  '# AI 随机排版 - 直接生成微信公众号兼容的 HTML/CSS',
  '',
  '请把下面的文本排版成可以直接粘贴到微信公众号编辑器的完整 HTML：',
  '- 所有样式写成行内 CSS（style 属性），不要使用 <style> 标签、class 或外部资源',
  '- 不要输出 Markdown，不要用代码块包裹，不要添加任何解释',
  '- 版式清晰、层次丰富但不夸张：标题、段落、重点、引用和分隔有明确而克制的视觉区分',
  '- 保持原文内容和顺序不变',
  '',
  '待转换文本：',
].join('\n')

const DEFAULT_PROMPTS: Readonly<Record<string, string>> = {
  convertSmart: '',
  convertSimple: '',
  convertMinimal: '',
  convertAIRandom: AI_RANDOM_LAYOUT_PROMPT,
}

export class PromptConfigService {
  private config: Record<string, string>

  constructor(
    private readonly visual: Pick<VisualPromptConfigManager, 'generatePrompt'>,
    private readonly store: TextStore = localTextStore,
  ) {
    this.config = { ...DEFAULT_PROMPTS }
    try {
      const raw = store.read(PROMPT_CONFIG_KEY)
      const parsed = raw ? JSON.parse(raw) : null
      if (isPlain(parsed)) for (const [k, v] of Object.entries(parsed)) if (typeof v === 'string') this.config[k] = v
    } catch (error) {
      console.error('加载自定义提示词配置失败:', error)
    }
  }

  getPrompt(type: string): string {
    if (isLayoutMode(type)) {
      try {
        return this.visual.generatePrompt(type)
      } catch (error) {
        console.error('visualPromptConfigManager.generatePrompt 失败, 回退使用本地 DEFAULT_PROMPTS:', error)
      }
    }
    return this.config[type] || DEFAULT_PROMPTS[type] || ''
  }

  getDefaultPrompt(type: string): string {
    return DEFAULT_PROMPTS[type] ?? ''
  }

  getSupportedTypes(): string[] {
    return Object.keys(DEFAULT_PROMPTS)
  }

  getConfig(): Record<string, string> {
    return { ...this.config }
  }

  validatePrompt(text: unknown): { valid: boolean; error?: string } {
    if (typeof text !== 'string' || !text.trim()) return { valid: false, error: '提示词不能为空' }
    if (text.length < 10) return { valid: false, error: '提示词太短，至少 10 个字符' }
    if (text.length > 8000) return { valid: false, error: '提示词过长，请缩短后重试' }
    return { valid: true }
  }

  updatePrompt(type: string, text: string): boolean {
    const check = this.validatePrompt(text)
    if (!check.valid) return false
    this.config[type] = text
    return this.save()
  }

  resetPrompt(type: string): boolean {
    if (type in DEFAULT_PROMPTS) this.config[type] = DEFAULT_PROMPTS[type]!
    else delete this.config[type]
    return this.save()
  }

  resetAllPrompts(): boolean {
    this.config = { ...DEFAULT_PROMPTS }
    return this.save()
  }

  private save(): boolean {
    try {
      this.store.write(PROMPT_CONFIG_KEY, JSON.stringify(this.config))
      return true
    } catch (error) {
      console.error('保存自定义提示词配置失败:', error)
      return false
    }
  }
}
