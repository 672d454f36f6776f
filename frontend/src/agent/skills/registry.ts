// Skills: reusable task templates for the agent. A skill adds a behaviour block to the system
// prompt and narrows the tools of the run. Four are built in; the user's own are kept in
// storage, and every stored or imported one is rebuilt field by field, since its text goes
// into the prompt and its lists decide which tools the model may call.

export const CUSTOM_SKILLS_KEY = 'caldora_custom_skills'
/** Largest skill file the import accepts. */
export const MAX_SKILL_IMPORT_BYTES = 1024 * 1024
export const SKILL_IMPORT_TOO_LARGE = 'Skill 文件过大（上限 1 MB）'
export const SKILL_IMPORT_MALFORMED = 'Skill 文件格式不正确：需要 Skill 数组或包含 skills 的对象'
export const BUILTIN_SKILL_OVERWRITE = '不能覆盖内置 Skill，请换一个自定义 ID'

export interface SkillOption {
  label: string
  value: string
}

export interface SkillInputField {
  key: string
  label: string
  type: 'text' | 'select' | 'toggle'
  required: boolean
  default?: string
  options?: SkillOption[]
}

export interface SkillDefinition {
  id: string
  name: string
  description: string
  icon: string
  category: string
  builtin: boolean
  systemPrompt: string
  allowedTools: string[]
  blockedTools: string[]
  outputFormat: string
  inputFields: SkillInputField[]
  quickPrompts: string[]
}

export interface SkillExport {
  version: 1
  exportedAt: string
  skills: SkillDefinition[]
}

const select = (key: string, label: string, dflt: string, options: Array<[string, string]>, required = false): SkillInputField => ({
  key, label, type: 'select', required, default: dflt, options: options.map(([l, value]) => ({ label: l, value })),
})

export const BUILTIN_SKILLS: readonly SkillDefinition[] = [
  {
    id: 'wechat-article',
    name: '微信公众号文章',
    description: '从选题到成稿的公众号文章创作',
    icon: 'RiWechatLine',
    category: 'writing',
    builtin: true,
    systemPrompt: [
      '你是一位资深微信公众号写手。请帮助用户创作高质量公众号文章。',
      '要求：',
      '1. 标题有吸引力，但避免夸张和标题党。',
      '2. 开头三行要尽快进入问题、场景或冲突。',
      '3. 段落短小，每段尽量不超过四行。',
      '4. 每 300 到 500 字设置一个清晰小标题。',
      '5. 结尾要有收束、余味或行动建议。',
      '6. 默认输出 Markdown 正文。',
    ].join('\n'),
    allowedTools: [],
    blockedTools: [],
    outputFormat: 'markdown',
    inputFields: [
      { key: 'topic', label: '文章主题', type: 'text', required: true },
      select('style', '风格', 'professional', [['专业严谨', 'professional'], ['轻松活泼', 'casual'], ['故事叙述', 'narrative'], ['深度分析', 'analytical']]),
      select('length', '目标字数', '1500', [['短文 800 字', '800'], ['中篇 1500 字', '1500'], ['长文 3000 字', '3000']]),
    ],
    quickPrompts: ['帮我写一篇关于 {topic} 的公众号文章', '用 {style} 风格分析 {topic}', '把当前文章改写成公众号风格'],
  },
  {
    id: 'translate',
    name: '翻译',
    description: '保持语气和结构的高质量翻译',
    icon: 'RiTranslate2',
    category: 'translation',
    builtin: true,
    systemPrompt:
      '你是一位专业翻译。请准确传达原意，保持原文语气、结构和信息密度。涉及专业术语时优先使用目标语言中的标准译法。若原文存在歧义，请在译文后简短标注。',
    allowedTools: ['search_web', 'read_current_document', 'get_current_selection'],
    blockedTools: ['write_workspace_file', 'run_shell_command', 'run_python_code'],
    outputFormat: 'markdown',
    inputFields: [select('targetLang', '目标语言', 'en', [['英语', 'en'], ['中文', 'zh'], ['日语', 'ja'], ['韩语', 'ko']], true)],
    quickPrompts: ['翻译当前文档', '翻译选中的段落'],
  },
  {
    id: 'seo-optimize',
    name: 'SEO 优化',
    description: '优化标题、结构和关键词布局',
    icon: 'RiSearchLine',
    category: 'editing',
    builtin: true,
    systemPrompt:
      '你是 SEO 优化专家。请分析文章标题、层级结构、关键词分布和摘要表达，给出可执行优化建议。涉及搜索趋势、竞品标题或近期热词时，应优先使用搜索工具核对。',
    allowedTools: ['search_web', 'fetch_webpage', 'read_current_document', 'get_document_outline'],
    blockedTools: [],
    outputFormat: 'markdown',
    inputFields: [{ key: 'keyword', label: '目标关键词', type: 'text', required: false }],
    quickPrompts: ['分析当前文章的 SEO 状况', '为这篇文章生成 5 个 SEO 友好的标题'],
  },
  {
    id: 'data-report',
    name: '数据分析报告',
    description: '基于数据生成结构化分析报告',
    icon: 'RiBarChartLine',
    category: 'data',
    builtin: true,
    systemPrompt: '你是数据分析师。请识别关键趋势、异常值和可能原因，用表格、列表和简短结论呈现发现。所有数据引用必须清楚标注来源或来自用户提供的材料。',
    allowedTools: ['search_web', 'fetch_webpage', 'read_workspace_file', 'run_python_code'],
    blockedTools: [],
    outputFormat: 'markdown',
    inputFields: [],
    quickPrompts: ['分析这组数据并生成报告', '对比这两组数据的差异'],
  },
]

