import { describe, expect, it } from 'vitest'
import { fakeEnv } from '../services/images/testEnv'
import { looksLikeImage, nameFromAddress, refuseImagePath, resolveImageSource } from './articleImages'
import {
  AUDIT_LOG_KEY,
  CONFIRM_REQUIRED,
  clampOption,
  createWechatDraft,
  getWechatPublishAuditLog,
  publishWechatArticle,
  readDraftSettings,
  uploadWechatCoverMaterial,
  type AuditEntry,
  type PublishEnv,
} from './wechatPublish'

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]
const PNG_DATA_URL = `data:image/png;base64,${btoa(String.fromCharCode(...PNG))}`

function publishEnv(records: Record<string, unknown> = { wechat_mp_config: { appId: 'wx1', appSecret: 's', author: '林' } }) {
  const base = fakeEnv(records)
  const files = new Map<string, Uint8Array>([
    ['/docs/a.png', Uint8Array.from(PNG)],
    ['/docs/notes.txt.png', new TextEncoder().encode('not an image')],
  ])
  const waits: number[] = []
  const reads: string[] = []
  let uuids = 0
  let tokens = 0
  const env = Object.assign(base, {
    waits,
    reads,
    sleep: async (ms: number) => void waits.push(ms),
    uuid: () => `id-${++uuids}`,
    fetchImageBytes: async (url: string) => (url.includes('missing') ? Promise.reject(new Error('HTTP 404')) : PNG),
    readFile: async (path: string) => {
      reads.push(path)
      const bytes = files.get(path)
      if (!bytes) throw new Error(`No such file: ${path}`)
      return bytes
    },
    imageRoots: () => ['/docs'],
    editorContent: () => '',
    renderMarkdown: async (markdown: string) => `<p>${markdown}</p>`,
    // The real conversion inlines the theme; here it only marks that it ran.
    toWechatHtml: async (html: string) => `<section data-wechat="1">${html}</section>`,
    appendWatermark: (html: string) => `${html}<p>watermark</p>`,
    watermarkEnabled: () => false,
    recordDraftUpload: async () => base.store.set('drafts', String(Number(base.store.get('drafts') ?? 0) + 1)),
  }) as typeof base & PublishEnv & { waits: number[]; reads: string[] }
  env.onInvoke.set('mp_get_access_token', () => `TOKEN-${++tokens}`)
  env.onInvoke.set('mp_upload_material', () => ({ media_id: 'COVER', url: 'http://mmbiz.qpic.cn/cover' }))
  let images = 0
  env.onInvoke.set('mp_upload_image', () => `https://mmbiz.qpic.cn/body/${++images}`)
  env.onInvoke.set('mp_add_draft', () => ({ media_id: 'DRAFT' }))
  env.onInvoke.set('mp_draft_get', () => ({ news_item: [{ url: ' https://mp.weixin.qq.com/s/preview ' }] }))
  return env
}

const names = (env: ReturnType<typeof publishEnv>) => env.commands.map((c) => c.cmd)
const audit = (env: ReturnType<typeof publishEnv>) => JSON.parse(env.store.get(AUDIT_LOG_KEY) ?? '[]') as AuditEntry[]
const draftBody = (env: ReturnType<typeof publishEnv>) =>
  (env.commands.find((c) => c.cmd === 'mp_add_draft')!.args.articles as { articles: Record<string, unknown>[] }).articles

