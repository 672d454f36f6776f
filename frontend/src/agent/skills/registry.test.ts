import { describe, expect, it, vi } from 'vitest'
import {
  applySkillToolPolicy, BUILTIN_SKILL_OVERWRITE, buildSkillContextText, CUSTOM_SKILLS_KEY, MAX_SKILL_IMPORT_BYTES, SKILL_IMPORT_MALFORMED,
  SKILL_IMPORT_TOO_LARGE, SkillRegistry, type SkillDefinition, type SkillStore,
} from './registry'

class MemoryStore implements SkillStore {
  readonly values = new Map<string, string>()
  writes = 0
  async read(key: string) {
    return this.values.get(key) ?? null
  }
  async write(key: string, value: string) {
    this.writes++
    this.values.set(key, value)
  }
}

const NOW = new Date('2026-12-17T09:30:00.000Z')

function registry(stored?: unknown) {
  const store = new MemoryStore()
  if (stored !== undefined) store.values.set(CUSTOM_SKILLS_KEY, typeof stored === 'string' ? stored : JSON.stringify(stored))
  const reg = new SkillRegistry(store, () => NOW)
  const saved = () => JSON.parse(store.values.get(CUSTOM_SKILLS_KEY) ?? 'null')
  return { reg, store, saved }
}

const custom = (id: string, over: Record<string, unknown> = {}) => ({ id, name: `技能 ${id}`, systemPrompt: `你负责 ${id}。`, ...over })

describe('built-in skills', () => {
  it('are the four, present from the start, and never stored', async () => {
    const { reg, store } = registry()
    expect((await reg.list()).map((s) => [s.id, s.name, s.category, s.icon])).toEqual([
      ['wechat-article', '微信公众号文章', 'writing', 'RiWechatLine'],
      ['translate', '翻译', 'translation', 'RiTranslate2'],
      ['seo-optimize', 'SEO 优化', 'editing', 'RiSearchLine'],
      ['data-report', '数据分析报告', 'data', 'RiBarChartLine'],
    ])
    expect((await reg.list('data')).map((s) => s.id)).toEqual(['data-report'])
    expect(await reg.get('nope')).toBeUndefined()
    expect(store.writes).toBe(0)
    const translate = (await reg.get('translate'))!
    expect(translate.inputFields).toEqual([
      { key: 'targetLang', label: '目标语言', type: 'select', required: true, default: 'en',
        options: [{ label: '英语', value: 'en' }, { label: '中文', value: 'zh' }, { label: '日语', value: 'ja' }, { label: '韩语', value: 'ko' }] },
    ])
  })

  it('cannot be removed or overwritten', async () => {
    const { reg, store } = registry()
    expect(await reg.remove('translate')).toBe(false)
    expect(await reg.get('translate')).toMatchObject({ builtin: true })
    await expect(reg.register(custom('translate') as SkillDefinition)).rejects.toThrow(BUILTIN_SKILL_OVERWRITE)
    expect(await reg.importCustomSkills([custom('translate'), custom('mine')])).toMatchObject([{ id: 'mine' }])
    expect((await reg.get('translate'))!.builtin).toBe(true)
    expect(await reg.remove('absent')).toBe(false)
    expect(store.writes).toBe(1)
  })
})