const BUILTIN_IDS: ReadonlySet<string> = new Set(BUILTIN_SKILLS.map((s) => s.id))

export const isBuiltinSkillId = (id: string): boolean => BUILTIN_IDS.has(id)

const str = (v: unknown): string => (typeof v === 'string' ? v : '')
const strList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x.trim() !== '').map((x) => x.trim()) : [])

function toField(raw: unknown): SkillInputField | null {
  if (!raw || typeof raw !== 'object') return null
  const f = raw as Record<string, unknown>
  const key = str(f.key).trim()
  const label = str(f.label).trim()
  if (!key || !label) return null
  const type = f.type === 'select' || f.type === 'toggle' ? f.type : 'text'
  const field: SkillInputField = { key, label, type, required: f.required === true }
  if (f.default !== undefined && f.default !== null) field.default = String(f.default)
  if (Array.isArray(f.options)) {
    field.options = f.options
      .filter((o): o is Record<string, unknown> => !!o && typeof o === 'object')
      .filter((o) => str(o.label) !== '' && (typeof o.value === 'string' || typeof o.value === 'number') && String(o.value) !== '')
      .map((o) => ({ label: str(o.label), value: String(o.value) }))
  }
  return field
}

/** A stored or imported entry as a custom skill; null when it lacks an id, name or behaviour prompt. */
export function toCustomSkill(raw: unknown): SkillDefinition | null {
  if (!raw || typeof raw !== 'object') return null
  const s = raw as Record<string, unknown>
  const id = str(s.id).trim()
  const name = str(s.name).trim()
  const systemPrompt = str(s.systemPrompt)
  if (!id || !name || !systemPrompt.trim()) return null
  return {
    id,
    name,
    description: str(s.description),
    icon: str(s.icon),
    category: str(s.category),
    builtin: false,
    systemPrompt,
    allowedTools: strList(s.allowedTools),
    blockedTools: strList(s.blockedTools),
    outputFormat: str(s.outputFormat),
    inputFields: Array.isArray(s.inputFields) ? s.inputFields.map(toField).filter((f): f is SkillInputField => f !== null) : [],
    quickPrompts: strList(s.quickPrompts),
  }
}

export interface SkillStore {
  read(key: string): Promise<string | null>
  write(key: string, value: string): Promise<void>
}

// The page's storage is loaded on first use, so the registry imports anywhere.
const pageStore: SkillStore = {
  read: async (k) => (await import('../../shell/storage')).storage.get(k),
  write: async (k, v) => (await import('../../shell/storage')).storage.set(k, v),
}

export class SkillRegistry {
  private readonly skills = new Map<string, SkillDefinition>(BUILTIN_SKILLS.map((s) => [s.id, s]))
  private loading: Promise<void> | null = null
  // Stored text that could not be read; kept aside before the list is next written.
  private unreadable: string | null = null

  constructor(private readonly store: SkillStore = pageStore, private readonly now: () => Date = () => new Date()) {}

  private ensureLoaded(): Promise<void> {
    this.loading ??= this.loadCustomSkills()
    return this.loading
  }

  async loadCustomSkills(): Promise<void> {
    let text: string | null = null
    try {
      text = await this.store.read(CUSTOM_SKILLS_KEY)
      if (text === null || text === '') return
      const list: unknown = JSON.parse(text)
      if (!Array.isArray(list)) throw new Error('stored skills are not a list')
      for (const raw of list) {
        const skill = toCustomSkill(raw)
        // A built-in is never replaced, whatever was stored under its id.
        if (skill && !isBuiltinSkillId(skill.id)) this.skills.set(skill.id, skill)
      }
    } catch (error) {
      this.unreadable = text
      console.error('[Skill] 加载自定义 Skill 失败:', error)
    }
  }

  async persistCustomSkills(): Promise<void> {
    if (this.unreadable) {
      await this.store.write(`${CUSTOM_SKILLS_KEY}.unreadable.${this.now().getTime()}`, this.unreadable)
      this.unreadable = null
    }
    await this.store.write(CUSTOM_SKILLS_KEY, JSON.stringify(this.customSkills()))
  }

