// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { ToolExecutionContext } from '../toolTypes'
import { saveArtifactTool, sourcesSection } from './artifactTool'

const plain: ToolExecutionContext = { source: 'ai-creation-agent', model: 'm' }
const grounded = (urls: unknown[]): ToolExecutionContext => ({
  ...plain,
  metadata: { groundingRequired: true, groundingEvidenceUrls: urls as string[] },
})

describe('save_artifact', () => {
  it('answers the names and the content, trimmed; a blank title becomes "artifact"', async () => {
    const r = await saveArtifactTool.execute({ title: ' 周报: 第1周 ', content: '\n# 周报\n正文\n' }, plain)
    expect(r).toEqual({
      ok: true,
      data: { title: '周报: 第1周', fileName: '周报_第1周.md', diskName: expect.stringMatching(/^周报_第1周-[0-9a-z]{8}\.md$/), content: '# 周报\n正文' },
      displayText: '已保存交付物：周报_第1周.md',
    })
    expect((await saveArtifactTool.execute({ title: '  ', content: 'x' }, plain)).data).toMatchObject({ title: 'artifact', fileName: 'artifact.md' })
    expect(await saveArtifactTool.execute({ title: 't', content: ' \n ' }, plain)).toEqual({ ok: false, error: '交付物内容不能为空' })
  })

  it.each<[string, string, string | null]>([
    ['level 3 closed by level 2', '# A\n### 资料来源\n- x\n#### 细节\n- y\n## 后记\nz', '- x\n#### 细节\n- y'],
    ['blanks around the text, to the end', 'a\n  ##   参考资料  \nu1\nu2', 'u1\nu2'],
    ['the first of several', '## 参考来源\none\n# 资料来源\ntwo', 'one'],
    ['no such heading', '## 来源\nx\n资料来源', null],
    ['not a heading without a blank', '##资料来源\nx', null],
  ])('sources section: %s', (_, text, section) => expect(sourcesSection(text)).toBe(section))

  const a = 'https://www.a.example/news/1'
  const b = 'https://b.example/post'
  const a2 = 'https://a.example/other'
  it.each<[string, string, unknown[], string | null]>([
    ['two sites cited', `正文\n## 资料来源\n- ${a}\n- ${b}\n`, [a, b, 'https://c.example'], null],
    ['no sources section', `正文 ${a} ${b}`, [a, b], '高时效文章必须包含独立的“资料来源”小节，并列出本轮检索得到的 URL。禁止在来源结构缺失时保存文章。'],
    ['two URLs of one site (www. removed)', `## 资料来源\n${a}\n${a2}`, [a, a2], '高时效文章必须在“资料来源”中引用至少 2 个本轮检索 URL，且来自 2 个独立站点；当前引用 2 个 URL、1 个独立站点。禁止在缺少交叉证据时保存文章。'],
    ['a URL cited outside the section does not count', `${b}\n## 资料来源\n${a}\n## 下一节\n${b}`, [a, b], '高时效文章必须在“资料来源”中引用至少 2 个本轮检索 URL，且来自 2 个独立站点；当前引用 1 个 URL、1 个独立站点。禁止在缺少交叉证据时保存文章。'],
    ['entries that are not strings are skipped', `## 资料来源\n${a}\n42`, [a, 42], '高时效文章必须在“资料来源”中引用至少 2 个本轮检索 URL，且来自 2 个独立站点；当前引用 1 个 URL、1 个独立站点。禁止在缺少交叉证据时保存文章。'],
  ])('a grounded run: %s', async (_, content, urls, error) => {
    const r = await saveArtifactTool.execute({ title: 't', content }, grounded(urls))
    expect(r.ok ? null : r.error).toBe(error)
  })

  it('outside a grounded run sources are never checked', async () => {
    expect((await saveArtifactTool.execute({ title: 't', content: 'no sources' }, plain)).ok).toBe(true)
  })
})
