import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { runToolForModel, resolveToolConfirmationLevel } from '../confirmation'
import { compileToolSchema } from '../toolSchema'
import type { ToolDefinition } from '../toolTypes'
import { fakeEnv } from '../../services/images/testEnv'
import type { PublishEnv } from '../../publishing/wechatPublish'
import { useEditorStore } from '../../editor/stores/editor'
import { coverSourceKind, imageCache, imageTools, keepImage } from './imageTools'
import { wechatServices, wechatTools } from './wechatTools'

vi.spyOn(console, 'warn').mockImplementation(() => {})

const byName = Object.fromEntries([...wechatTools, ...imageTools].map((t) => [t.name, t])) as Record<string, ToolDefinition>
const ctx = { source: 'ai-creation-agent' as const, model: 'm', sessionId: 's-7' }
const run = (name: string, args: Record<string, unknown>) => byName[name].execute(args, ctx)

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]
const PNG_BASE64 = btoa(String.fromCharCode(...PNG))
// 759 bytes: 1012 Base64 characters without padding.
const LONG_PNG = [...PNG, ...new Array(759 - PNG.length).fill(7)]
const LONG_BASE64 = btoa(String.fromCharCode(...LONG_PNG))

function publishEnv() {
  const base = fakeEnv({ wechat_mp_config: { appId: 'wx1', appSecret: 's', author: '林' } })
  const files = new Map<string, Uint8Array>([['/docs/a.png', Uint8Array.from(PNG)], ['/elsewhere/b.png', Uint8Array.from(PNG)], ['/elsewhere/c.png', new TextEncoder().encode('text')]])
  const reads: string[] = []
  let uuids = 0
  const env = Object.assign(base, {
    reads,
    sleep: async () => {},
    uuid: () => `id-${++uuids}`,
    fetchImageBytes: async () => PNG,
    readFile: async (path: string) => {
      reads.push(path)
      const bytes = files.get(path)
      if (!bytes) throw new Error(`No such file: ${path}`)
      return bytes
    },
    imageRoots: () => ['/docs'],
    editorContent: () => useEditorStore().getContent(),
    renderMarkdown: async (markdown: string) => `<p>${markdown}</p>`,
    toWechatHtml: async (html: string) => html,
    appendWatermark: (html: string) => `${html}<p>watermark</p>`,
    watermarkEnabled: () => false,
    recordDraftUpload: async () => null,
  }) as typeof base & PublishEnv & { reads: string[] }
  env.onInvoke.set('mp_get_access_token', () => 'TOKEN')
  env.onInvoke.set('mp_upload_material', () => ({ media_id: 'COVER', url: 'http://mmbiz.qpic.cn/cover' }))
  env.onInvoke.set('mp_upload_image', () => 'https://mmbiz.qpic.cn/body/1')
  env.onInvoke.set('mp_add_draft', () => ({ media_id: 'DRAFT' }))
  env.onInvoke.set('mp_draft_get', () => ({ news_item: [{ url: 'https://mp.weixin.qq.com/s/preview' }] }))
  env.onInvoke.set('mp_freepublish_submit', () => ({ publish_id: 'P1' }))
  env.onInvoke.set('mp_freepublish_get', () => ({ publish_status: 0, article_detail: { item: [{ article_url: 'https://mp.weixin.qq.com/s/live' }] } }))
  return env
}

let env: ReturnType<typeof publishEnv>
const commands = () => env.commands.map((c) => c.cmd)

beforeEach(async () => {
  setActivePinia(createPinia())
  env = publishEnv()
  wechatServices.env = () => env
  imageCache.clear()
  await byName.get_wechat_publish_log.execute({}, ctx)
})

