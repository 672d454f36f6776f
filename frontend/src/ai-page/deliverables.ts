// Deliverables: the Markdown documents the agent saves become versioned records on their
// assistant message, named for the project folder, listed in a registry kept in local storage,
// and linked to later requests that revise or refer to them.

import type { AgentMessage, AgentSession } from '../agent/tools/sessions'
import type { ToolInvocation } from '../agent/events'

export interface ArtifactSource {
  title?: string
  url: string
  source?: string
}

export interface ArtifactRecord {
  id: string
  parentId: string | null
  sessionId: string
  messageId: string
  title: string
  baseTitle: string
  fileName: string
  diskName: string
  version: number
  type: 'article' | 'outline'
  status: 'draft' | 'reviewed' | 'published'
  contentType: 'text/markdown'
  content: string
  summary: string
  createdAt: number
  updatedAt: number
  savedPath: string | null
  toolOrigin: 'creation_agent' | 'session_artifact' | 'legacy_session'
  metadata: { prompt: string; sessionTitle: string; charCount: number; wordCount: number; sources: ArtifactSource[] }
  coverImage?: { url?: string; mediaId?: string; source?: string; provider?: string }
}

export const DEFAULT_ARTIFACT_TITLE = 'AI 创作内容'
const random36 = (n: number) => Array.from({ length: n }, () => Math.floor(Math.random() * 36).toString(36)).join('')

