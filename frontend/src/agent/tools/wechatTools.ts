// The tools that carry an article to a WeChat post: title candidates, cover concepts, body
// image uploads, drafts, formal publication and the publication log. The title and cover logic
// lives here; uploads and drafts are the publishing flow's.

import { builtinTool, objectSchema } from './toolKit'
import type { ToolDefinition, ToolExecutionContext, ToolResult } from '../toolTypes'
import type { PublishEnv } from '../../publishing/wechatPublish'
import type { ImageSource } from '../../publishing/articleImages'

const ok = (data: unknown, displayText: string): ToolResult => ({ ok: true, data, displayText })
const refuse = (error: string): ToolResult => ({ ok: false, error })
const clamp = (n: number, low: number, high: number) => Math.min(Math.max(n, low), high)
const isText = (v: unknown): v is string => typeof v === 'string'
const trimmed = (v: unknown): string => (isText(v) ? v.trim() : '')

const schema = objectSchema

const tool = builtinTool

/** The editor's text, loaded on demand so the catalogue builds where no page exists. */
async function editorText(): Promise<string> {
  const { useEditorStore } = await import('../../editor/stores/editor')
  return useEditorStore().getContent()
}

// ---------------------------------------------------------------------------------------------
// Keywords

const TITLE_STOP_WORDS = new Set(['一个', '一种', '这个', '那个', '我们', '你们', '他们', '以及', '可以', '需要', '进行', '通过', '如果', '因为', '所以', '但是', '关于', '文章', '内容', '公众号', 'Markdown'])