describe('body image uploads', () => {
  it.each([
    [{ imagePath: '/docs/a.png' }, ['/docs/a.png'], 'a.png'],
    [{ imageDataUrl: `data:image/png;base64,${PNG_BASE64}`, fileName: 'x.png' }, [], 'x.png'],
    [{ imageUrl: 'https://example.com/p/q.png' }, [], 'q.png'],
  ])('%j', async (args, reads, fileName) => {
    const r = await run('upload_image', args)
    expect(r).toEqual({ ok: true, data: { url: 'https://mmbiz.qpic.cn/body/1', fileName, mimeType: 'image/png' }, displayText: '图片已上传到公众号正文图片接口：https://mmbiz.qpic.cn/body/1' })
    expect(env.reads).toEqual(reads)
    expect(commands()).toEqual(['mp_get_access_token', 'mp_upload_image'])
  })

  it('needs a source', async () => {
    expect(await run('upload_image', {})).toEqual({ ok: false, error: '请提供 imagePath、imageUrl 或 imageDataUrl' })
  })

  it('a file outside the document folder and project is uploaded only after the user agreed', async () => {
    const asked: string[] = []
    const answer = (yes: boolean) => ({ context: ctx, confirmToolCall: async (d: ToolDefinition) => (asked.push(d.name), yes) })
    expect(resolveToolConfirmationLevel(byName.upload_image)).toBe('notify')
    expect(await runToolForModel(byName.upload_image, { imagePath: '/elsewhere/b.png' }, answer(false))).toEqual({ ok: false, error: '用户已拒绝执行工具 upload_image' })
    expect(env.reads).toEqual([])
    expect(await runToolForModel(byName.upload_image, { imagePath: '/elsewhere/b.png' }, answer(true))).toMatchObject({ ok: true, data: { fileName: 'b.png' } })
    expect(env.reads).toEqual(['/elsewhere/b.png'])
    expect(env.commands.find((c) => c.cmd === 'mp_upload_image')!.args.fileBytes).toEqual(PNG)
    expect(await runToolForModel(byName.upload_image, { imagePath: '/elsewhere/c.png' }, answer(true))).toEqual({ ok: false, error: '不是图片文件，已拒绝读取：/elsewhere/c.png' })
    expect(await runToolForModel(byName.upload_image, { imagePath: '/docs/a.png' }, answer(false))).toMatchObject({ ok: true })
    expect(asked).toEqual(['upload_image', 'upload_image', 'upload_image'])
  })
})

describe('drafts and publication', () => {
  it('creates a draft from the editor text with the heading as title and the agent as source', async () => {
    useEditorStore().importContent('# 我的文章\n\n正文')
    const r = await run('create_wechat_draft', { coverMediaId: 'M1', digest: '摘要' })
    expect(r).toMatchObject({ ok: true, displayText: '公众号草稿创建成功，预览地址：https://mp.weixin.qq.com/s/preview', data: { title: '我的文章', mediaId: 'DRAFT' } })
    const article = (env.commands.find((c) => c.cmd === 'mp_add_draft')!.args.articles as any).articles[0]
    expect(article).toMatchObject({ title: '我的文章', thumb_media_id: 'M1', digest: '摘要', author: '林' })
    const log = await run('get_wechat_publish_log', {})
    expect(log.data).toMatchObject({ total: 1, returned: 1, logs: [{ action: 'create_draft', source: 'agent', sessionId: 's-7', ok: true }] })
  })

  it('publishing needs confirmPublish before anything is uploaded, then reports the article address', async () => {
    expect(await run('publish_wechat_article', { content: '# 文\n正文', coverMediaId: 'M1' })).toEqual({ ok: false, error: '正式发布必须显式传入 confirmPublish=true，并经过工具确认。' })
    expect(env.commands).toEqual([])
    const r = await run('publish_wechat_article', { content: '# 文\n正文', coverMediaId: 'M1', confirmPublish: true })
    expect(r).toMatchObject({ ok: true, displayText: '公众号文章已正式发布：https://mp.weixin.qq.com/s/live', data: { publishId: 'P1' } })
    expect(resolveToolConfirmationLevel(byName.publish_wechat_article)).toBe('force-confirm')
  })

  it('failures of the flow are thrown for the engine to report', async () => {
    await expect(run('create_wechat_draft', { content: '正文' })).rejects.toThrow('必须提供封面图')
  })

  it('the log filters and cuts', async () => {
    const entries = [
      { id: '1', action: 'publish_article', source: 'agent', sessionId: 'a', ok: true },
      { id: '2', action: 'create_draft', source: 'editor', ok: false },
      { id: '3', action: 'create_draft', source: 'agent', sessionId: 'a', ok: true },
    ]
    env.store.set('wechat_publish_audit_log', JSON.stringify(entries))
    const ids = async (args: Record<string, unknown>) => ((await run('get_wechat_publish_log', args)).data as any).logs.map((e: any) => e.id)
    expect(await ids({ action: 'create_draft' })).toEqual(['2', '3'])
    expect(await ids({ ok: false })).toEqual(['2'])
    expect(await ids({ source: 'agent', sessionId: 'a', limit: 1 })).toEqual(['1'])
    expect((await run('get_wechat_publish_log', { limit: 2.7 })).displayText).toBe('已查询公众号发布审计日志：返回 2 条，共 3 条。')
    expect(compileToolSchema(byName.get_wechat_publish_log.inputSchema).validate({ limit: 500 }).ok).toBe(false)
  })
})

