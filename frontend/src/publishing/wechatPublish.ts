// Publishing to the WeChat Official Account: the article's images uploaded and rewritten, the
// cover, the draft and its preview link, the submission and its poll, and the audit log.

import { errorMessage } from '../shell/ipc'
import { getWechatMpConfig, isInvalidTokenError, type AccountEnv, type WechatMpConfig } from '../services/wechatAccount'
import { readArticleImage, resolveImageSource, type ImageReadEnv, type ImageSource, type UploadPayload } from './articleImages'

export interface PublishEnv extends AccountEnv, ImageReadEnv {
  sleep(ms: number): Promise<void>
  uuid(): string
  /** The editor's current Markdown. */
  editorContent(): string
  /** Markdown typeset with the current theme options. */
  renderMarkdown(markdown: string): Promise<string>
  /** Article HTML made self-contained for WeChat (inline styles, no variables). */
  toWechatHtml(html: string): Promise<string>
  appendWatermark(html: string): string
  watermarkEnabled(): boolean
  recordDraftUpload(): Promise<unknown>
}

export const PUSH_CONFIG_KEY = 'wechat_push_config'
export const AUDIT_LOG_KEY = 'wechat_publish_audit_log'
export const AUDIT_LOG_LIMIT = 100

export const TITLE_LIMIT = 64
export const AUTHOR_LIMIT = 16
export const DIGEST_LIMIT = 120

export const NEED_CREDENTIALS = '请先在「设置 -> 公众号配置」中填写 AppID 与 AppSecret'

export interface DraftSettings {
  author: string
  digest: string
  contentSourceUrl: string
  openComment: boolean
  fansCommentOnly: boolean
}

export type PublishSource = 'agent' | 'editor'

export interface DraftOptions {
  title: string
  content?: string
  renderedHtml?: string
  coverMediaId?: string
  coverImage?: ImageSource
  draft?: Partial<DraftSettings>
  includeWatermark?: boolean
  source?: PublishSource
  sessionId?: string
  onLog?: (line: string) => void
  requirePreviewUrl?: boolean
  previewPollAttempts?: number
  previewPollIntervalMs?: number
}

export interface PublishOptions extends DraftOptions {
  confirmPublish?: boolean
  pollAttempts?: number
  pollIntervalMs?: number
}

export interface DraftResult {
  title: string
  mediaId: string
  previewUrl: string
  contentImageCount: number
  uploadedContentImageCount: number
  usedCoverFromContent: boolean
  logs: string[]
  credentialMode: 'local_store_legacy'
}

export interface PublishResult extends DraftResult {
  publishId: string
  articleUrls: string[]
}

export interface AuditEntry {
  id: string
  action: 'create_draft' | 'publish_article'
  source: PublishSource
  sessionId?: string
  title: string
  mediaId: string
  publishId?: string
  previewUrl: string
  articleUrls?: string[]
  ok: boolean
  error?: string
  createdAt: string
}

// ---- small pure parts ----

/** The title as published: trimmed and length-checked, otherwise exactly as written. */
export function validateTitle(title: string): string {
  const trimmed = (title ?? '').trim()
  if (trimmed.length > TITLE_LIMIT) throw new Error(`文章标题不能超过 ${TITLE_LIMIT} 个字符`)
  return trimmed
}

/** The checks on the draft settings, run before anything is uploaded. */
export function validateDraftSettings(draft: DraftSettings): void {
  if (draft.author.length > AUTHOR_LIMIT) throw new Error(`作者长度不能超过 ${AUTHOR_LIMIT} 个字符`)
  if (draft.digest.length > DIGEST_LIMIT) throw new Error(`摘要长度不能超过 ${DIGEST_LIMIT} 个字符`)
  if (draft.fansCommentOnly && !draft.openComment) throw new Error('仅粉丝可评论需要先开启评论')
}

/** A count or interval given by a caller: absent or zero means the default, then held within the bounds. */
export function clampOption(value: number | undefined, fallback: number, min: number, max: number): number {
  const n = typeof value === 'number' && Number.isFinite(value) && value !== 0 ? value : fallback
  return Math.min(max, Math.max(min, Math.round(n)))
}