function plainText(markdown: string): string {
  return markdown
    .replace(/```[\s\S]*?```/g, ' ')
    .replace(/~~~[\s\S]*?~~~/g, ' ')
    .replace(/!\[[^\]]*\]\([^)]*\)/g, ' ')
    .replace(/\]\([^)]*\)/g, ']')
    .replace(/^\s{0,3}(#{1,6}|>+)\s*/gm, ' ')
    .replace(/[*_~>#|[\]()`-]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
}

/** The most frequent words of an article: CJK runs of 2 to 8 characters and Latin words of 3 or more. */
export function extractKeywords(article: string, topic: string, n: number): string[] {
  const text = `${topic} ${plainText(article)}`
  const counts = new Map<string, number>()
  for (const m of text.matchAll(/[\u3400-\u9fff\uf900-\ufaff]{2,8}|[a-z][\w-]{2,}/gi)) {
    const token = m[0]
    if (TITLE_STOP_WORDS.has(token) || /^\d+$/.test(token)) continue
    counts.set(token, (counts.get(token) ?? 0) + 1)
  }
  return [...counts.entries()]
    .sort((a, b) => b[1] - a[1] || a[0].length - b[0].length)
    .slice(0, n)
    .map(([token]) => token)
}

const firstLevelHeading = (article: string): string => {
  const line = article.split(/\r\n|\n|\r/).find((l) => /^#\s+\S/.test(l.trim()))
  return line ? line.trim().replace(/^#\s+/, '').trim() : ''
}

// ---------------------------------------------------------------------------------------------
// Title candidates

export interface TitleCandidate {
  title: string
  style: string
  reason: string
  score?: number
  stars?: number
  length: number
  keywords: string[]
}

export interface TitleOptions {
  topic?: string
  count?: number
  tone?: string
  maxLength?: number
  audience?: string
  avoidClickbait?: boolean
  purpose?: string
  selectDefault?: boolean
}

const SCORE = /[（(]?\s*(\d{1,2}(?:\.\d+)?)\s*分/
const BAD_WORDS = ['推荐指数', '评分', '打分', '分数', '敏感内容提醒', '标题技巧', '点击率分析', '重要提醒']
const QUOTES = `"“”'‘’「」『』【】`
const quoteRun = new RegExp(`^[${QUOTES}]+|[${QUOTES}]+$`, 'g')

export function normaliseTitle(text: string): string {
  return text
    .trim()
    .replace(quoteRun, '')
    .replace(/^\d+[.、)\]]\s*/, '')
    .replace(/^[-*•]\s*/, '')
    .replace(/\s*[（(【[]\s*(推荐指数|评分|打分|分数|★|⭐)[^）)】\]]*[）)】\]]?\s*$/, '')
    .replace(/[:：]$/, '')
    .replace(quoteRun, '')
    .replace(/\s+/g, ' ')
    .trim()
}

function balanced(text: string): boolean {
  const open = [...text].filter((c) => '([{（【'.includes(c)).length
  const close = [...text].filter((c) => ')]}）】'.includes(c)).length
  return open === close
}

export function isValidTitle(title: string): boolean {
  if ([...title].length < 4) return false
  if (/^[-—–]+$/.test(title)) return false
  if (BAD_WORDS.some((w) => title.includes(w))) return false
  if (/^\d+(\.\d+)?$/.test(title)) return false
  if (/^[|#>]/.test(title)) return false
  if (!/[\u3400-\u9fff\uf900-\ufaffa-z]/i.test(title)) return false
  return balanced(title)
}

function candidateText(line: string): string | null {
  if (line.startsWith('### ')) return line.slice(4)
  const numbered = /^\d+[.、]\s*(.*)$/.exec(line)
  if (numbered) return SCORE.test(numbered[1]) ? null : numbered[1]
  const bullet = /^[-*•]\s+(.*)$/.exec(line)
  return bullet ? bullet[1] : null
}

/** Title candidates from the model's answer, scored from their own line and the three above. */
export function parseAiTitles(answer: string, article: string, options: TitleOptions = {}): TitleCandidate[] {
  const lines = answer.split(/\r\n|\n|\r/).map((l) => l.trim()).filter(Boolean)
  const keywords = extractKeywords(article, '', 6)

  const reasons = new Map<string, string>()
  const analysis = lines.findIndex((l) => l.includes('标题分析说明') || l.includes('标题技巧与点击率分析'))
  if (analysis >= 0) {
    for (const line of lines.slice(analysis + 1)) {
      if (line.startsWith('## ')) break
      const m = /^\d+[.、]\s*(.*)$/.exec(line)
      if (!m) continue
      const rest = m[1].replace(/\*\*/g, '')
      const cut = rest.search(/[:：]/)
      if (cut < 0) continue
      reasons.set(normaliseTitle(rest.slice(0, cut)), rest.slice(cut + 1).replace(/^[-—\s]+/, '').trim())
    }
  }

  const heading = lines.findIndex((l) => /^#{2,3} (标题推荐|候选标题|推荐标题|标题候选)/.test(l))
  let from = 0
  let to = lines.length
  if (heading >= 0) {
    from = heading + 1
    const end = lines.findIndex((l, i) => i >= from && l.startsWith('## '))
    to = end >= 0 ? end : lines.length
  }

  const seen = new Set<string>()
  const out: TitleCandidate[] = []
  for (let i = from; i < to; i++) {
    const raw = candidateText(lines[i])
    if (raw === null) continue
    const title = normaliseTitle(raw)
    if (!isValidTitle(title) || seen.has(title)) continue
    seen.add(title)
    let score: number | undefined
    let stars = 0
    // Nearest first; the first score line closes the search, so the stars of the candidate
    // above it never pass to this one.
    for (let j = i; j >= Math.max(0, i - 3); j--) {
      stars = Math.max(stars, (lines[j].match(/⭐/g) ?? []).length)
      const m = SCORE.exec(lines[j])
      if (m) {
        score = Number(m[1])
        break
      }
    }
    out.push({ title, style: 'AI 推荐', reason: reasons.get(title) ?? '', ...(score !== undefined ? { score } : {}), ...(stars ? { stars } : {}), length: [...title].length, keywords })
  }
  const count = clamp(options.count ?? 8, 3, 12)
  return out.sort((a, b) => (b.score ?? 0) - (a.score ?? 0) || (b.stars ?? 0) - (a.stars ?? 0)).slice(0, count)
}

const TITLE_TEMPLATES: Array<{ style: string; title: string; reason: string }> = [
  { style: '深度分析', title: '{S}：真正值得关注的不是结果，而是路径', reason: '用转折制造信息差，适合观点型公众号文章{A}。' },
  { style: '清单总结', title: '关于{K1}，这 {N} 个判断更关键', reason: '明确承诺读者将获得结构化判断，利于打开率。' },
  { style: '问题引入', title: '{K1}正在改变什么？', reason: '用问题引导阅读，适合趋势、复盘、观察类内容。' },
  { style: '反常识', title: '别只看{K1}，更要看懂{K2}', reason: '制造轻微冲突，突出文章中的关键洞察。' },
  { style: '专业解释', title: '{S}背后的底层逻辑', reason: '适合偏专业、方法论或产品分析文章。' },
  { style: '过程复盘', title: '从{K1}到{K2}：一次完整复盘', reason: '强调过程和链路，适合项目总结或实践记录。' },
  { style: '观点推进', title: '{K1}不是终点，{K2}才是下一步', reason: '给出明确观点，适合有结论的公众号文章。' },
  { style: '个人叙事', title: '我重新理解了{S}', reason: '更口语化，适合经验、思考和创作札记。' },
  { style: '直接实用', title: '{S}实战指南', reason: '直给价值，适合教程、工具和操作型文章。' },
  { style: '价值判断', title: '为什么说{K1}值得现在就重视？', reason: '突出时效和必要性，适合行业观察。' },
]
const TONE_FIRST: Record<string, string[]> = {
  professional: ['专业解释', '过程复盘', '直接实用', '价值判断'],
  conversational: ['个人叙事', '问题引入', '清单总结', '直接实用'],
  opinionated: ['反常识', '观点推进', '深度分析', '价值判断'],
}

/** Titles from fixed templates, for when the model gives none. */
export function localTitleCandidates(article: string, options: TitleOptions = {}): TitleCandidate[] {
  const count = clamp(options.count ?? 8, 3, 12)
  const max = clamp(options.maxLength ?? 28, 12, 48)
  const keywords = extractKeywords(article, trimmed(options.topic), 6)
  const subject = trimmed(options.topic) || firstLevelHeading(article) || keywords[0] || '这篇文章'
  const k1 = keywords[0] ?? subject
  const k2 = keywords.find((k) => k !== k1) ?? '方法'
  const audience = trimmed(options.audience)
  const fill = (t: string) =>
    t
      .replaceAll('{S}', subject)
      .replaceAll('{K1}', k1)
      .replaceAll('{K2}', k2)
      .replaceAll('{N}', String(keywords.length ? clamp(keywords.length, 3, 5) : 3))
      .replaceAll('{A}', audience ? `，更贴近${audience}的阅读动机` : '')
  const first = TONE_FIRST[options.tone ?? ''] ?? []
  const ordered = [...first.map((s) => TITLE_TEMPLATES.find((t) => t.style === s)!), ...TITLE_TEMPLATES.filter((t) => !first.includes(t.style))]
  const seen = new Set<string>()
  const out: TitleCandidate[] = []
  for (const t of ordered) {
    let title = fill(t.title).replace(/\s+/g, '')
    if ([...title].length > max) title = [...title].slice(0, Math.max(8, max - 1)).join('').replace(/[，。；：、,.!?！？]+$/, '')
    if (seen.has(title)) continue
    seen.add(title)
    out.push({ title, style: t.style, reason: fill(t.reason), length: [...title].length, keywords })
  }
  return out.slice(0, count)
}

/** The model's title answer for an article, or a failure (the caller falls back to templates). */
export type TitleGenerator = (article: string, context: ToolExecutionContext) => Promise<string>

/** How titles are asked of the model: the editor AI processor's title prompt; tests hand in their own. */
export const titleSources: { generate: TitleGenerator | null } = {
  generate: async (article, context) => {
    const { aiProcessor } = await import('../editorAi')
    return aiProcessor.generateTitles(article, {
      model: context.model,
      registerCancelHandler: (cancel) => {
        if (context.signal?.aborted) cancel()
        else context.signal?.addEventListener('abort', cancel, { once: true })
      },
    })
  },
}

function pickDefault(candidates: TitleCandidate[]): TitleCandidate | null {
  let best: TitleCandidate | null = null
  for (const c of candidates) {
    if (!best || (c.score ?? 0) > (best.score ?? 0) || ((c.score ?? 0) === (best.score ?? 0) && (c.stars ?? 0) > (best.stars ?? 0))) best = c
  }
  return best
}

export const generateTitleCandidatesTool = tool(
  'generate_title_candidates',
  '使用 Caldora 编辑器同款智能标题推荐能力，基于当前文章或指定内容生成微信公众号标题候选。创作完整文章时可用于选择默认标题；用户单独要求标题推荐时返回候选供用户选择。',
  schema({
    content: { type: 'string', description: '文章内容，留空则使用当前编辑器内容' },
    topic: { type: 'string', description: '文章主题' },
    count: { type: 'integer', minimum: 3, maximum: 12, description: '候选数量，默认 8' },
    tone: { type: 'string', enum: ['wechat', 'professional', 'conversational', 'opinionated'], description: '标题风格' },
    maxLength: { type: 'integer', description: '标题最大长度，默认 28' },
    audience: { type: 'string', description: '目标读者' },
    avoidClickbait: { type: 'boolean', description: '避免标题党，默认 true' },
    purpose: { type: 'string', enum: ['article_creation', 'standalone_recommendation'], description: '用途：创作文章时选默认标题，或单独推荐标题' },
    selectDefault: { type: 'boolean', description: '是否选出默认标题' },
  }),
  async (args: TitleOptions & { content?: string }, context) => {
    const article = isText(args.content) && args.content.trim() ? args.content : await editorText()
    if (!article.trim()) return refuse('当前没有可生成标题的文章内容')
    const options: TitleOptions = { ...args, avoidClickbait: args.avoidClickbait ?? true }
    let raw: string | undefined
    let candidates: TitleCandidate[] = []
    if (titleSources.generate) {
      try {
        raw = await titleSources.generate(article, context)
        candidates = parseAiTitles(raw, article, options)
      } catch (error) {
        if (context.signal?.aborted) throw error
        console.warn('[agent] AI title generation failed, fallback to local title templates:', error)
        raw = undefined
      }
    }
    const fromModel = candidates.length > 0
    if (!fromModel) candidates = localTitleCandidates(article, options)
    const wantsDefault = args.selectDefault === true || (args.selectDefault === undefined && args.purpose !== 'standalone_recommendation')
    const chosen = wantsDefault ? pickDefault(candidates) : null
    const lines = candidates.map((c, i) => `${i + 1}. ${c.title}${c.score !== undefined ? `（${c.score}分）` : ''}${c === chosen ? ' 默认' : ''}`)
    const data = {
      sourceChars: article.length,
      source: fromModel ? 'editor_ai_title_prompt' : 'local_fallback',
      defaultTitle: chosen?.title ?? null,
      candidates,
      ...(fromModel ? { raw } : {}),
    }
    return ok(data, [`已生成 ${candidates.length} 个公众号标题候选：`, ...lines].join('\n'))
  },
)

// ---------------------------------------------------------------------------------------------
// Cover concepts

const EDITORIAL_PALETTES: Record<string, string[]> = {
  minimal: ['#F7F5EF', '#1F2933', '#B8C0B8'],
  business: ['#F4F7FB', '#19324D', '#D7A84F'],
  storytelling: ['#FFF3E8', '#3A2B26', '#D56A3D'],
}

export const generateCoverRecommendationTool = tool(
  'generate_cover_recommendation',
  '基于当前文章或指定内容生成公众号封面方案，包含视觉概念、图片生成提示词、构图、配色、检索词和替代文本。',
  schema({
    content: { type: 'string', description: '文章内容，留空则使用当前编辑器内容' },
    title: { type: 'string', description: '文章标题' },
    topic: { type: 'string', description: '文章主题' },
    count: { type: 'integer', minimum: 2, maximum: 8, description: '方案数量，默认 4' },
    style: { type: 'string', enum: ['editorial', 'minimal', 'business', 'storytelling'], description: '视觉风格' },
    audience: { type: 'string', description: '目标读者' },
  }),
  async (args: { content?: string; title?: string; topic?: string; count?: number; style?: string; audience?: string }) => {
    const article = isText(args.content) && args.content.trim() ? args.content : await editorText()
    const topic = trimmed(args.topic)
    const title = trimmed(args.title)
    if (!article.trim() && !topic && !title) return refuse('请提供文章内容、标题或主题后再生成封面方案')
    const count = clamp(args.count ?? 4, 2, 8)
    const S = topic || title || firstLevelHeading(article) || extractKeywords(article, '', 1)[0] || '这篇文章'
    const keywords = extractKeywords(article, S, 5)
    const keywordText = keywords.length ? keywords.join('、') : S
    const audience = trimmed(args.audience)
    const audienceNote = audience ? `目标读者：${audience}。` : ''
    const K0 = keywords[0] ?? S
    const K1 = keywords[1] ?? S
    const base = { aspectRatio: '2.35:1' }
    const concepts = [
      {
        concept: `${S}主题概念封面`,
        prompt: `微信公众号文章封面，主题为“${S}”，提炼关键词：${keywordText}。${audienceNote}画面干净、有编辑感，中心主体明确，留出标题排版空间，避免杂乱元素。`,
        composition: '中间主视觉 + 上方短标题留白 + 底部小号副标题区域。',
        palette: EDITORIAL_PALETTES[args.style ?? ''] ?? ['#F5F0EA', '#243B3B', '#D6A35C'],
        sourceQuery: `${S} ${keywords.slice(0, 2).join(' ')} editorial cover`,
        altText: `${S}主题公众号封面图`,
        textOverlay: title || S,
      },
      {
        concept: `${K0}信息图式封面`,
        prompt: `极简信息图封面，围绕“${K0}”呈现 3 个抽象模块，适合公众号深度分析文章，现代中文排版，高清，留白充足。`,
        composition: '三栏信息结构或阶梯式结构，突出“问题-分析-结论”的阅读路径。',
        palette: ['#FFFFFF', '#2F4F4F', '#8CA6A3'],
        sourceQuery: `${K0} infographic cover`,
        altText: `${K0}信息图封面`,
        textOverlay: title || K0,
      },
      {
        concept: `${S}场景化封面`,
        prompt: `场景化公众号封面，表现“${S}”的真实使用或工作场景，人物不看镜头，光线自然，画面有故事感，适合知识型文章。`,
        composition: '前景人物/物件 + 背景环境 + 一处高对比标题留白。',
        palette: ['#F8EFE2', '#2E2A27', '#C9814A'],
        sourceQuery: `${S} workspace scene`,
        altText: `${S}场景化公众号封面`,
        textOverlay: title || S,
      },
      {
        concept: `${K1}抽象隐喻封面`,
        prompt: `抽象隐喻风格封面，用简洁几何形状表达“${K1}”，克制、高级、适合公众号观点文章，不要卡通，不要复杂背景。`,
        composition: '大面积纯色背景 + 单一几何主形 + 角落标题区域。',
        palette: ['#F2EEE8', '#111827', '#6D8D95'],
        sourceQuery: `${K1} abstract editorial`,
        altText: `${K1}抽象主题封面`,
        textOverlay: title || S,
      },
    ]
    const recommendations = concepts.slice(0, count).map((c) => ({ ...c, ...base }))
    return ok({ sourceChars: article.length, recommendations }, `已生成 ${recommendations.length} 个公众号封面方案。`)
  },
)

// ---------------------------------------------------------------------------------------------
// Uploads, drafts and publication, through the publishing flow

async function publishing() {
  const [flow, images, pageEnv] = await Promise.all([
    import('../../publishing/wechatPublish'),
    import('../../publishing/articleImages'),
    import('../../publishing/pageEnv'),
  ])
  return { ...flow, ...images, ...pageEnv }
}
type Publishing = Awaited<ReturnType<typeof publishing>>
let loaded: Publishing | null = null
async function loadPublishing(): Promise<Publishing> {
  return (loaded ??= await publishing())
}
if (typeof window !== 'undefined' && typeof document !== 'undefined') void loadPublishing().catch(() => {})

/** The publishing flow's view of the page; tests hand in their own. */
export const wechatServices: { env: () => PublishEnv } = {
  env: () => {
    if (!loaded) throw new Error('发布模块尚未加载')
    return loaded.pagePublishEnv()
  },
}

/**
 * Whether a local image lies outside the folders publishing reads from (the document's folder
 * and the open project). Such a file is read only after the user agreed; unknown means ask.
 */
export function isOutsideImageRoots(path: string): boolean {
  if (!loaded) return true
  try {
    const p = loaded.localPathOf(path.trim())
    return loaded.refuseImagePath(p, wechatServices.env().imageRoots()) !== null
  } catch {
    return true
  }
}

/**
 * The source to hand the flow for a local path: inside the publishing folders the flow reads
 * it itself; outside them the user has agreed to this upload, so the file is read here, and
 * it must still be an image file.
 */
export async function localImageSource(path: string, fileName?: string, mimeType?: string): Promise<ImageSource> {
  const flow = await loadPublishing()
  if (!isOutsideImageRoots(path)) return { path, fileName, mimeType }
  const absolute = flow.normalizeAbsolutePath(flow.localPathOf(path.trim()))
  if (!absolute) throw new Error(`图片路径无效，已拒绝读取：${path}`)
  const refusal = flow.refuseImagePath(absolute, [absolute])
  if (refusal) throw new Error(refusal)
  const bytes = await wechatServices.env().readFile(absolute)
  if (!flow.looksLikeImage(bytes)) throw new Error(`不是图片文件，已拒绝读取：${path}`)
  const name = fileName || absolute.slice(absolute.lastIndexOf('/') + 1)
  return { bytes: Array.from(bytes), fileName: name, mimeType: mimeType || flow.mimeOfName(name) }
}

const withFlow = (name: string, description: string, inputSchema: ReturnType<typeof schema>, execute: (args: any, context: ToolExecutionContext, flow: Publishing) => Promise<ToolResult>) =>
  tool(name, description, inputSchema, async (args, context) => execute(args, context, await loadPublishing()))

interface UploadArgs {
  imagePath?: string
  imageUrl?: string
  imageDataUrl?: string
  fileName?: string
  mimeType?: string
}

export const uploadImageTool: ToolDefinition = {
  ...withFlow(
    'upload_image',
    '将本地图片、远程图片或 data URL 上传到公众号正文图片接口，返回可写入公众号正文的微信图片 URL。',
    schema({
      imagePath: { type: 'string', description: '本地图片绝对路径或 asset 地址' },
      imageUrl: { type: 'string', description: '远程图片 URL' },
      imageDataUrl: { type: 'string', description: '图片 data URL' },
      fileName: { type: 'string', description: '文件名' },
      mimeType: { type: 'string', description: 'MIME 类型' },
    }),
    async (args: UploadArgs, _context, flow) => {
      const fileName = trimmed(args.fileName) || undefined
      const mimeType = trimmed(args.mimeType) || undefined
      let source: ImageSource
      if (trimmed(args.imagePath)) source = await localImageSource(trimmed(args.imagePath), fileName, mimeType)
      else if (trimmed(args.imageUrl)) source = { url: trimmed(args.imageUrl), fileName, mimeType }
      else if (trimmed(args.imageDataUrl)) source = { dataUrl: trimmed(args.imageDataUrl), fileName, mimeType }
      else return refuse('请提供 imagePath、imageUrl 或 imageDataUrl')
      const data = await flow.uploadWechatImage(wechatServices.env(), source)
      return ok(data, `图片已上传到公众号正文图片接口：${data.url}`)
    },
  ),
  confirmWhen: (args: UploadArgs) => Boolean(trimmed(args?.imagePath)) && isOutsideImageRoots(trimmed(args.imagePath)),
}

interface DraftArgs {
  title?: string
  content?: string
  coverMediaId?: string
  coverImagePath?: string
  coverImageUrl?: string
  coverImageDataUrl?: string
  coverFileName?: string
  coverMimeType?: string
  author?: string
  digest?: string
  contentSourceUrl?: string
  openComment?: boolean
  fansCommentOnly?: boolean
  includeWatermark?: boolean
  confirmPublish?: boolean
}

async function draftOptions(args: DraftArgs, context: ToolExecutionContext) {
  const content = isText(args.content) && args.content.trim() ? args.content : await editorText()
  const title = trimmed(args.title) || firstLevelHeading(content) || '未命名文章'
  const fileName = trimmed(args.coverFileName) || undefined
  const mimeType = trimmed(args.coverMimeType) || undefined
  let coverImage: ImageSource | undefined
  if (trimmed(args.coverImagePath)) coverImage = await localImageSource(trimmed(args.coverImagePath), fileName, mimeType)
  else if (trimmed(args.coverImageUrl)) coverImage = { url: trimmed(args.coverImageUrl), fileName, mimeType }
  else if (trimmed(args.coverImageDataUrl)) coverImage = { dataUrl: trimmed(args.coverImageDataUrl), fileName, mimeType }
  const draft = Object.fromEntries(
    (['author', 'digest', 'contentSourceUrl', 'openComment', 'fansCommentOnly'] as const).filter((k) => args[k] !== undefined).map((k) => [k, args[k]]),
  )
  return {
    title,
    content,
    coverMediaId: trimmed(args.coverMediaId) || undefined,
    coverImage,
    draft,
    includeWatermark: args.includeWatermark,
    source: 'agent' as const,
    sessionId: context.sessionId,
  }
}

const draftProperties = {
  title: { type: 'string', description: '文章标题，留空则取一级标题' },
  content: { type: 'string', description: 'Markdown 正文，留空则使用当前编辑器内容' },
  coverMediaId: { type: 'string', description: 'upload_cover_image 返回的 coverMediaId，优先使用' },
  coverImagePath: { type: 'string', description: '封面本地图片路径，留空则尝试正文第一张图片' },
  coverImageUrl: { type: 'string', description: '封面图片 URL' },
  coverImageDataUrl: { type: 'string', description: '封面图片 data URL' },
  coverFileName: { type: 'string', description: '封面文件名' },
  coverMimeType: { type: 'string', description: '封面 MIME 类型' },
  author: { type: 'string', description: '作者，最多 16 个字符' },
  digest: { type: 'string', description: '摘要' },
  contentSourceUrl: { type: 'string', description: '原文链接' },
  openComment: { type: 'boolean', description: '是否打开评论' },
  fansCommentOnly: { type: 'boolean', description: '是否仅粉丝可评论' },
  includeWatermark: { type: 'boolean', description: '是否追加发布水印，默认跟随用户设置' },
}

export const createWechatDraftTool = withFlow(
  'create_wechat_draft',
  '使用当前公众号配置，将当前编辑器内容或指定 Markdown 内容创建为微信公众号草稿；会真实调用微信 draft/add 接口，并在成功后返回草稿预览地址。封面优先使用 upload_cover_image 返回的 coverMediaId。',
  schema(draftProperties),
  async (args: DraftArgs, context, flow) => {
    const options = { ...(await draftOptions(args, context)), requirePreviewUrl: true, previewPollAttempts: 6, previewPollIntervalMs: 1000 }
    const result = await flow.createWechatDraft(wechatServices.env(), options)
    return ok(result, `公众号草稿创建成功，预览地址：${result.previewUrl}`)
  },
)

export const publishWechatArticleTool = withFlow(
  'publish_wechat_article',
  '高风险工具：创建公众号草稿后提交正式发布，并轮询发布状态；封面优先使用 upload_cover_image 返回的 coverMediaId；必须 confirmPublish=true 且通过工具确认。',
  schema({ ...draftProperties, confirmPublish: { type: 'boolean', description: '必须为 true 才会正式发布' } }),
  async (args: DraftArgs, context, flow) => {
    if (args.confirmPublish !== true) return refuse('正式发布必须显式传入 confirmPublish=true，并经过工具确认。')
    const result = await flow.publishWechatArticle(wechatServices.env(), { ...(await draftOptions(args, context)), confirmPublish: true })
    return ok(
      result,
      result.articleUrls.length ? `公众号文章已正式发布：${result.articleUrls.join(' ')}` : `公众号文章已提交发布，publish_id=${result.publishId}`,
    )
  },
)

export const getWechatPublishLogTool = withFlow(
  'get_wechat_publish_log',
  '查询 Caldora 本地微信公众号草稿创建和正式发布审计日志，可按动作、来源、会话和成功状态过滤。',
  schema({
    limit: { type: 'integer', minimum: 1, maximum: 100, description: '最多返回条数，默认 20' },
    action: { type: 'string', enum: ['create_draft', 'publish_article'], description: '动作' },
    ok: { type: 'boolean', description: '是否成功' },
    source: { type: 'string', enum: ['agent', 'editor'], description: '来源' },
    sessionId: { type: 'string', description: '会话 ID' },
  }),
  async (args: { limit?: number; action?: string; ok?: boolean; source?: string; sessionId?: string }, _context, flow) => {
    const limit = typeof args.limit === 'number' && Number.isFinite(args.limit) ? clamp(Math.floor(args.limit), 1, 100) : 20
    const all = await flow.getWechatPublishAuditLog(wechatServices.env())
    const logs = all
      .filter((e) => (!args.action || e.action === args.action) && (args.ok === undefined || e.ok === args.ok))
      .filter((e) => (!args.source || e.source === args.source) && (!args.sessionId || e.sessionId === args.sessionId))
      .slice(0, limit)
    return ok({ total: all.length, returned: logs.length, logs }, `已查询公众号发布审计日志：返回 ${logs.length} 条，共 ${all.length} 条。`)
  },
)

export const wechatTools: ToolDefinition[] = [
  generateTitleCandidatesTool,
  generateCoverRecommendationTool,
  uploadImageTool,
  createWechatDraftTool,
  publishWechatArticleTool,
  getWechatPublishLogTool,
]
