import { afterEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { resolveToolConfirmationLevel } from '../confirmation'
import { compileToolSchema } from '../toolSchema'
import type { ToolDefinition } from '../toolTypes'
import { extractKeywords, localTitleCandidates, normaliseTitle, parseAiTitles, titleSources, wechatTools } from './wechatTools'

const byName = Object.fromEntries(wechatTools.map((t) => [t.name, t])) as Record<string, ToolDefinition>
const ctx = { source: 'ai-creation-agent' as const, model: 'deepseek-v4-flash' }
const run = (name: string, args: Record<string, unknown> = {}) => byName[name].execute(args, ctx)

setActivePinia(createPinia())
const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
const modelTitles = titleSources.generate
afterEach(() => {
  titleSources.generate = modelTitles
  warn.mockClear()
})

const ARTICLE = '# 人工智能写作\n\n人工智能写作正在改变内容生产。人工智能写作需要方法，`代码` 不算。\n\n```js\nconst 写作工具 = 1\n```\n\n写作效率和写作质量都重要，写作效率更关键。Markdown 文章 2024'

describe('keywords and titles', () => {
  it('keywords skip code, stop words and numbers, most frequent first, shorter first on ties', () => {
    expect(extractKeywords('## 标题\n```\n秘密代码\n```\n> 引用文字 [链接文字](https://example.com/path) `行内`', '', 6)).toEqual(['标题', '行内', '引用文字', '链接文字'])
    const words = extractKeywords('alpha beta alpha 数据 数据 数据 2024 Markdown 可以', '', 6)
    expect(words).toEqual(['数据', 'alpha', 'beta'])
  })

  it.each([
    ['1. 「标题一号」', '标题一号'],
    ['- “别再这样写”：', '别再这样写'],
    ['人工智能 写作  新方法 （推荐指数：★★★）', '人工智能 写作 新方法'],
    ['2、【为什么现在就要开始】', '为什么现在就要开始'],
  ])('normalises %j to %j', (raw, title) => expect(normaliseTitle(raw)).toBe(title))

  it('parses the recommended section with scores from the nearest score line above', () => {
    const answer = [
      '# 为您生成的微信公众号爆款标题',
      '## 推荐标题',
      '1. ⭐️⭐️ (9.2分)',
      '### 人工智能写作的底层逻辑',
      '2. (8.5分)',
      '### 写作效率翻倍的三个方法',
      '3. ⭐️ (9.2分)',
      '### 你还在手写周报吗？',
      '- 评分很高的标题',
      '### 人工智能写作的底层逻辑',
      '## 标题技巧与点击率分析',
      '1. **人工智能写作的底层逻辑**：用专业感建立信任',
      '### 不在推荐区的标题',
    ].join('\n')
    const list = parseAiTitles(answer, ARTICLE)
    expect(list.map((c) => [c.title, c.score, c.stars ?? 0])).toEqual([
      ['人工智能写作的底层逻辑', 9.2, 2],
      ['你还在手写周报吗？', 9.2, 1],
      ['写作效率翻倍的三个方法', 8.5, 0],
    ])
    expect(list[0]).toMatchObject({ style: 'AI 推荐', reason: '用专业感建立信任', length: 11 })
  })

  it('without a recommended section every line counts, numbered analysis lines included', () => {
    const list = parseAiTitles('1. 写作工具的选择方法\n2. 开始前先想清楚\n3. 9分', ARTICLE)
    expect(list.map((c) => c.title)).toEqual(['写作工具的选择方法', '开始前先想清楚'])
  })

  it('local fallback: tone order, length cut and audience note', () => {
    const list = localTitleCandidates('', { topic: '人工智能写作', tone: 'professional', maxLength: 12, count: 12, audience: '编辑' })
    expect(list.slice(0, 4).map((c) => c.style)).toEqual(['专业解释', '过程复盘', '直接实用', '价值判断'])
    expect(list.find((c) => c.style === '价值判断')!.title).toBe('为什么说人工智能写作值')
    expect(list.every((c) => c.length <= 12)).toBe(true)
    expect(list.find((c) => c.style === '深度分析')!.reason).toBe('用转折制造信息差，适合观点型公众号文章，更贴近编辑的阅读动机。')
    expect(localTitleCandidates('', { count: 1 })).toHaveLength(3)
  })
})

describe('generate_title_candidates', () => {
  it('uses the model answer and picks the best as default', async () => {
    const asked: string[] = []
    titleSources.generate = async (article, c) => (asked.push(`${c.model}:${article.length}`), '## 推荐标题\n1. (9.5分)\n### 第一好的标题\n2. (7分)\n### 第二好的标题')
    const r = await run('generate_title_candidates', { content: ARTICLE })
    expect(asked).toEqual([`deepseek-v4-flash:${ARTICLE.length}`])
    expect(r).toMatchObject({ ok: true, data: { source: 'editor_ai_title_prompt', defaultTitle: '第一好的标题', sourceChars: ARTICLE.length } })
    expect(r.displayText).toBe('已生成 2 个公众号标题候选：\n1. 第一好的标题（9.5分） 默认\n2. 第二好的标题（7分）')
  })

  it('falls back to the templates when the model fails or gives nothing; standalone asks pick no default', async () => {
    expect(modelTitles).toBeTypeOf('function')
    titleSources.generate = async () => {
      throw new Error('模型不可用')
    }
    const failed = await run('generate_title_candidates', { content: ARTICLE, purpose: 'standalone_recommendation' })
    expect(failed).toMatchObject({ ok: true, data: { source: 'local_fallback', defaultTitle: null } })
    expect((failed.data as any).raw).toBeUndefined()
    expect(warn).toHaveBeenCalledWith('[agent] AI title generation failed, fallback to local title templates:', expect.any(Error))
    titleSources.generate = async () => '没有任何标题'
    const empty = await run('generate_title_candidates', { content: ARTICLE, purpose: 'standalone_recommendation', selectDefault: true })
    expect((empty.data as any).defaultTitle).toBe((empty.data as any).candidates[0].title)
    expect(await run('generate_title_candidates', { content: '  ' })).toEqual({ ok: false, error: '当前没有可生成标题的文章内容' })
  })
})

describe('generate_cover_recommendation', () => {
  it.each([
    [8, 4],
    [2, 2],
  ])('count %i answers %i concepts', async (count, n) => {
    const r = await run('generate_cover_recommendation', { content: ARTICLE, count, style: 'business', audience: '运营' })
    const list = (r.data as any).recommendations
    expect(list).toHaveLength(n)
    expect(r.displayText).toBe(`已生成 ${n} 个公众号封面方案。`)
    expect(list[0]).toMatchObject({ concept: '人工智能写作主题概念封面', palette: ['#F4F7FB', '#19324D', '#D7A84F'], aspectRatio: '2.35:1', altText: '人工智能写作主题公众号封面图' })
    expect(list[0].prompt).toContain('目标读者：运营。')
  })

  it('needs something to work from', async () => {
    expect(await run('generate_cover_recommendation', { content: ' ' })).toEqual({ ok: false, error: '请提供文章内容、标题或主题后再生成封面方案' })
    const r = await run('generate_cover_recommendation', { content: ' ', topic: '远程办公', count: 3 })
    expect((r.data as any).recommendations.map((c: any) => c.concept)).toEqual(['远程办公主题概念封面', '远程办公信息图式封面', '远程办公场景化封面'])
  })
})

describe('declarations', () => {
  it.each([
    ['generate_title_candidates', 'notify'], ['generate_cover_recommendation', 'notify'],
  ])('%s is %s', (name, level) => expect(resolveToolConfirmationLevel(byName[name])).toBe(level))

  it.each([
    ['generate_title_candidates', { count: 20 }],
    ['generate_cover_recommendation', { style: 'neon' }],
  ])('the schema of %s rejects %j', (name, args) => expect(compileToolSchema(byName[name].inputSchema).validate(args).ok).toBe(false))
})