export function articleRecord(title: string, content: string, thumbMediaId: string, draft: DraftSettings): Record<string, unknown> {
  const record: Record<string, unknown> = {
    article_type: 'news',
    title,
    content,
    thumb_media_id: thumbMediaId,
    need_open_comment: draft.openComment ? 1 : 0,
    only_fans_can_comment: draft.fansCommentOnly ? 1 : 0,
  }
  if (draft.author) record.author = draft.author
  if (draft.digest) record.digest = draft.digest
  if (draft.contentSourceUrl) record.content_source_url = draft.contentSourceUrl
  return record
}

const objectOf = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {}

const json = (value: unknown): string => {
  try {
    return JSON.stringify(value) ?? String(value)
  } catch {
    return String(value)
  }
}

async function readObject(env: PublishEnv, key: string): Promise<Record<string, unknown>> {
  const raw = await env.getItem(key)
  if (!raw) return {}
  try {
    return objectOf(JSON.parse(raw))
  } catch {
    return {}
  }
}

/**
 * The remembered draft settings, with the account's default author when none is stored. Only the
 * account-wide choices are remembered (author, comments); the digest and the original-article
 * link belong to one article and start empty for the next.
 */
export async function readDraftSettings(env: PublishEnv, defaultAuthor = ''): Promise<DraftSettings> {
  const draft = objectOf((await readObject(env, PUSH_CONFIG_KEY)).draft)
  const str = (v: unknown) => (typeof v === 'string' ? v : '')
  return {
    author: str(draft.author) || defaultAuthor,
    digest: '',
    contentSourceUrl: '',
    openComment: Boolean(draft.openComment),
    fansCommentOnly: Boolean(draft.fansCommentOnly),
  }
}

export function mergeDraftSettings(stored: DraftSettings, given: Partial<DraftSettings> = {}): DraftSettings {
  const pick = <K extends keyof DraftSettings>(key: K) => (given[key] !== undefined ? given[key] : stored[key])
  return {
    author: String(pick('author') ?? '').trim(),
    digest: String(pick('digest') ?? '').trim(),
    contentSourceUrl: String(pick('contentSourceUrl') ?? '').trim(),
    openComment: Boolean(pick('openComment')),
    fansCommentOnly: Boolean(pick('fansCommentOnly')),
  }
}

/** Remembers the account-wide choices of a run (see readDraftSettings). */
export async function storeDraftSettings(env: PublishEnv, draft: DraftSettings): Promise<void> {
  const record = await readObject(env, PUSH_CONFIG_KEY)
  const kept = { author: draft.author, openComment: draft.openComment, fansCommentOnly: draft.fansCommentOnly }
  await env.setItem(PUSH_CONFIG_KEY, JSON.stringify({ ...record, draft: kept }))
}

export async function getWechatPublishAuditLog(env: PublishEnv): Promise<AuditEntry[]> {
  const raw = await env.getItem(AUDIT_LOG_KEY)
  if (!raw) return []
  try {
    const list = JSON.parse(raw) as unknown
    return Array.isArray(list) ? (list as AuditEntry[]) : []
  } catch {
    return []
  }
}

/** Adds an entry at the head of the audit log, which keeps the newest hundred. */
export async function appendAuditEntry(env: PublishEnv, entry: Omit<AuditEntry, 'id' | 'createdAt'>): Promise<void> {
  const full: AuditEntry = { id: env.uuid(), ...entry, createdAt: new Date(env.now()).toISOString() }
  const list = [full, ...(await getWechatPublishAuditLog(env))].slice(0, AUDIT_LOG_LIMIT)
  try {
    await env.setItem(AUDIT_LOG_KEY, JSON.stringify(list))
  } catch (error) {
    // The log records the run; failing to write it must not turn a published article into a failure.
    console.warn('[WeChat] Failed to write the publish log:', errorMessage(error))
  }
}

// ---- the run ----

const proxyArg = (account: WechatMpConfig) => (account.proxyOrigin ? { proxyOrigin: account.proxyOrigin } : {})

function logSink(onLog?: (line: string) => void) {
  const lines: string[] = []
  const log = (line: string) => {
    lines.push(line)
    try {
      onLog?.(line)
    } catch (error) {
      console.warn('[WeChat] Log callback failed:', errorMessage(error))
    }
  }
  return { lines, log }
}

async function requireAccount(env: PublishEnv): Promise<WechatMpConfig> {
  const account = await getWechatMpConfig(env)
  if (!account.appId || !account.appSecret) throw new Error(NEED_CREDENTIALS)
  return account
}

