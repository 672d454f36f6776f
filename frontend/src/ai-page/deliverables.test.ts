import { describe, expect, it } from 'vitest'
import type { AgentMessage, AgentSession } from '../agent/tools/sessions'
import {
  MAX_REGISTRY_RECORDS, artifactNames, generatedImages, isImageOnlyRequest, repairSessions, showsGeneratedImages, artifactType, buildArtifact, deriveTitle, formatSize, linkRequest, normalizeArtifactContent,
  readRegistry, rebuildRegistry, revisingName, toRegistryRecord, versionLabel, withRecords, type ArtifactRecord,
} from './deliverables'

const msg = (id: string, extra: Partial<AgentMessage> = {}): AgentMessage => ({ id, role: 'assistant', content: '', status: 'ready', createdAt: 1, ...extra })
const session = (id: string, messages: AgentMessage[] = [], title = '会话'): AgentSession => ({ id, title, status: 'idle', createdAt: 1, updatedAt: 1, model: 'm', messages })

describe('deliverable naming', () => {
  it.each([
    ['# 春天的风筝\n正文', '', '春天的风筝'],
    ['\n\n第一行\n第二行', '', '第一行'],
    ['', '用户的请求', '用户的请求'],
    ['', '', 'AI 创作内容'],
    ['# a/b:c*d?', '', 'a_b_c_d_'],
    [`# ${'长'.repeat(45)}`, '', `${'长'.repeat(40)}…`],
  ])('title of %j', (content, user, title) => expect(deriveTitle(content, user)).toBe(title))

  it.each([
    ['春天 的:风筝?', { fileName: '春天_的_风筝.md', diskName: '春天_的_风筝-' }],
    ['///', { fileName: 'artifact.md', diskName: 'artifact-' }],
  ])('names of %j', (title, expected) => {
    const names = artifactNames(title, 1_700_000_000_000, () => 'zz')
    expect(names.fileName).toBe(expected.fileName)
    expect(names.diskName).toBe(`${expected.diskName}${(1_700_000_000_000).toString(36).slice(-6)}zz.md`)
  })

  it.each([
    ['标题\n\n正文', '标题', '# 标题\n\n正文'],
    ['# 一\n\n# 二\n正文', '一', '# 一\n\n## 二\n正文'],
    ['## 小标题\n正文', '大标题', '# 大标题\n正文'],
    ['正文而已', '题', '# 题\n\n正文而已'],
    ['```markdown\n# 包裹\n内容\n```', '包裹', '# 包裹\n内容'],
    ['\uFEFF   \n', '空', '# 空\n'],
  ])('content %j', (raw, title, expected) => expect(normalizeArtifactContent(raw, title)).toBe(expected))

  it.each([
    ['文章大纲', '# x', 'outline'],
    ['Plan', '## Outline of it', 'outline'],
    ['随笔', '# 随笔\n正文', 'article'],
  ])('type of %j', (title, content, type) => expect(artifactType(title, content)).toBe(type))

  it.each([
    [0, '0 B'], [-1, '0 B'], [1023, '1023 B'], [1024, '1 KB'], [1536, '1.5 KB'], [1024 * 1024 * 3, '3 MB'],
  ])('size %i is %s', (n, label) => expect(formatSize(n)).toBe(label))

  it('labels versions and the revising title', () => {
    expect([versionLabel(2), versionLabel(-1), versionLabel('x'), versionLabel(1.7)]).toEqual(['V2', 'V0', 'V0', 'V1'])
    expect(revisingName('文章-V1.md', 1)).toBe('文章-V2.md')
    expect(revisingName('文章.md', 0)).toBe('文章.md')
  })
})