describe('cover uploads', () => {
  it('the text of the image decides how it travels: 1001 Base64 characters are a data URL, 999 a path', () => {
    expect(coverSourceKind('A'.repeat(1001))).toBe('base64')
    expect(coverSourceKind('A'.repeat(999))).toBe('path')
    expect(coverSourceKind('data:image/png;base64,AAAA')).toBe('dataUrl')
    expect(coverSourceKind('HTTPS://img.example/c.webp')).toBe('url')
  })

  it.each([
    ['Base64 text', { imageSource: LONG_BASE64, format: 'png' }, 'cover.png', 'image/png', LONG_PNG],
    ['an address', { imageSource: 'https://img.example/c.webp' }, 'cover.webp', 'image/webp', PNG],
  ])('%s', async (_, args, fileName, mimeType, bytes) => {
    const uploads: any[] = []
    env.onInvoke.set('mp_upload_material', (a) => (uploads.push(a), { media_id: 'COVER', url: '' }))
    const r = await run('upload_cover_image', args)
    expect(r).toMatchObject({ ok: true, data: { coverMediaId: 'COVER', coverImage: { url: args.imageSource, mediaId: 'COVER', source: 'user_provided' }, fileName, mimeType } })
    expect(r.displayText).toBe('封面图已上传到公众号永久素材库，coverMediaId=COVER。创建草稿时请把它作为 coverMediaId 传入 create_wechat_draft。')
    expect(uploads[0].fileBytes).toEqual(bytes)
  })

  it('a generated cover by its id; unknown ids and no source are refused', async () => {
    const record = keepImage({ imageSource: `data:image/png;base64,${PNG_BASE64}`, format: 'png', source: 'ai_generated', provider: 'OpenAI / gpt-image-1', title: 't' })
    const r = await run('upload_cover_image', { imageId: record.imageId })
    expect(r).toMatchObject({ ok: true, data: { imageId: record.imageId, coverMediaId: 'COVER', coverImage: { url: 'http://mmbiz.qpic.cn/cover', provider: 'OpenAI / gpt-image-1' }, fileName: 'cover.png' } })
    expect(await run('upload_cover_image', { imageId: 'cover_x' })).toEqual({ ok: false, error: '未找到该封面图缓存，请重新生成封面或直接提供图片 URL/本地路径' })
    expect(await run('upload_cover_image', {})).toEqual({ ok: false, error: '请提供 imageId 或 imageSource' })
  })

  it('a 999-character text is a local path, and one outside the folders asks first', async () => {
    const path = `/elsewhere/${'p'.repeat(999 - 15)}.png`
    expect(path).toHaveLength(999)
    expect(byName.upload_cover_image.confirmWhen!({ imageSource: path })).toBe(true)
    expect(byName.upload_cover_image.confirmWhen!({ imageSource: '/docs/a.png' })).toBe(false)
    expect(byName.upload_cover_image.confirmWhen!({ imageSource: 'https://x/y.png' })).toBe(false)
    await expect(run('upload_cover_image', { imageSource: path })).rejects.toThrow('No such file')
  })
})