async function freshToken(env: PublishEnv, account: WechatMpConfig): Promise<string> {
  const token = await env.invoke('mp_get_access_token', { appId: account.appId, appSecret: account.appSecret, ...proxyArg(account) })
  if (typeof token !== 'string' || !token) throw new Error('获取 access_token 失败')
  return token
}

/**
 * The calls of one run with its token. WeChat can refuse a token fetched moments ago (a secret
 * reset, a refresh elsewhere): the refused call runs once more with a token fetched afresh, and
 * the rest of the run uses that one.
 */
function tokenRun(env: PublishEnv, account: WechatMpConfig, first: string, log: (line: string) => void) {
  let token = first
  let renewed = false
  return async <T>(call: (token: string) => Promise<T>): Promise<T> => {
    try {
      return await call(token)
    } catch (error) {
      if (renewed || !isInvalidTokenError(error)) throw error
    }
    renewed = true
    log('Access Token 已失效，正在重新获取...')
    token = await freshToken(env, account)
    return call(token)
  }
}

async function uploadMaterial(env: PublishEnv, account: WechatMpConfig, token: string, payload: UploadPayload): Promise<Record<string, unknown>> {
  return objectOf(
    await env.invoke('mp_upload_material', {
      accessToken: token,
      fileBytes: payload.bytes,
      fileName: payload.fileName,
      mimeType: payload.mimeType,
      ...proxyArg(account),
    }),
  )
}

function parseHtml(html: string): Document {
  return new DOMParser().parseFromString(`<!DOCTYPE html><html><body>${html}</body></html>`, 'text/html')
}

const isWebAddress = (value: unknown): value is string => typeof value === 'string' && /^https?:\/\//i.test(value.trim())