describe('versions and links', () => {
  const first = (s: AgentSession, m: AgentMessage, content = '# 春天的风筝\n\n长长的正文', userText = '写一篇关于春天风筝的文章') =>
    buildArtifact({ result: { fileName: '春天的风筝.md', diskName: '春天的风筝-abc.md', version: 0, content }, session: s, message: m, userText, now: 100 })

  it('a reply whose first line is the title gets one level-1 heading', () => {
    const s = session('s1')
    const a = first(s, msg('m1'), '春天的风筝\n\n正文', '')
    expect(a.content).toBe('# 春天的风筝\n\n正文')
    expect(a.summary).toBe('已生成 Markdown 交付物：春天的风筝.md。')
    expect([a.version, a.parentId, a.status, a.type]).toEqual([0, null, 'draft', 'article'])
  })

  it('a revision request links the session deliverable and makes the next version with the same base title', () => {
    const m1 = msg('m1')
    const s = session('s1', [m1])
    const v0 = first(s, m1)
    m1.artifact = v0
    const linked = linkRequest('把上一版改短一点', s, [s])
    expect(linked?.isRevision).toBe(true)
    expect(linked?.artifact.id).toBe(v0.id)
    const v1 = buildArtifact({ result: { fileName: 'x.md', diskName: 'x.md', version: 1, content: '短一点的正文' }, session: s, message: msg('m2'), userText: '把上一版改短一点', revisionOf: v0, now: 200 })
    expect([v1.version, v1.parentId, v1.baseTitle, v1.title]).toEqual([1, v0.id, '春天的风筝', '春天的风筝'])
    expect(v1.summary).toBe(`已基于上一版生成新的 Markdown 交付物版本：${v1.fileName}。`)
    expect(v1.content).toBe('# 春天的风筝\n\n短一点的正文')
  })

  it('a reference in a new session links the newest deliverable of another session, not as a revision', () => {
    const older = msg('m1')
    const newer = msg('m2')
    const s1 = session('s1', [older])
    const s2 = session('s2', [newer])
    older.artifact = { ...first(s1, older), updatedAt: 100 }
    newer.artifact = { ...first(s2, newer), updatedAt: 300, title: '秋天' }
    const fresh = session('s3')
    const linked = linkRequest('把这篇发布到公众号', fresh, [s1, s2, fresh])
    expect(linked?.isRevision).toBe(false)
    expect(linked?.artifact.sessionId).toBe('s2')
    expect(linkRequest('你好', fresh, [s1, s2, fresh])).toBeNull()
  })

  it('without recency words the best-matching title wins', () => {
    const m1 = msg('m1')
    const m2 = msg('m2')
    const s1 = session('s1', [m1], 'kite')
    const s2 = session('s2', [m2], 'swallow')
    m1.artifact = { ...first(s1, m1), title: 'kite story', baseTitle: 'kite story', updatedAt: 100, metadata: { ...first(s1, m1).metadata, prompt: '', sessionTitle: 'kite' } }
    m2.artifact = { ...first(s2, m2), title: 'swallow', baseTitle: 'swallow', fileName: 'swallow.md', updatedAt: 300, metadata: { ...first(s2, m2).metadata, prompt: '', sessionTitle: 'swallow' } }
    expect(linkRequest('导出 kite story', session('s3'), [s1, s2])?.artifact.sessionId).toBe('s1')
  })
})