/** Backslash, slash, colon, asterisk, question mark, quotes, angle brackets and bars become "_". */
export function fileSafeTitle(name: string): string {
  return name.replace(/[\\/:*?"<>|]/g, '_').trim().slice(0, 100) || 'untitled'
}

function firstHeading(content: string): string | null {
  for (const line of content.split('\n')) {
    const m = /^#{1,6}\s+(.+?)\s*#*\s*$/.exec(line.trim())
    if (m) return m[1]!.trim()
  }
  return null
}

export function deriveTitle(content: string, userText = ''): string {
  const raw = firstHeading(content) || content.split('\n').map((l) => l.trim()).find(Boolean) || userText.trim() || DEFAULT_ARTIFACT_TITLE
  const cut = [...raw].length > 40 ? [...raw].slice(0, 40).join('') + '…' : raw
  return fileSafeTitle(cut) || DEFAULT_ARTIFACT_TITLE
}

const H1 = /^#\s+\S/
const SUB_HEADING = /^#{2,6}\s+/

export function normalizeArtifactContent(raw: string, title: string): string {
  let text = raw.replace(/^\uFEFF/, '').replace(/\r\n/g, '\n')
  const lines = text.split('\n')
  if (lines.length >= 3 && /^```(markdown|md)?\s*$/i.test(lines[0]!.trim()) && lines[lines.length - 1]!.trim() === '```') {
    text = lines.slice(1, -1).join('\n')
  } else if (lines.length >= 4 && /^```(markdown|md)?\s*$/i.test(lines[0]!.trim()) && lines[lines.length - 1] === '' && lines[lines.length - 2]!.trim() === '```') {
    text = lines.slice(1, -2).join('\n')
  }
  if (!text.split('\n').some((l) => l.trim())) return `# ${title}\n`
  const demote = (t: string) => {
    let seen = false
    return t
      .split('\n')
      .map((l) => {
        if (!H1.test(l)) return l
        if (!seen) return (seen = true), l
        return `#${l}`
      })
      .join('\n')
  }
  const all = text.split('\n')
  if (all.some((l) => H1.test(l))) return demote(text)
  const idx = all.findIndex((l) => l.trim())
  const first = all[idx]!.trim()
  if (SUB_HEADING.test(first) || first === title || fileSafeTitle(first) === title) {
    all[idx] = `# ${title}`
    return demote(all.join('\n'))
  }
  return `# ${title}\n\n${text}`
}

export function artifactType(title: string, content: string): 'article' | 'outline' {
  if (/大纲|提纲|outline/i.test(title)) return 'outline'
  return content.split('\n').some((l) => /^#{1,3}\s+(大纲|提纲|Outline)/.test(l.trim())) ? 'outline' : 'article'
}

export function artifactNames(title: string, now = Date.now(), rand = () => random36(2)): { fileName: string; diskName: string } {
  const stem =
    title
      .replace(/[<>:"/\\|?*\u0000-\u001f]/g, ' ')
      .trim()
      .replace(/\s+/g, '_')
      .slice(0, 80)
      .replace(/^_+|_+$/g, '') || 'artifact'
  return { fileName: `${stem}.md`, diskName: `${stem}-${now.toString(36).slice(-6)}${rand()}.md` }
}

export function artifactStatus(message: AgentMessage): ArtifactRecord['status'] {
  const tools = message.toolInvocations ?? []
  if (tools.some((t) => t.name === 'publish_wechat_article' && t.state === 'output-available')) return 'published'
  if ((message.reviewResult as { approved?: boolean } | undefined)?.approved) return 'reviewed'
  return 'draft'
}

export function wordCount(content: string): number {
  return content.replace(/[#>*_`~-]/g, ' ').split(/\s+/).filter(Boolean).length
}

export function collectSources(content: string, message: AgentMessage): ArtifactSource[] {
  const byUrl = new Map<string, ArtifactSource>()
  for (const m of content.matchAll(/https?:\/\/[^\s<>()[\]"'“”]+/g)) byUrl.set(m[0], { url: m[0] })
  for (const inv of message.toolInvocations ?? []) {
    const citations = (inv.output as { citations?: unknown } | undefined)?.citations
    if (!Array.isArray(citations)) continue
    for (const c of citations) {
      if (c && typeof c.url === 'string') byUrl.set(c.url, { title: c.title, url: c.url, source: c.source })
    }
  }
  return [...byUrl.values()].slice(0, 24)
}

function coverFromTools(message: AgentMessage): ArtifactRecord['coverImage'] | undefined {
  const calls = (message.toolInvocations ?? []).filter((t) => t.name === 'upload_cover_image' && t.state === 'output-available')
  const data = (calls[calls.length - 1]?.output as { data?: { coverImage?: ArtifactRecord['coverImage'] } } | undefined)?.data
  return data?.coverImage?.url ? data.coverImage : undefined
}

// ---------------------------------------------------------------------------------------
// Linking a request to an earlier deliverable

const REVISION_WORDS = ['修改', '调整', '优化', '润色', '改写', '重写', '扩写', '缩写', '精简', '压缩', '补充', '完善', '更新', '迭代', '修订', '换成', '改成', '改为', '增强', '弱化', '换个说法', '改改', '重来', '重新', '不行', '不对', '改一下', '第二段', '第三段', '上一版', '上版', '这版', '这个版本', '当前版本']
const REVISION_PATTERNS = [/再.*调整/, /不.*满意/, /第.*段/, /修.*改/, /调.*整/, /润.*色/, /v\d+/i]
const REFERENCE_WORDS = ['发布', '草稿', '公众号', '封面', '配图', '排版', '格式化', '主题', '复制', '保存', '导出', '打开', '上传', '推送', '预览', '这篇', '本文', '当前文章', '当前内容', '刚才', '上一版', '上版', '这个版本', '当前版本']
const RECENT_WORDS = ['上次', '上一篇', '之前', '刚才', '最近', '那篇', '这篇', '本文', '当前文章', '当前内容', '上一版', '上版']

export const hasRevisionIntent = (t: string) => REVISION_WORDS.some((w) => t.includes(w)) || REVISION_PATTERNS.some((p) => p.test(t))
export const hasReferenceIntent = (t: string) => REFERENCE_WORDS.some((w) => t.includes(w))

export interface LinkedArtifact {
  message: AgentMessage
  artifact: ArtifactRecord
  isRevision: boolean
}

function sessionArtifacts(session: AgentSession): Array<{ message: AgentMessage; artifact: ArtifactRecord }> {
  return session.messages.filter((m) => m.role === 'assistant' && m.artifact).map((m) => ({ message: m, artifact: m.artifact as ArtifactRecord }))
}

const normalizeWords = (t: string) => t.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, ' ')

export function linkRequest(text: string, session: AgentSession | null, all: AgentSession[]): LinkedArtifact | null {
  const revision = hasRevisionIntent(text)
  if (!revision && !hasReferenceIntent(text)) return null
  const own = session ? sessionArtifacts(session) : []
  if (own.length) {
    const last = own[own.length - 1]!
    return { ...last, isRevision: revision }
  }
  const ranked = all
    .flatMap(sessionArtifacts)
    .sort((a, b) => (b.artifact.updatedAt ?? b.message.createdAt) - (a.artifact.updatedAt ?? a.message.createdAt))
  if (!ranked.length) return null
  if (RECENT_WORDS.some((w) => text.includes(w))) {
    const other = ranked.find((r) => r.artifact.sessionId !== session?.id) ?? ranked[0]!
    return { ...other, isRevision: revision }
  }
  const hay = normalizeWords(text)
  let best: { r: (typeof ranked)[number]; score: number } | null = null
  for (const r of ranked) {
    const a = r.artifact
    const words = new Set(normalizeWords([a.title, a.baseTitle, a.fileName, a.metadata?.sessionTitle, a.metadata?.prompt].join(' ')).split(' ').filter((w) => w.length >= 2))
    let score = 0
    for (const w of words) if (hay.includes(w)) score++
    if (score > 0 && (!best || score > best.score)) best = { r, score }
  }
  return best ? { ...best.r, isRevision: revision } : null
}

// ---------------------------------------------------------------------------------------
// Building the record

export interface BuildInput {
  result: { fileName: string; diskName: string; version: number; content: string; coverImage?: ArtifactRecord['coverImage'] }
  session: AgentSession
  message: AgentMessage
  userText: string
  /** The deliverable this request revises, if it does. */
  revisionOf?: ArtifactRecord | null
  now?: number
}

export function buildArtifact(o: BuildInput): ArtifactRecord {
  const now = o.now ?? Date.now()
  const prev = o.revisionOf ?? null
  const title = prev ? prev.baseTitle : deriveTitle(o.result.content, o.userText)
  const content = normalizeArtifactContent(o.result.content, title)
  const names = artifactNames(title, now)
  const cover = o.result.coverImage ?? coverFromTools(o.message) ?? prev?.coverImage
  return {
    id: `artifact_${now}_${random36(8)}`,
    parentId: prev?.id ?? null,
    sessionId: o.session.id,
    messageId: o.message.id,
    title,
    baseTitle: title,
    fileName: names.fileName,
    diskName: names.diskName,
    version: prev ? prev.version + 1 : Math.max(0, o.result.version | 0),
    type: artifactType(title, content),
    status: artifactStatus(o.message),
    contentType: 'text/markdown',
    content,
    summary: prev ? `已基于上一版生成新的 Markdown 交付物版本：${names.fileName}。` : `已生成 Markdown 交付物：${names.fileName}。`,
    createdAt: now,
    updatedAt: now,
    savedPath: null,
    toolOrigin: 'creation_agent',
    metadata: { prompt: o.userText, sessionTitle: o.session.title, charCount: content.length, wordCount: wordCount(content), sources: collectSources(content, o.message) },
    ...(cover ? { coverImage: cover } : {}),
  }
}

// ---------------------------------------------------------------------------------------
// Registry in local storage

export const ARTIFACT_REGISTRY_KEY = 'caldora_artifact_registry_v1'
export const MAX_REGISTRY_RECORDS = 800

export type RegistryRecord = Omit<ArtifactRecord, 'content' | 'summary' | 'coverImage' | 'status'> & { sessionTitle: string; checkpointId?: number | null; status: string }

export interface ArtifactRegistry {
  version: 1
  updatedAt: number
  bySession: Record<string, string[]>
  records: Record<string, RegistryRecord>
}

const emptyRegistry = (): ArtifactRegistry => ({ version: 1, updatedAt: 0, bySession: {}, records: {} })

export function readRegistry(store: Pick<Storage, 'getItem'> = localStorage): ArtifactRegistry {
  try {
    const v = JSON.parse(store.getItem(ARTIFACT_REGISTRY_KEY) ?? 'null')
    if (v && v.version === 1 && v.records && typeof v.records === 'object') return { ...emptyRegistry(), ...v }
  } catch {
    // unreadable: start afresh
  }
  return emptyRegistry()
}

export function toRegistryRecord(a: ArtifactRecord, sessionTitle: string): RegistryRecord {
  const { content: _c, summary: _s, coverImage: _i, ...rest } = a
  return { ...rest, sessionTitle }
}

/** The registry with the records added or replaced, cut to the newest 800, sessions rebuilt. */
export function withRecords(reg: ArtifactRegistry, records: RegistryRecord[], now = Date.now()): ArtifactRegistry {
  const all = { ...reg.records }
  for (const r of records) all[r.id] = r
  const kept = Object.values(all).sort((a, b) => b.updatedAt - a.updatedAt).slice(0, MAX_REGISTRY_RECORDS)
  const bySession: Record<string, string[]> = {}
  for (const r of kept) (bySession[r.sessionId] ??= []).push(r.id)
  return { version: 1, updatedAt: now, bySession, records: Object.fromEntries(kept.map((r) => [r.id, r])) }
}

export function writeRegistry(reg: ArtifactRegistry, store: Pick<Storage, 'setItem'> = localStorage): void {
  try {
    store.setItem(ARTIFACT_REGISTRY_KEY, JSON.stringify(reg))
  } catch (error) {
    console.warn('[AI Creation] 交付物索引写入失败:', error)
  }
}

/** After sessions load: pending deliveries of the registry plus every deliverable of every session. */
export function rebuildRegistry(reg: ArtifactRegistry, sessions: AgentSession[], now = Date.now()): ArtifactRegistry {
  const pending = Object.values(reg.records).filter((r) => r.status === 'pending_delivery')
  const fresh = sessions.flatMap((s) => sessionArtifacts(s).map(({ artifact }) => toRegistryRecord(artifact, s.title)))
  return withRecords(emptyRegistry(), [...pending, ...fresh], now)
}

// ---------------------------------------------------------------------------------------
// Labels

export const STATUS_LABELS: Record<string, string> = { draft: '草稿', reviewed: '已审校', published: '已发布', archived: '已归档', pending_delivery: '待交付' }
export const versionLabel = (v: unknown) => `V${typeof v === 'number' && Number.isFinite(v) && v >= 0 ? Math.floor(v) : 0}`

export function formatSize(bytes: number): string {
  if (!(bytes > 0)) return '0 B'
  const units = ['B', 'KB', 'MB', 'GB']
  let n = bytes
  let i = 0
  while (n >= 1024 && i < units.length - 1) {
    n /= 1024
    i++
  }
  return `${Number.isInteger(n) ? n : n.toFixed(1)} ${units[i]}`
}

export const utf8Size = (text: string) => new TextEncoder().encode(text).length

/** The panel title while a revision streams: the first "V<n>" becomes the next version. */
export function revisingName(fileName: string, version: number): string {
  return /V\d+/.test(fileName) ? fileName.replace(/V\d+/, `V${version + 1}`) : fileName
}


// ---------------------------------------------------------------------------------------
// Generated images and repair of stored sessions

const IMAGE_TOOLS = ['generate_ai_image', 'generate_cover_image']
const WEB_IMAGE = /^(https?:\/\/|data:image\/)/i

/** Addresses of the images the message's tools generated or uploaded, without duplicates. */
export function generatedImages(message: AgentMessage): string[] {
  const out: string[] = []
  for (const t of message.toolInvocations ?? []) {
    if (t.state !== 'output-available') continue
    const data = (t.output as { data?: Record<string, any> } | undefined)?.data
    const url = IMAGE_TOOLS.includes(t.name) ? data?.imageUrl : t.name === 'upload_cover_image' ? data?.coverImage?.url : undefined
    if (typeof url === 'string' && WEB_IMAGE.test(url) && !out.includes(url)) out.push(url)
  }
  return out
}

// ---- image-only requests --------------------------------------------------------------------------

const IMAGE_VERB = /生图|画一张|画个|画一个|(生成|设计|做|创建).*(图片|图像|插画|封面图|封面|海报|配图)/s
const WRITING_WORDS = /写|创作|撰写|起草|正文|长文|发布|草稿|排版|改写|润色|扩写|缩写|标题推荐/
const ARTICLE_ASK = /(写|创作|撰写|起草|生成|输出).*(文章|推文|正文|公众号长文)|发布|草稿|排版|改写|润色|扩写|缩写|标题推荐/s

function hasArticleIntent(text: string, imageIntent: boolean): boolean {
  if (!text.trim()) return false
  if (imageIntent && !WRITING_WORDS.test(text)) return false
  return ARTICLE_ASK.test(text)
}

/** A request that asks for a picture and for no article ("帮我画一张春天的插画"). */
export function isImageOnlyRequest(text: string): boolean {
  const imageIntent = IMAGE_VERB.test(text)
  return imageIntent && !hasArticleIntent(text, imageIntent)
}

/** Generated images show under a ready reply without a deliverable that shows no image itself. */
export const showsGeneratedImages = (m: AgentMessage) =>
  m.status === 'ready' && !m.artifact && !/!\[[^\]]*\]\(\s*(https?:\/\/|data:image\/)/i.test(m.content)

const MOOD = /<mood>([\s\S]*?)<\/mood>\s*/gi
const firstMood = (t: string) => /<mood>([\s\S]*?)<\/mood>/i.exec(t)?.[1]?.trim() || null
const OLD_NAME = /^Caldora创作产出-V\d+\.md$/

/** Stored sessions brought up to the current record shapes (mood blocks out, missing fields in). */
export function repairSessions(list: AgentSession[]): AgentSession[] {
  return list.map((s) => {
    let highest = -1
    for (const m of s.messages) {
      const v = (m.artifact as ArtifactRecord | undefined)?.version
      if (typeof v === 'number' && v > highest) highest = v
    }
    const messages = s.messages.map((m) => {
      if (m.role !== 'assistant') return m
      const out: AgentMessage = { ...m }
      const mood = firstMood(out.content)
      if (mood && !out.mood) out.mood = mood
      out.content = out.content.replace(MOOD, '')
      const a = out.artifact as ArtifactRecord | undefined
      if (a) {
        const content = (a.content ?? '').replace(MOOD, '')
        const title = a.title || deriveTitle(content, String(m.prompt ?? ''))
        const names = artifactNames(title)
        const fixed: ArtifactRecord = {
          ...a,
          content,
          title,
          baseTitle: a.baseTitle || title,
          sessionId: a.sessionId || s.id,
          messageId: a.messageId || m.id,
          parentId: a.parentId ?? null,
          type: a.type || artifactType(title, content),
          fileName: !a.fileName || OLD_NAME.test(a.fileName) ? names.fileName : a.fileName,
          diskName: a.diskName || names.diskName,
          status: a.status || artifactStatus(m),
          toolOrigin: a.toolOrigin || 'session_artifact',
        }
        fixed.metadata = { ...a.metadata, prompt: String(m.prompt ?? a.metadata?.prompt ?? ''), sessionTitle: s.title, charCount: content.length, wordCount: wordCount(content), sources: collectSources(content, m) }
        out.artifact = fixed
      } else if (out.documentOutput && out.content.trim()) {
        const title = deriveTitle(out.content, String(m.prompt ?? ''))
        const content = normalizeArtifactContent(out.content, title)
        const names = artifactNames(title, m.createdAt)
        highest += 1
        out.artifact = {
          id: `artifact_${m.createdAt}_${random36(8)}`, parentId: null, sessionId: s.id, messageId: m.id, title, baseTitle: title, ...names,
          version: highest, type: artifactType(title, content), status: artifactStatus(m), contentType: 'text/markdown', content,
          summary: `已生成 Markdown 交付物：${names.fileName}。`, createdAt: m.createdAt, updatedAt: m.createdAt,
          savedPath: typeof m.savedPath === 'string' ? m.savedPath : null, toolOrigin: 'legacy_session',
          metadata: { prompt: String(m.prompt ?? ''), sessionTitle: s.title, charCount: content.length, wordCount: wordCount(content), sources: collectSources(content, m) },
        } satisfies ArtifactRecord
      }
      return out
    })
    return { ...s, messages }
  })
}

// ---- files among the deliverables ------------------------------------------------------------------

/** A file a message carries (an attachment, the editor's document, a screenshot). */
export interface DeliverableFile {
  name: string
  size?: number
  type?: string
  filePath?: string
  workspacePath?: string
  mediaKind?: string
  dataUrl?: string
  content?: string
}

/** What opening a file of the list does: a PDF goes to the system's viewer, others show in the panel. */
export type FileView =
  | { kind: 'pdf'; path: string | null; dataUrl: string | null }
  | { kind: 'image'; src: string }
  | { kind: 'text'; text: string }
  | { kind: 'metadata' }

export function fileView(f: DeliverableFile): FileView {
  const type = (f.type ?? '').toLowerCase()
  if (type === 'application/pdf' || /\.pdf$/i.test(f.name)) {
    return { kind: 'pdf', path: f.filePath?.startsWith('/') ? f.filePath : null, dataUrl: f.dataUrl?.startsWith('data:') ? f.dataUrl : null }
  }
  if (f.dataUrl?.startsWith('data:image/') && (f.mediaKind === 'image' || type.startsWith('image/'))) return { kind: 'image', src: f.dataUrl }
  if (typeof f.content === 'string' && f.content) return { kind: 'text', text: f.content }
  return { kind: 'metadata' }
}