/** Creates a draft of the article in the account; see the log lines for each step. */
export async function createWechatDraft(env: PublishEnv, options: DraftOptions): Promise<DraftResult> {
  const title = validateTitle(options.title)
  const { lines, log } = logSink(options.onLog)
  const source = options.source ?? 'agent'
  let mediaId = ''
  let previewUrl = ''
  try {
    const account = await requireAccount(env)
    const draft = mergeDraftSettings(await readDraftSettings(env, account.author), options.draft)
    await storeDraftSettings(env, draft)
    // Checked before any upload, so a refused run leaves nothing in the account's materials.
    validateDraftSettings(draft)

    log('正在获取 Access Token...')
    const withToken = tokenRun(env, account, await freshToken(env, account), log)
    log('获取 Access Token 成功')

    let html = options.renderedHtml?.trim() ? options.renderedHtml : ''
    if (!html) {
      const markdown = options.content ?? env.editorContent()
      if (!markdown.trim()) throw new Error('当前没有可发布到公众号的内容')
      html = await env.renderMarkdown(markdown)
    }
    const doc = parseHtml(await env.toWechatHtml(html))
    const images = Array.from(doc.body.querySelectorAll('img'))

    let thumbMediaId = options.coverMediaId?.trim() ?? ''
    let usedCoverFromContent = false
    if (thumbMediaId) {
      log('已使用已上传的封面素材 media_id')
    } else if (options.coverImage) {
      log('正在上传封面图...')
      const payload = await resolveImageSource(env, options.coverImage, 'cover.jpg')
      const answer = await withToken((t) => uploadMaterial(env, account, t, payload))
      if (typeof answer.media_id !== 'string' || !answer.media_id) throw new Error(`封面图上传失败: ${json(answer)}`)
      thumbMediaId = answer.media_id
      log('封面图上传成功')
    } else if (images.length) {
      const src = images[0]!.getAttribute('src') ?? ''
      let payload: UploadPayload | null = null
      try {
        payload = src ? await readArticleImage(env, src, 0) : null
      } catch (error) {
        log(`正文第一张图片无法读取：${errorMessage(error)}`)
      }
      if (payload?.bytes.length) {
        log('未指定封面，正在使用正文第一张图片作为封面...')
        const answer = await withToken((t) => uploadMaterial(env, account, t, payload))
        if (typeof answer.media_id === 'string' && answer.media_id) {
          thumbMediaId = answer.media_id
          usedCoverFromContent = true
          log('正文第一张图片上传为封面成功')
        }
      }
    }
    if (!thumbMediaId) throw new Error('必须提供封面图，或让文章正文包含一张可读取的图片作为封面')

    let uploaded = 0
    for (const [i, img] of images.entries()) {
      const src = img.getAttribute('src') ?? ''
      if (!src) continue
      try {
        const payload = await readArticleImage(env, src, i)
        if (!payload?.bytes.length) continue
        log(`正在上传正文图片 ${i + 1}/${images.length}...`)
        const url = await withToken((t) =>
          env.invoke('mp_upload_image', {
            accessToken: t,
            fileBytes: payload.bytes,
            fileName: payload.fileName,
            mimeType: payload.mimeType,
            saveToMaterial: false,
            ...proxyArg(account),
          }),
        )
        if (isWebAddress(url)) {
          img.setAttribute('src', url)
          uploaded += 1
          log('正文图片上传成功')
        } else {
          log(`正文图片上传未返回 URL：${json(url)}`)
        }
      } catch (error) {
        log(`正文图片上传失败：${errorMessage(error)}`)
      }
    }

    let content = doc.body.innerHTML
    if (options.includeWatermark ?? env.watermarkEnabled()) content = env.appendWatermark(content)

    log('正在创建公众号草稿...')
    const answer = objectOf(
      await withToken((t) =>
        env.invoke('mp_add_draft', { accessToken: t, articles: { articles: [articleRecord(title, content, thumbMediaId, draft)] }, ...proxyArg(account) }),
      ),
    )
    if (typeof answer.media_id !== 'string' || !answer.media_id) throw new Error(`创建草稿失败: ${json(answer)}`)
    mediaId = answer.media_id
    log(`草稿创建成功（media_id=${mediaId}）`)
    await env.recordDraftUpload()

    const attempts = clampOption(options.previewPollAttempts, 1, 1, 10)
    const interval = clampOption(options.previewPollIntervalMs, 1000, 300, 5000)
    let lastError = ''
    for (let n = 1; n <= attempts && !previewUrl; n++) {
      try {
        const got = objectOf(await withToken((t) => env.invoke('mp_draft_get', { accessToken: t, mediaId, ...proxyArg(account) })))
        const first = Array.isArray(got.news_item) ? objectOf(got.news_item[0]) : {}
        lastError = ''
        if (isWebAddress(first.url)) previewUrl = first.url.trim()
        else if (n < attempts) {
          log(`草稿预览地址尚未生成，正在重试（${n}/${attempts}）...`)
          await env.sleep(interval)
        }
      } catch (error) {
        lastError = errorMessage(error)
        if (n < attempts) {
          log(`获取草稿预览地址失败，正在重试（${n}/${attempts}）：${lastError}`)
          await env.sleep(interval)
        }
      }
    }
    if (previewUrl) log(`草稿预览链接：${previewUrl}`)
    else if (options.requirePreviewUrl) {
      throw new Error(
        `公众号草稿已创建（media_id=${mediaId}），但未能获取草稿预览地址。${lastError ? `最后一次请求失败：${lastError}` : '微信接口未返回预览地址'}`,
      )
    } else log(lastError ? `获取草稿预览链接失败：${lastError}` : '未获取到草稿预览链接，可在公众号后台草稿箱中预览')

    await appendAuditEntry(env, { action: 'create_draft', source, sessionId: options.sessionId, title, mediaId, previewUrl, ok: true })
    return {
      title,
      mediaId,
      previewUrl,
      contentImageCount: images.length,
      uploadedContentImageCount: uploaded,
      usedCoverFromContent,
      logs: lines,
      credentialMode: 'local_store_legacy',
    }
  } catch (error) {
    const message = errorMessage(error)
    await appendAuditEntry(env, { action: 'create_draft', source, sessionId: options.sessionId, title, mediaId, previewUrl, ok: false, error: message })
    throw error instanceof Error ? error : new Error(message)
  }
}

export const CONFIRM_REQUIRED = 'publish_wechat_article 是正式发布动作，必须传入 confirmPublish=true，并经过工具确认后才会执行'

