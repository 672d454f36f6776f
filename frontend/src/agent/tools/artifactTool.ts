// Saving a complete Markdown document as the run's deliverable. The tool writes nothing: the
// engine turns its result into the "artifact_saved" event and the AI page stores the file.
// In a run that must rest on fresh sources, the document has to cite them.

import { artifactNames } from '../../services/names'
import { builtinConfirmation } from '../catalog'
import type { ToolDefinition, ToolExecutionContext, ToolResult } from '../toolTypes'
import { trimmed } from './toolKit'

const SOURCE_HEADINGS = new Set(['资料来源', '参考来源', '参考资料'])

/** The text of the first sources section, or null when the document has none. */
export function sourcesSection(markdown: string): string | null {
  const lines = markdown.split('\n')
  for (let i = 0; i < lines.length; i++) {
    const m = /^\s*(#{1,6})\s+(.*?)\s*#*\s*$/.exec(lines[i]!)
    if (!m || !SOURCE_HEADINGS.has(m[2]!.trim())) continue
    const level = m[1]!.length
    const closes = new RegExp(`^#{1,${level}}\\s`)
    const rest = lines.slice(i + 1)
    const end = rest.findIndex((l) => closes.test(l))
    return (end < 0 ? rest : rest.slice(0, end)).join('\n')
  }
  return null
}

function hostOf(url: string): string | null {
  try {
    return new URL(url).hostname.replace(/^www\./, '')
  } catch {
    return null
  }
}

function checkGrounding(content: string, context: ToolExecutionContext | undefined): ToolResult | null {
  if (context?.metadata?.groundingRequired !== true) return null
  const evidence = (context.metadata.groundingEvidenceUrls ?? []).filter((u): u is string => typeof u === 'string')
  const section = sourcesSection(content)
  if (section === null) {
    return { ok: false, error: '高时效文章必须包含独立的“资料来源”小节，并列出本轮检索得到的 URL。禁止在来源结构缺失时保存文章。' }
  }
  const cited = evidence.filter((u) => u && section.includes(u))
  const sites = new Set(cited.map(hostOf).filter((h): h is string => Boolean(h)))
  if (cited.length < 2 || sites.size < 2) {
    return {
      ok: false,
      error: `高时效文章必须在“资料来源”中引用至少 2 个本轮检索 URL，且来自 2 个独立站点；当前引用 ${cited.length} 个 URL、${sites.size} 个独立站点。禁止在缺少交叉证据时保存文章。`,
    }
  }
  return null
}

export const saveArtifactTool: ToolDefinition = {
  name: 'save_artifact',
  description:
    '保存完整 Markdown 文档为右侧交付物。只有当用户需要可继续编辑的完整文章、报告、方案、PRD、SOP、脚本、笔记或对既有交付物输出完整新版时才调用；普通问答、简短说明、标题候选、工具结果摘要和单独图片结果不要调用。',
  scopes: ['agent'],
  inputSchema: {
    type: 'object',
    properties: {
      title: { type: 'string', description: '交付物标题，用于显示名和文件名' },
      content: { type: 'string', description: '完整 Markdown 正文，不要只传摘要、diff 或片段' },
    },
    required: ['title', 'content'],
    additionalProperties: false,
  },
  ...builtinConfirmation('save_artifact'),
  async execute(args: { title: string; content: string }, context?: ToolExecutionContext) {
    const title = trimmed(args.title) || 'artifact'
    const content = trimmed(args.content)
    if (!content) return { ok: false, error: '交付物内容不能为空' }
    const refused = checkGrounding(content, context)
    if (refused) return refused
    const { displayName, diskName } = artifactNames(title, 'article')
    return { ok: true, data: { title, fileName: displayName, diskName, content }, displayText: `已保存交付物：${displayName}` }
  },
}