describe('custom skills', () => {
  it('register and remove persist at once', async () => {
    const { reg, saved } = registry()
    await reg.register({ ...custom('a'), builtin: true } as SkillDefinition)
    expect(saved()).toMatchObject([{ id: 'a', builtin: false }])
    expect(await reg.remove('a')).toBe(true)
    expect(saved()).toEqual([])
    expect(await reg.get('a')).toBeUndefined()
  })

  it('are read once from storage, skipping entries without id, name or behaviour prompt and built-in ids', async () => {
    const { reg, store } = registry([custom('a'), { id: 'b', name: 'B' }, { name: 'C', systemPrompt: 'x' }, custom('wechat-article'), 5])
    expect((await reg.list()).map((s) => s.id)).toEqual(['wechat-article', 'translate', 'seo-optimize', 'data-report', 'a'])
    expect((await reg.get('wechat-article'))!.builtin).toBe(true)
    store.values.set(CUSTOM_SKILLS_KEY, JSON.stringify([custom('later')]))
    expect(await reg.get('later')).toBeUndefined()
  })

  it('unreadable storage loads none, is logged, and is kept aside before the list is written again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { reg, store, saved } = registry('[{"id": "a", broken')
    expect(await reg.list()).toHaveLength(4)
    expect(error).toHaveBeenCalledWith('[Skill] 加载自定义 Skill 失败:', expect.any(SyntaxError))
    await reg.register(custom('new') as SkillDefinition)
    expect(store.values.get(`${CUSTOM_SKILLS_KEY}.unreadable.${NOW.getTime()}`)).toBe('[{"id": "a", broken')
    expect(saved()).toMatchObject([{ id: 'new' }])
    error.mockRestore()
  })
})

describe('export and import', () => {
  it('round-trips the custom skills through a file', async () => {
    const a = registry()
    await a.reg.register(custom('a', {
      description: 'd', icon: 'RiPencilLine', category: 'custom', allowedTools: ['mcp__github__*'], blockedTools: ['run_shell_command'],
      outputFormat: 'markdown', inputFields: [{ key: 'topic', label: '主题', type: 'text', required: true }], quickPrompts: ['写 {topic}'],
    }) as SkillDefinition)
    await a.reg.register(custom('b') as SkillDefinition)
    const file = await a.reg.exportCustomSkills()
    expect(file).toMatchObject({ version: 1, exportedAt: '2026-12-17T09:30:00.000Z' })
    expect(file.skills.map((s) => s.id)).toEqual(['a', 'b'])

    const b = registry([custom('b', { name: '旧的 b' })])
    const imported = await b.reg.importSkillFile(JSON.stringify(file))
    expect(imported).toEqual(file.skills)
    expect(await b.reg.get('b')).toEqual(file.skills[1])
    // the replaced b keeps its place before a
    expect((await b.reg.exportCustomSkills()).skills).toEqual([file.skills[1], file.skills[0]])
    expect(b.saved()).toEqual([file.skills[1], file.skills[0]])
  })

  it.each<[string, string, string]>([
    ['not JSON', '{skills: [', SKILL_IMPORT_MALFORMED],
    ['an object without skills', '{"version": 1}', SKILL_IMPORT_MALFORMED],
    ['a bare string', '"skills"', SKILL_IMPORT_MALFORMED],
    ['more than the size limit', JSON.stringify([custom('big', { systemPrompt: '长'.repeat(MAX_SKILL_IMPORT_BYTES / 3 + 1) })]), SKILL_IMPORT_TOO_LARGE],
  ])('refuses %s and changes nothing', async (_, text, message) => {
    const { reg, store } = registry([custom('kept')])
    await expect(reg.importSkillFile(text)).rejects.toThrow(message)
    expect(store.writes).toBe(0)
    expect(await reg.get('kept')).toBeDefined()
  })

  it('imports only the usable entries: complete, not built-in, first of a repeated id, fields rebuilt', async () => {
    const { reg, store, saved } = registry()
    const imported = await reg.importCustomSkills({
      skills: [
        custom('a', { allowedTools: ['search_web', 7, ' ', null], inputFields: [{ key: 'k', label: 'L', type: 'weird', options: [{ label: 'x', value: 1 }, { label: '', value: 'y' }] }, { key: 'no-label' }], builtin: true, extra: 'dropped' }),
        { id: 'no-prompt', name: 'N' },
        custom('a', { name: '第二个 a' }),
        custom('seo-optimize'),
        custom('c'),
      ],
    })
    expect(imported.map((s) => [s.id, s.name])).toEqual([['a', '技能 a'], ['c', '技能 c']])
    expect(imported[0]).toMatchObject({ builtin: false, allowedTools: ['search_web'], inputFields: [{ key: 'k', label: 'L', type: 'text', required: false, options: [{ label: 'x', value: '1' }] }] })
    expect(Object.keys(imported[0]!)).not.toContain('extra')
    expect(saved().map((s: SkillDefinition) => s.id)).toEqual(['a', 'c'])
    expect(await reg.importCustomSkills([{ id: 'x' }])).toEqual([])
    expect(store.writes).toBe(1)
  })
})

describe('what a skill contributes to a run', () => {
  it('its prompt block, with the filled-in parameters only', async () => {
    const { reg } = registry()
    const skill = (await reg.get('translate'))!
    expect(buildSkillContextText(skill, { targetLang: 'ja', note: '', empty: null })).toBe(
      [
        '【当前启用 Skill】', '- 名称：翻译', '- 描述：保持语气和结构的高质量翻译', '- 输出格式：markdown', '',
        '【Skill 行为要求】',
        '你是一位专业翻译。请准确传达原意，保持原文语气、结构和信息密度。涉及专业术语时优先使用目标语言中的标准译法。若原文存在歧义，请在译文后简短标注。',
        '', '【用户填写的 Skill 参数】', '- targetLang: ja',
      ].join('\n'),
    )
    const article = (await reg.get('wechat-article'))!
    expect(buildSkillContextText(article)).toBe(
      '【当前启用 Skill】\n- 名称：微信公众号文章\n- 描述：从选题到成稿的公众号文章创作\n- 输出格式：markdown\n\n【Skill 行为要求】\n' +
        '你是一位资深微信公众号写手。请帮助用户创作高质量公众号文章。\n要求：\n1. 标题有吸引力，但避免夸张和标题党。\n2. 开头三行要尽快进入问题、场景或冲突。\n' +
        '3. 段落短小，每段尽量不超过四行。\n4. 每 300 到 500 字设置一个清晰小标题。\n5. 结尾要有收束、余味或行动建议。\n6. 默认输出 Markdown 正文。',
    )
  })

  const names = ['search_web', 'read_current_document', 'open_in_editor', 'get_current_selection', 'write_workspace_file', 'run_python_code',
    'mcp__github__list_issues', 'mcp__github__create_issue', 'mcp__gitlab__x', 'fetch_webpage']

  it.each<[string, Partial<SkillDefinition> | null, string[]]>([
    ['no skill passes all', null, names],
    ['translate narrows, still reads and opens the document', { allowedTools: ['search_web', 'read_current_document', 'get_current_selection'], blockedTools: ['write_workspace_file', 'run_shell_command', 'run_python_code'] },
      ['search_web', 'read_current_document', 'open_in_editor', 'get_current_selection']],
    ['a server prefix admits its tools', { allowedTools: ['mcp__github__*'] }, ['read_current_document', 'open_in_editor', 'mcp__github__list_issues', 'mcp__github__create_issue']],
    ['an empty allow-list only blocks', { allowedTools: [], blockedTools: ['run_python_code', 'mcp__github__create_issue'] },
      names.filter((n) => n !== 'run_python_code' && n !== 'mcp__github__create_issue')],
    ['the block-list wins over the always-allowed', { allowedTools: ['search_web'], blockedTools: ['open_in_editor'] }, ['search_web', 'read_current_document']],
  ])('tool policy: %s', (_, policy, expected) => {
    const skill = policy ? ({ ...custom('p'), allowedTools: [], blockedTools: [], ...policy } as SkillDefinition) : null
    expect(applySkillToolPolicy(names, skill)).toEqual(expected)
  })
})