describe('registry', () => {
  const rec = (i: number): ReturnType<typeof toRegistryRecord> =>
    toRegistryRecord({ id: `a${i}`, sessionId: `s${i % 3}`, updatedAt: i, content: 'x', summary: 'y' } as unknown as ArtifactRecord, 't')

  it('keeps the 800 most recently updated records and rebuilds the session lists', () => {
    const reg = withRecords(readRegistry({ getItem: () => null }), Array.from({ length: MAX_REGISTRY_RECORDS + 1 }, (_, i) => rec(i)))
    expect(Object.keys(reg.records)).toHaveLength(MAX_REGISTRY_RECORDS)
    expect(reg.records.a0).toBeUndefined()
    expect(reg.records.a800).toBeDefined()
    expect(Object.values(reg.bySession).flat()).toHaveLength(MAX_REGISTRY_RECORDS)
    expect('content' in reg.records.a1!).toBe(false)
  })

  it.each(['not json', '{"version":2,"records":{}}', '{"version":1}', 'null'])('treats %j as empty', (text) =>
    expect(readRegistry({ getItem: () => text }).records).toEqual({}),
  )

  it('a rebuild keeps pending deliveries and every session deliverable', () => {
    const m = msg('m1')
    const s = session('s1', [m])
    m.artifact = buildArtifact({ result: { fileName: 'a.md', diskName: 'a-1.md', version: 0, content: '# a' }, session: s, message: m, userText: '' })
    const stale = withRecords(readRegistry({ getItem: () => null }), [{ ...rec(1), status: 'pending_delivery' }, { ...rec(2), status: 'draft' }])
    const rebuilt = rebuildRegistry(stale, [s])
    expect(Object.keys(rebuilt.records).sort()).toEqual(['a1', (m.artifact as ArtifactRecord).id].sort())
  })
})

describe('stored sessions and generated images', () => {
  it('repairs stored deliverables and gives a document reply without one a legacy deliverable', () => {
    const s = session('s1', [
      msg('m1', { content: '<mood>开心</mood>\n已保存。', artifact: { id: 'a1', title: '春天', fileName: 'Caldora创作产出-V0.md', version: 0, content: '<mood>x</mood># 春天\n正文', metadata: {} } as never }),
      msg('m2', { content: '# 夏天\n\n正文', documentOutput: true, prompt: '写夏天', savedPath: '/p/夏天.md', createdAt: 5 }),
    ])
    const [fixed] = repairSessions([s])
    const [m1, m2] = fixed!.messages
    expect([m1!.content, m1!.mood]).toEqual(['已保存。', '开心'])
    expect(m1!.artifact).toMatchObject({ content: '# 春天\n正文', fileName: '春天.md', sessionId: 's1', messageId: 'm1', parentId: null, toolOrigin: 'session_artifact', status: 'draft', type: 'article' })
    expect(m2!.artifact).toMatchObject({ title: '夏天', version: 1, savedPath: '/p/夏天.md', toolOrigin: 'legacy_session', createdAt: 5, content: '# 夏天\n\n正文' })
  })

  it('collects generated image addresses once, and shows them only under a reply without its own image', () => {
    const m = msg('m', {
      content: '图已生成',
      toolInvocations: [
        { id: '1', name: 'generate_ai_image', title: '', state: 'output-available', output: { data: { imageUrl: 'https://img/a.png' } } },
        { id: '2', name: 'generate_cover_image', title: '', state: 'output-available', output: { data: { imageUrl: 'https://img/a.png' } } },
        { id: '3', name: 'upload_cover_image', title: '', state: 'output-available', output: { data: { coverImage: { url: 'https://img/c.png' } } } },
        { id: '4', name: 'generate_ai_image', title: '', state: 'output-error', output: { data: { imageUrl: 'https://img/x.png' } } },
        { id: '5', name: 'generate_ai_image', title: '', state: 'output-available', output: { data: { imageUrl: 'javascript:alert(1)' } } },
      ],
    })
    expect(generatedImages(m)).toEqual(['https://img/a.png', 'https://img/c.png'])
    expect(showsGeneratedImages(m)).toBe(true)
    expect(showsGeneratedImages({ ...m, content: '![a](https://img/a.png)' })).toBe(false)
  })
})

describe('image-only requests', () => {
  it.each<[string, boolean]>([
    ['帮我画一张春天的插画', true],
    ['生图：一只猫', true],
    ['设计一个公众号封面', true],
    ['做一张活动海报', true],
    ['写一篇春天的文章', false],
    ['写一篇文章并生成配图', false],
    ['帮我生成配图，再润色一下正文', false],
    ['画个封面，然后发布到草稿箱', false],
    ['', false],
    ['这张图片好看吗', false],
  ])('%j → %s', (text, imageOnly) => expect(isImageOnlyRequest(text)).toBe(imageOnly))
})