describe('image sources and article images', () => {
  it.each([
    ['/docs/a.png', null],
    ['/docs/sub/../a.jpeg', null],
    ['/docs/../etc/a.png', '图片不在文档所在文件夹或当前项目内，已拒绝读取：/docs/../etc/a.png'],
    ['/docsx/a.png', '图片不在文档所在文件夹或当前项目内，已拒绝读取：/docsx/a.png'],
    ['/docs/secret.txt', '不是图片文件，已拒绝读取：/docs/secret.txt'],
    ['relative/a.png', '图片路径无效，已拒绝读取：relative/a.png'],
    ['/../a.png', '图片路径无效，已拒绝读取：/../a.png'],
  ])('path %j is refused with %j', (path, refusal) => {
    expect(refuseImagePath(path, ['/docs/'])).toBe(refusal)
  })

  it.each([
    [PNG, true],
    [[0xff, 0xd8, 0xff, 0xe0], true],
    [[0x47, 0x49, 0x46, 0x38, 0x39, 0x61], true],
    [[0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x45, 0x42, 0x50], true],
    [[0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x41, 0x56, 0x45], false],
    [Array.from(new TextEncoder().encode('<svg')), false],
  ])('bytes %j look like an image: %j', (bytes, expected) => {
    expect(looksLikeImage(bytes)).toBe(expected)
  })

  it.each([
    ['https://x.test/a/photo.webp?x=1#y', 3, 'photo.webp'],
    ['https://x.test/a/photo', 3, 'image_3.jpg'],
    ['C:\\pics\\cover.JPEG', 0, 'cover.JPEG'],
  ])('%s is named %s', (address, index, name) => {
    expect(nameFromAddress(address, index)).toBe(name)
  })

  it.each([
    ['bytes', { bytes: [1, 2], fileName: 'x.gif' }, { bytes: [1, 2], fileName: 'x.gif', mimeType: 'image/gif' }],
    ['a data URL', { dataUrl: PNG_DATA_URL }, { bytes: PNG, fileName: 'cover.png', mimeType: 'image/png' }],
    ['an asset address', { path: 'asset://localhost/%2Fdocs%2Fa.png' }, { bytes: PNG, fileName: 'a.png', mimeType: 'image/png' }],
    ['a web address', { url: 'https://x.test/c.webp' }, { bytes: PNG, fileName: 'c.webp', mimeType: 'image/webp' }],
  ])('resolves %s', async (_label, source, expected) => {
    expect(await resolveImageSource(publishEnv(), source, 'cover.jpg')).toEqual(expected)
  })

  it.each([
    [{}, '未提供可上传的图片来源'],
    [{ dataUrl: 'data:image/png;base64' }, '封面 dataUrl 格式不正确'],
    [{ path: '/etc/passwd' }, '不是图片文件，已拒绝读取：/etc/passwd'],
    [{ path: '/docs/notes.txt.png' }, '不是图片文件，已拒绝读取：/docs/notes.txt.png'],
  ])('refuses the source %j', async (source, message) => {
    await expect(resolveImageSource(publishEnv(), source, 'cover.jpg')).rejects.toThrow(message)
  })

  it('a refused cover reads no file and uploads nothing', async () => {
    const env = publishEnv()
    await expect(uploadWechatCoverMaterial(env, { path: '/home/me/.ssh/id.png' })).rejects.toThrow('已拒绝读取')
    expect(env.reads).toEqual([])
    expect(env.commands).toEqual([])
  })
})