  private customSkills(): SkillDefinition[] {
    return [...this.skills.values()].filter((s) => !s.builtin)
  }

  async get(id: string): Promise<SkillDefinition | undefined> {
    await this.ensureLoaded()
    return this.skills.get(id)
  }

  async list(category?: string): Promise<SkillDefinition[]> {
    await this.ensureLoaded()
    const all = [...this.skills.values()]
    return category ? all.filter((s) => s.category === category) : all
  }

  /** Adds or replaces a custom skill and stores the list; a built-in's id is refused. */
  async register(skill: SkillDefinition): Promise<SkillDefinition> {
    await this.ensureLoaded()
    const custom = toCustomSkill(skill)
    if (!custom) throw new Error('Skill 需要 ID、名称和行为要求')
    if (isBuiltinSkillId(custom.id)) throw new Error(BUILTIN_SKILL_OVERWRITE)
    this.skills.set(custom.id, custom)
    await this.persistCustomSkills()
    return custom
  }

  async remove(id: string): Promise<boolean> {
    await this.ensureLoaded()
    const skill = this.skills.get(id)
    if (!skill || skill.builtin) return false
    this.skills.delete(id)
    await this.persistCustomSkills()
    return true
  }

  async exportCustomSkills(): Promise<SkillExport> {
    await this.ensureLoaded()
    return { version: 1, exportedAt: this.now().toISOString(), skills: this.customSkills() }
  }

  /**
   * Imports a list of skills, or an object with `skills`. Entries without an id, name or
   * behaviour prompt, with a built-in's id, or repeating an id earlier in the same file are
   * skipped; the rest replace custom skills of the same id. Answers the imported skills.
   */
  async importCustomSkills(input: unknown): Promise<SkillDefinition[]> {
    const list = Array.isArray(input)
      ? input
      : input && typeof input === 'object' && Array.isArray((input as { skills?: unknown }).skills)
        ? ((input as { skills: unknown[] }).skills)
        : null
    if (!list) throw new Error(SKILL_IMPORT_MALFORMED)
    await this.ensureLoaded()
    const seen = new Set<string>()
    const imported: SkillDefinition[] = []
    for (const raw of list) {
      const skill = toCustomSkill(raw)
      if (!skill || isBuiltinSkillId(skill.id) || seen.has(skill.id)) continue
      seen.add(skill.id)
      imported.push(skill)
    }
    if (imported.length === 0) return []
    for (const skill of imported) this.skills.set(skill.id, skill)
    await this.persistCustomSkills()
    return imported
  }

  /** Imports the text of a skill file (as written by the export). */
  async importSkillFile(text: string): Promise<SkillDefinition[]> {
    if (new TextEncoder().encode(text).length > MAX_SKILL_IMPORT_BYTES) throw new Error(SKILL_IMPORT_TOO_LARGE)
    let parsed: unknown
    try {
      parsed = JSON.parse(text)
    } catch {
      throw new Error(SKILL_IMPORT_MALFORMED)
    }
    return this.importCustomSkills(parsed)
  }
}

export const skillRegistry = new SkillRegistry()

function parameterText(value: unknown): string {
  if (typeof value === 'string') return value
  if (typeof value === 'number' || typeof value === 'boolean') return String(value)
  return JSON.stringify(value) ?? ''
}

/** The skill's block of the system prompt, with the parameters the user filled in. */
export function buildSkillContextText(skill: SkillDefinition, params?: Record<string, unknown>): string {
  const lines = [
    '【当前启用 Skill】',
    `- 名称：${skill.name}`,
    `- 描述：${skill.description}`,
    `- 输出格式：${skill.outputFormat}`,
    '',
    '【Skill 行为要求】',
    skill.systemPrompt,
  ]
  const filled = Object.entries(params ?? {}).filter(([, v]) => v !== undefined && v !== null && parameterText(v).trim() !== '')
  if (filled.length > 0) lines.push('', '【用户填写的 Skill 参数】', ...filled.map(([k, v]) => `- ${k}: ${parameterText(v)}`))
  return lines.join('\n')
}

// Reading the document and opening a result stay possible under every skill.
const ALWAYS_ALLOWED: ReadonlySet<string> = new Set(['read_current_document', 'open_in_editor'])

export function skillAllowsTool(name: string, skill: SkillDefinition | null | undefined): boolean {
  if (!skill) return true
  const allow = skill.allowedTools
  if (allow.length > 0) {
    const admitted =
      allow.includes(name) || ALWAYS_ALLOWED.has(name) || allow.some((e) => e.endsWith('*') && name.startsWith(e.slice(0, -1)))
    if (!admitted) return false
  }
  return !skill.blockedTools.includes(name)
}

export function applySkillToolPolicy(names: readonly string[], skill: SkillDefinition | null | undefined): string[] {
  return skill ? names.filter((n) => skillAllowsTool(n, skill)) : [...names]
}