/** Creates the draft, submits it for publishing and waits until WeChat reports it published. */
export async function publishWechatArticle(env: PublishEnv, options: PublishOptions): Promise<PublishResult> {
  if (options.confirmPublish !== true) throw new Error(CONFIRM_REQUIRED)
  const { lines, log } = logSink(options.onLog)
  const source = options.source ?? 'agent'
  let draft: DraftResult | null = null
  let publishId = ''
  try {
    draft = await createWechatDraft(env, { ...options, onLog: log })
    const account = await requireAccount(env)
    log('正在重新获取 Access Token 以提交发布...')
    const withToken = tokenRun(env, account, await freshToken(env, account), log)
    log('正在提交正式发布...')
    const submitted = objectOf(await withToken((t) => env.invoke('mp_freepublish_submit', { accessToken: t, mediaId: draft!.mediaId, ...proxyArg(account) })))
    const rawId = submitted.publish_id
    publishId = typeof rawId === 'number' && Number.isFinite(rawId) ? String(rawId) : typeof rawId === 'string' ? rawId.trim() : ''
    if (!publishId) throw new Error(`发布提交失败: ${json(submitted)}`)
    log(`发布任务已提交（publish_id=${publishId}）`)

    const attempts = clampOption(options.pollAttempts, 30, 1, 60)
    const interval = clampOption(options.pollIntervalMs, 2000, 500, 10000)
    let articleUrls: string[] | null = null
    for (let n = 1; n <= attempts; n++) {
      const status = objectOf(await withToken((t) => env.invoke('mp_freepublish_get', { accessToken: t, publishId, ...proxyArg(account) })))
      if (status.publish_status === 1) {
        log(`发布中...（${n}/${attempts}）`)
        await env.sleep(interval)
        continue
      }
      if (status.publish_status === 0) {
        const items = objectOf(status.article_detail).item
        articleUrls = (Array.isArray(items) ? items : [])
          .map((item) => objectOf(item).article_url)
          .filter((url): url is string => typeof url === 'string' && url !== '')
        log('正式发布成功')
        break
      }
      throw new Error(`发布失败: ${json(status)}`)
    }
    if (!articleUrls) throw new Error('发布超时：请稍后在公众号后台确认发布结果')
    if (!articleUrls.length) log('未获取到文章链接，请在公众号后台查看发布结果')
    await appendAuditEntry(env, {
      action: 'publish_article',
      source,
      sessionId: options.sessionId,
      title: draft.title,
      mediaId: draft.mediaId,
      publishId,
      previewUrl: draft.previewUrl,
      articleUrls,
      ok: true,
    })
    return { ...draft, logs: lines, publishId, articleUrls }
  } catch (error) {
    const message = errorMessage(error)
    await appendAuditEntry(env, {
      action: 'publish_article',
      source,
      sessionId: options.sessionId,
      title: options.title,
      mediaId: draft?.mediaId ?? '',
      publishId,
      previewUrl: draft?.previewUrl ?? '',
      articleUrls: [],
      ok: false,
      error: message,
    })
    throw error instanceof Error ? error : new Error(message)
  }
}

async function accountAndToken(env: PublishEnv): Promise<{ account: WechatMpConfig; token: string }> {
  const account = await requireAccount(env)
  return { account, token: await freshToken(env, account) }
}

/** One image to the article-image service; its WeChat address. */
export async function uploadWechatImage(env: PublishEnv, source: ImageSource): Promise<{ url: string; fileName: string; mimeType: string }> {
  const payload = await resolveImageSource(env, source, 'image.jpg')
  const { account, token } = await accountAndToken(env)
  const url = await env.invoke('mp_upload_image', {
    accessToken: token,
    fileBytes: payload.bytes,
    fileName: payload.fileName,
    mimeType: payload.mimeType,
    saveToMaterial: false,
    ...proxyArg(account),
  })
  if (!isWebAddress(url)) throw new Error(`上传图片失败，未返回可用 URL：${json(url)}`)
  return { url, fileName: payload.fileName, mimeType: payload.mimeType }
}

/** One image to the permanent material library, as a cover. */
export async function uploadWechatCoverMaterial(
  env: PublishEnv,
  source: ImageSource,
): Promise<{ mediaId: string; url: string; fileName: string; mimeType: string }> {
  const payload = await resolveImageSource(env, source, 'cover.jpg')
  const { account, token } = await accountAndToken(env)
  const answer = await uploadMaterial(env, account, token, payload)
  if (typeof answer.media_id !== 'string' || !answer.media_id) throw new Error(`封面图上传失败: ${json(answer)}`)
  return { mediaId: answer.media_id, url: typeof answer.url === 'string' ? answer.url : '', fileName: payload.fileName, mimeType: payload.mimeType }
}