describe('creating a draft', () => {
  it('uploads the cover and every readable image, rewrites them and creates the draft', async () => {
    const env = publishEnv()
    const logs: string[] = []
    const html = [
      '<h1>T</h1>',
      '<p><img src="https://mmbiz.qpic.cn/already"></p>',
      '<img src="images/relative.png">',
      `<img src="${PNG_DATA_URL}">`,
      '<img src="/docs/a.png">',
      '<img src="/etc/shadow.png">',
      '<img src="">',
    ].join('')
    const result = await createWechatDraft(env, {
      title: '  Rust vs C++: 谁更快?  ',
      renderedHtml: html,
      coverImage: { bytes: [1], fileName: 'c.png' },
      draft: { digest: ' 摘要 ', openComment: true },
      source: 'editor',
      onLog: (line) => logs.push(line),
    })
    expect(result).toEqual({
      title: 'Rust vs C++: 谁更快?',
      mediaId: 'DRAFT',
      previewUrl: 'https://mp.weixin.qq.com/s/preview',
      contentImageCount: 6,
      uploadedContentImageCount: 2,
      usedCoverFromContent: false,
      logs,
      credentialMode: 'local_store_legacy',
    })
    expect(names(env)).toEqual(['mp_get_access_token', 'mp_upload_material', 'mp_upload_image', 'mp_upload_image', 'mp_add_draft', 'mp_draft_get'])
    expect(logs).toEqual([
      '正在获取 Access Token...',
      '获取 Access Token 成功',
      '正在上传封面图...',
      '封面图上传成功',
      '正在上传正文图片 3/6...',
      '正文图片上传成功',
      '正在上传正文图片 4/6...',
      '正文图片上传成功',
      '正文图片上传失败：图片不在文档所在文件夹或当前项目内，已拒绝读取：/etc/shadow.png',
      '正在创建公众号草稿...',
      '草稿创建成功（media_id=DRAFT）',
      '草稿预览链接：https://mp.weixin.qq.com/s/preview',
    ])
    const [article] = draftBody(env)
    expect(article).toEqual({
      article_type: 'news',
      title: 'Rust vs C++: 谁更快?',
      content: expect.any(String),
      thumb_media_id: 'COVER',
      need_open_comment: 1,
      only_fans_can_comment: 0,
      author: '林',
      digest: '摘要',
    })
    const content = article!.content as string
    expect(content).toContain('data-wechat="1"')
    expect(content).toContain('src="https://mmbiz.qpic.cn/already"')
    expect(content).toContain('src="images/relative.png"')
    expect(content).toContain('src="https://mmbiz.qpic.cn/body/1"')
    expect(content).toContain('src="https://mmbiz.qpic.cn/body/2"')
    expect(content).toContain('src="/etc/shadow.png"')
    expect(env.reads).toEqual(['/docs/a.png'])
    expect(JSON.parse(env.store.get('wechat_push_config')!)).toEqual({
      draft: { author: '林', openComment: true, fansCommentOnly: false },
    })
    expect(env.store.get('drafts')).toBe('1')
    expect(audit(env)).toEqual([
      { id: 'id-1', action: 'create_draft', source: 'editor', title: 'Rust vs C++: 谁更快?', mediaId: 'DRAFT', previewUrl: 'https://mp.weixin.qq.com/s/preview', ok: true, createdAt: new Date(env.clock).toISOString() },
    ])
  })

  it.each([
    ['a title of 65 characters', { title: 'x'.repeat(65) }, '文章标题不能超过 64 个字符', false],
    ['no account', { title: 't' }, '请先在「设置 -> 公众号配置」中填写 AppID 与 AppSecret', true],
    ['an author of 17 characters', { title: 't', draft: { author: 'a'.repeat(17) } }, '作者长度不能超过 16 个字符', true],
    ['a digest of 121 characters', { title: 't', draft: { digest: 'd'.repeat(121) } }, '摘要长度不能超过 120 个字符', true],
    ['followers-only comments without comments', { title: 't', draft: { fansCommentOnly: true } }, '仅粉丝可评论需要先开启评论', true],
  ])('%s fails before anything is sent', async (label, options, message, audited) => {
    const env = publishEnv(label === 'no account' ? {} : undefined)
    const logs: string[] = []
    await expect(createWechatDraft(env, { renderedHtml: '<img src="/docs/a.png">', coverImage: { bytes: [1] }, onLog: (l) => logs.push(l), ...options })).rejects.toThrow(message)
    expect(env.commands).toEqual([])
    expect(logs).toEqual([])
    expect(audit(env).map((e) => [e.action, e.ok, e.error])).toEqual(audited ? [['create_draft', false, message]] : [])
  })

  it('a title of exactly 64 characters passes', async () => {
    const env = publishEnv()
    expect((await createWechatDraft(env, { title: '题'.repeat(64), renderedHtml: `<img src="${PNG_DATA_URL}">` })).title).toBe('题'.repeat(64))
  })

  it('keeps the account-wide entries of a refused run for the next one', async () => {
    const env = publishEnv()
    await expect(createWechatDraft(env, { title: 't', renderedHtml: '<p>x</p>', draft: { author: 'a'.repeat(17), digest: '留着' } })).rejects.toThrow()
    expect(JSON.parse(env.store.get('wechat_push_config')!).draft).toEqual({ author: 'a'.repeat(17), openComment: false, fansCommentOnly: false })
  })

  it("one article's digest and source link never reach the next article", async () => {
    // A record written before only the account-wide choices were kept still holds a digest.
    const env = publishEnv()
    env.store.set('wechat_push_config', JSON.stringify({ draft: { author: '旧', digest: '旧摘要', contentSourceUrl: 'https://old.test/a', openComment: true } }))
    expect(await readDraftSettings(env)).toEqual({ author: '旧', digest: '', contentSourceUrl: '', openComment: true, fansCommentOnly: false })
    await createWechatDraft(env, { title: '一', coverMediaId: 'M', renderedHtml: '<p>x</p>', draft: { digest: '第一篇的摘要', contentSourceUrl: 'https://a.test/1' } })
    await createWechatDraft(env, { title: '二', coverMediaId: 'M', renderedHtml: '<p>y</p>' })
    const [first, second] = env.commands.filter((c) => c.cmd === 'mp_add_draft').map((c) => (c.args.articles as { articles: Record<string, unknown>[] }).articles[0]!)
    expect([first!.digest, first!.content_source_url, first!.author, first!.need_open_comment]).toEqual(['第一篇的摘要', 'https://a.test/1', '旧', 1])
    expect(second).not.toHaveProperty('digest')
    expect(second).not.toHaveProperty('content_source_url')
    expect([second!.author, second!.need_open_comment]).toEqual(['旧', 1])
    expect(await readDraftSettings(env)).toMatchObject({ digest: '', contentSourceUrl: '' })
  })

  it.each([
    ['the first image on WeChat already, later ones local', '<img src="https://mmbiz.qpic.cn/a"><img src="/docs/a.png">', false],
    ['no image at all', '<p>text</p>', false],
    ['a first image outside the folders', '<img src="/tmp/x.png"><img src="/docs/a.png">', false],
    ['a readable first image', '<img src="/docs/a.png"><img src="https://mmbiz.qpic.cn/a">', true],
  ])('without a cover, %s', async (_label, html, ok) => {
    const env = publishEnv()
    const run = createWechatDraft(env, { title: 't', renderedHtml: html })
    if (!ok) {
      await expect(run).rejects.toThrow('必须提供封面图，或让文章正文包含一张可读取的图片作为封面')
      expect(names(env)).toEqual(['mp_get_access_token'])
      return
    }
    const result = await run
    expect(result.usedCoverFromContent).toBe(true)
    // The cover image goes up again as a content image.
    expect(names(env)).toEqual(['mp_get_access_token', 'mp_upload_material', 'mp_upload_image', 'mp_add_draft', 'mp_draft_get'])
  })

  it.each([
    ['40001 on a body image', 'mp_upload_image', 40001],
    ['42001 on the cover', 'mp_upload_material', 42001],
    ['40014 on the draft', 'mp_add_draft', 40014],
  ])('%s: a token WeChat refuses is fetched afresh and the call runs once more', async (_label, command, code) => {
    const env = publishEnv()
    const answer = env.onInvoke.get(command)!
    env.onInvoke.set(command, (args) => {
      if (args.accessToken === 'TOKEN-1') throw `微信API错误: {"errcode":${code},"errmsg":"invalid credential"}`
      return answer(args)
    })
    const logs: string[] = []
    const result = await createWechatDraft(env, {
      title: 't',
      renderedHtml: '<img src="/docs/a.png">',
      coverImage: { bytes: [1], fileName: 'c.png' },
      onLog: (l) => logs.push(l),
    })
    expect(result.uploadedContentImageCount).toBe(1)
    expect(names(env).filter((n) => n === 'mp_get_access_token')).toHaveLength(2)
    expect(env.commands.filter((c) => c.cmd === command).map((c) => c.args.accessToken)).toEqual(['TOKEN-1', 'TOKEN-2'])
    // The rest of the run goes on with the new token.
    expect(env.commands.find((c) => c.cmd === 'mp_draft_get')!.args.accessToken).toBe('TOKEN-2')
    expect(logs).toContain('Access Token 已失效，正在重新获取...')
  })

  it('renews the token once per run, and not for other refusals', async () => {
    const env = publishEnv()
    env.onInvoke.set('mp_upload_image', () => {
      throw '微信API错误: {"errcode":40001,"errmsg":"invalid credential"}'
    })
    env.onInvoke.set('mp_add_draft', () => {
      throw '微信API错误: {"errcode":45009,"errmsg":"reach max api daily quota limit"}'
    })
    const logs: string[] = []
    await expect(
      createWechatDraft(env, { title: 't', coverMediaId: 'M', renderedHtml: '<img src="/docs/a.png"><img src="/docs/a.png">', onLog: (l) => logs.push(l) }),
    ).rejects.toThrow('45009')
    expect(names(env)).toEqual(['mp_get_access_token', 'mp_upload_image', 'mp_get_access_token', 'mp_upload_image', 'mp_upload_image', 'mp_add_draft'])
    expect(logs.filter((l) => l.startsWith('正文图片上传失败：微信API错误'))).toHaveLength(2)
  })

  it('a content image that fails is logged and the run goes on with its old address', async () => {
    const env = publishEnv()
    env.onInvoke.set('mp_upload_image', (args) => (args.fileName === 'image_1.jpg' ? { errcode: 1 } : 'https://mmbiz.qpic.cn/ok'))
    const logs: string[] = []
    const result = await createWechatDraft(env, {
      title: 't',
      coverMediaId: ' M ',
      renderedHtml: '<img src="https://x.test/missing.png"><img src="https://x.test/noname"><img src="https://x.test/fine.png">',
      onLog: (l) => logs.push(l),
    })
    expect(result.uploadedContentImageCount).toBe(1)
    expect(logs).toContain('已使用已上传的封面素材 media_id')
    expect(logs).toContain('正文图片上传失败：HTTP 404')
    expect(logs).toContain('正文图片上传未返回 URL：{"errcode":1}')
    expect(draftBody(env)[0]!.thumb_media_id).toBe('M')
    expect(draftBody(env)[0]!.content).toContain('src="https://x.test/missing.png"')
  })

  it.each([
    [undefined, true, true],
    [false, true, false],
    [true, false, true],
  ])('watermark option %j with the setting %j appends it: %j', async (includeWatermark, setting, expected) => {
    const env = publishEnv()
    env.watermarkEnabled = () => setting
    await createWechatDraft(env, { title: 't', coverMediaId: 'M', renderedHtml: '<p>x</p>', includeWatermark })
    expect((draftBody(env)[0]!.content as string).endsWith('<p>watermark</p>')).toBe(expected)
  })

  it('renders the editor content when no HTML is given and refuses an empty one', async () => {
    const env = publishEnv()
    env.editorContent = () => '正文'
    await createWechatDraft(env, { title: 't', coverMediaId: 'M' })
    expect(draftBody(env)[0]!.content).toBe('<section data-wechat="1"><p>正文</p></section>')
    env.editorContent = () => '  '
    await expect(createWechatDraft(env, { title: 't', coverMediaId: 'M' })).rejects.toThrow('当前没有可发布到公众号的内容')
  })

  it.each([
    [undefined, undefined, 1, []],
    [0, 0, 1, []],
    [50, 100, 10, Array(9).fill(300)],
    [3, 9000, 3, [5000, 5000]],
  ])('preview polling with %j attempts and %j ms tries %j times', async (attempts, interval, tries, waits) => {
    const env = publishEnv()
    env.onInvoke.set('mp_draft_get', () => ({ news_item: [{ url: '' }] }))
    const result = await createWechatDraft(env, { title: 't', coverMediaId: 'M', renderedHtml: '<p/>', previewPollAttempts: attempts, previewPollIntervalMs: interval })
    expect(result.previewUrl).toBe('')
    expect(names(env).filter((n) => n === 'mp_draft_get')).toHaveLength(tries)
    expect(env.waits).toEqual(waits)
    expect(result.logs.at(-1)).toBe('未获取到草稿预览链接，可在公众号后台草稿箱中预览')
  })

  it('a required preview link that never comes fails after the draft exists, quoting the last error', async () => {
    const env = publishEnv()
    let n = 0
    env.onInvoke.set('mp_draft_get', () => {
      n += 1
      if (n === 2) throw '请求失败: timeout'
      return {}
    })
    const logs: string[] = []
    await expect(
      createWechatDraft(env, { title: 't', coverMediaId: 'M', renderedHtml: '<p/>', requirePreviewUrl: true, previewPollAttempts: 2, onLog: (l) => logs.push(l) }),
    ).rejects.toThrow('公众号草稿已创建（media_id=DRAFT），但未能获取草稿预览地址。最后一次请求失败：请求失败: timeout')
    expect(logs).toContain('草稿预览地址尚未生成，正在重试（1/2）...')
    expect(audit(env)[0]).toMatchObject({ ok: false, mediaId: 'DRAFT', previewUrl: '' })
  })

  it('keeps the newest hundred entries in the audit log', async () => {
    const old = Array.from({ length: 100 }, (_, i) => ({ id: `old-${i}` }))
    const env = publishEnv({ wechat_mp_config: { appId: 'wx1', appSecret: 's' }, [AUDIT_LOG_KEY]: old })
    await createWechatDraft(env, { title: 't', coverMediaId: 'M', renderedHtml: '<p/>' })
    const log = await getWechatPublishAuditLog(env)
    expect(log).toHaveLength(100)
    expect(log[0]!.id).toBe('id-1')
    expect(log.at(-1)!.id).toBe('old-98')
  })
})

describe('publishing', () => {
  it('refuses without confirmation before anything happens', async () => {
    const env = publishEnv()
    await expect(publishWechatArticle(env, { title: 't' })).rejects.toThrow(CONFIRM_REQUIRED)
    expect(env.commands).toEqual([])
    expect(env.store.has(AUDIT_LOG_KEY)).toBe(false)
  })

  it('submits the draft with a new token and polls until it is published', async () => {
    const env = publishEnv()
    const statuses = [{ publish_status: 1 }, { publish_status: 0, article_detail: { item: [{ article_url: 'https://mp.test/a' }, { article_url: '' }] } }]
    env.onInvoke.set('mp_freepublish_submit', () => ({ publish_id: 123 }))
    env.onInvoke.set('mp_freepublish_get', () => statuses.shift())
    const result = await publishWechatArticle(env, { title: 't', coverMediaId: 'M', renderedHtml: '<p/>', confirmPublish: true, source: 'editor', pollIntervalMs: 100 })
    expect(result).toMatchObject({ mediaId: 'DRAFT', publishId: '123', articleUrls: ['https://mp.test/a'] })
    expect(env.commands.filter((c) => c.cmd.startsWith('mp_freepublish')).map((c) => [c.cmd, c.args.accessToken, c.args.mediaId ?? c.args.publishId])).toEqual([
      ['mp_freepublish_submit', 'TOKEN-2', 'DRAFT'],
      ['mp_freepublish_get', 'TOKEN-2', '123'],
      ['mp_freepublish_get', 'TOKEN-2', '123'],
    ])
    expect(env.waits).toEqual([500])
    expect(result.logs.slice(-5)).toEqual(['正在重新获取 Access Token 以提交发布...', '正在提交正式发布...', '发布任务已提交（publish_id=123）', '发布中...（1/30）', '正式发布成功'])
    expect(result.logs[0]).toBe('正在获取 Access Token...')
    expect(audit(env).map((e) => [e.action, e.ok, e.publishId])).toEqual([
      ['publish_article', true, '123'],
      ['create_draft', true, undefined],
    ])
  })

  it.each([
    ['a failed status', [{ publish_status: 2, fail_idx: [1] }], {}, '发布失败: {"publish_status":2,"fail_idx":[1]}', 1],
    ['no status', [{ errcode: 0 }], {}, '发布失败: {"errcode":0}', 1],
    ['a status still running on the last poll', [], { pollAttempts: 100 }, '发布超时：请稍后在公众号后台确认发布结果', 60],
  ])('%s fails the run', async (_label, statuses, options, message, polls) => {
    const env = publishEnv()
    env.onInvoke.set('mp_freepublish_submit', () => ({ publish_id: ' P ' }))
    env.onInvoke.set('mp_freepublish_get', () => (statuses as unknown[]).shift() ?? { publish_status: 1 })
    await expect(publishWechatArticle(env, { title: 't', coverMediaId: 'M', renderedHtml: '<p/>', confirmPublish: true, ...options })).rejects.toThrow(message)
    expect(names(env).filter((n) => n === 'mp_freepublish_get')).toHaveLength(polls)
    expect(audit(env)[0]).toMatchObject({ action: 'publish_article', ok: false, error: message, mediaId: 'DRAFT', publishId: 'P' })
  })

  it('a submission without a publish id fails with the answer', async () => {
    const env = publishEnv()
    env.onInvoke.set('mp_freepublish_submit', () => ({ errcode: 0 }))
    await expect(publishWechatArticle(env, { title: 't', coverMediaId: 'M', renderedHtml: '<p/>', confirmPublish: true })).rejects.toThrow('发布提交失败: {"errcode":0}')
  })

  it.each([
    [undefined, 30, 2000],
    [1000, 60, 10000],
    [-5, 1, 500],
  ])('clamps %j', (value, attempts, interval) => {
    expect(clampOption(value, 30, 1, 60)).toBe(attempts)
    expect(clampOption(value === undefined ? undefined : value * 100, 2000, 500, 10000)).toBe(interval)
  })
})
