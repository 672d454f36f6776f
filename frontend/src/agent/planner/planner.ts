// The deep-mode planner: one tool-less model call that turns the request into a JSON plan of
// steps with the tools each needs. The plan sets the round budget and is tracked as tools
// complete; any failure only means the run goes on without one.

import { generateText } from 'ai'
import { getAllToolDefinitions, NETWORK_SEARCH_TOOL_NAMES } from '../catalog'
import type { AgentPlan } from '../events'
import type { RunInput } from '../runTypes'
import { createAIProvider } from '../modelClient'
import { aiToolRegistry, type AiToolRegistry } from '../registry'
import { allowListOf } from '../runTools'
import type { ToolDefinition } from '../toolTypes'

export const MAX_PLANNER_TOOL_CATALOG_ITEMS = 80
export const MAX_PLANNER_TOOL_DESCRIPTION_CHARS = 140
export const PLAN_OUTPUT_TYPES = ['article', 'outline', 'analysis', 'answer', 'rewrite', 'research'] as const

export const PLANNER_REQUIRED_RE =
  /搜索|查找|查询|联网|最新|今日|今天|热点|新闻|资讯|趋势|价格|版本|release|GitHub|官网|网页|链接|来源|引用|报告|长文|公众号|文章|推文|正文|写作|创作|撰写|大纲|标题|改写|润色|排版|封面|发布|草稿|工作区|文件|编辑器|上传|生成图片|生图|MCP|配置|安装|提醒|定时|计划|稍后|分钟后|小时后|明天|每周|每月|工作日|飞书|Bridge/i

const SIMPLE_DIRECT_RE = /^(?:hi|hello|hey|你好|您好|在吗|嗨|哈喽|谢谢|thanks|thank you)[。！!.\s]*$/i

export function isSimpleDirectRequest(text: string): boolean {
  const t = text.trim()
  return t.length > 0 && t.length <= 24 && SIMPLE_DIRECT_RE.test(t)
}

export function shouldRunPlanner(input: Pick<RunInput, 'requestText' | 'runMode' | 'settings' | 'artifactContext' | 'skillId'>): boolean {
  const mode = input.runMode ?? input.settings?.runMode ?? 'fast'
  if (mode !== 'deep' || input.artifactContext?.isRevision || input.skillId) return false
  const text = input.requestText.trim()
  if (isSimpleDirectRequest(text)) return false
  return text.length >= 20 || PLANNER_REQUIRED_RE.test(text)
}

/** The tools the planner may name: what the run itself could be offered. */
export function plannerCatalog(input: Pick<RunInput, 'webSearchEnabled' | 'allowedTools'>, registry: AiToolRegistry = aiToolRegistry): ToolDefinition[] {
  const allowed = allowListOf(input.allowedTools)
  return getAllToolDefinitions(registry)
    .filter((d) => d.scopes.includes('agent') || d.scopes.includes('all'))
    .filter((d) => input.webSearchEnabled || !NETWORK_SEARCH_TOOL_NAMES.includes(d.name))
    .filter((d) => !allowed || allowed.has(d.name))
    .slice(0, MAX_PLANNER_TOOL_CATALOG_ITEMS)
}

function catalogLine(d: ToolDefinition): string {
  const text = d.description.replace(/\s+/g, ' ').trim()
  const cut = text.length > MAX_PLANNER_TOOL_DESCRIPTION_CHARS ? `${text.slice(0, MAX_PLANNER_TOOL_DESCRIPTION_CHARS - 1)}…` : text
  return `- ${d.name}: ${cut}`
}

const PLANNER_RULES = [
  'steps[*].tools 只能填写上面清单中真实存在的工具名；不需要工具的步骤使用空数组。',
  'steps[*].dependsOn 只能填写前面步骤的 id；为空数组或省略表示无依赖，可以和其他无依赖步骤并行预取。',
  '只有明确需要上一步产出作为输入时才声明依赖；搜索资料、读取网页、百科/论文查询这类资料预取步骤通常不依赖正文写作。',
  '如果用户需要可继续编辑的完整文章、长文、报告、方案、大纲、研究整理、改写成稿、PRD、SOP、脚本或笔记，计划中必须包含 save_artifact 作为最后的保存步骤。',
  '普通问答、解释、状态说明、工具结果摘要、标题候选列表、单独生图结果不要安排 save_artifact。',
  '规划公众号文章完整链路时，请从当前可用工具清单中按需选择标题、排版、主题、导出、推荐阅读、封面、上传、草稿、发布和日志工具；如果清单中没有某个工具，不要写入该工具名。',
  '如果是完整文章创作，标题生成应发生在成稿之后：先写正文，再用 generate_title_candidates 生成候选并选择默认标题。',
  '如果用户只是单独要求标题推荐，计划中只需要 generate_title_candidates，并让用户自行选择标题。',
  '如果用户只是要求根据提示词生图、画图、生成插画/海报/配图，计划中只需要 generate_ai_image；不要安排审校、Markdown 交付物、upload_cover_image 或 create_wechat_draft。',
  '如果用户明确要求公众号封面图，或完整公众号文章链路需要封面，计划中使用 generate_cover_image；该工具才允许封面图库兜底。',
  '如果用户要求创建公众号草稿，计划中应在 create_wechat_draft 之前加入 generate_cover_image 和 upload_cover_image，并把 upload_cover_image 返回的 coverMediaId 交给 create_wechat_draft。',
  '只有用户明确要求草稿或发布时，才把 create_wechat_draft 或 publish_wechat_article 放入计划。',
  '如果用户明确需要接入外部系统能力且当前内置工具无法完成，可以先安排 list_available_skills 查看可安装 MCP 技能，再把 install_mcp_server 作为前置步骤；普通写作、搜索、排版、封面、草稿发布不要安排 MCP 安装。',
  '不要把不需要工具的步骤硬塞工具名。',
]

export function buildPlannerPrompt(input: Pick<RunInput, 'requestText' | 'systemDirective' | 'artifactContext'>, catalog: ToolDefinition[]): string {
  const a = input.artifactContext
  const lines = [
    '你是 Caldora 多节点 Agent 的 planner。只负责规划，不调用工具，不回答用户。',
    '你必须输出严格 JSON 对象，不能输出 Markdown、代码块或解释。',
    input.systemDirective?.trim() ? `本轮额外系统指令：${input.systemDirective.trim()}` : '',
    `用户需求：${input.requestText}`,
    // The blank line belongs to the revision note.
    a?.isRevision ? `\n当前是 Artifact 修改请求：${a.fileName ?? ''} V${a.version ?? 0}` : '',
    'JSON Schema：',
    '{',
    '  "goal": "用户的核心目标",',
    '  "steps": [',
    '    { "action": "步骤描述", "tools": ["工具名"], "dependsOn": ["step_0"] }',
    '  ],',
    '  "estimatedToolCalls": 0,',
    '  "outputType": "article | outline | analysis | answer | rewrite | research"',
    '}',
    '当前可用工具清单：',
    catalog.length > 0 ? catalog.map(catalogLine).join('\n') : '（当前没有可供 Agent 调用的工具。）',
    ...PLANNER_RULES,
  ]
  return lines.filter((l) => l !== '').join('\n')
}

const isRecord = (v: unknown): v is Record<string, unknown> => Boolean(v) && typeof v === 'object' && !Array.isArray(v)

/** The plan the model wrote, or an error naming the first thing wrong with it. */
export function parsePlannerAnswer(text: string): AgentPlan {
  const body = text.replace(/^\s*```(?:json)?\s*/i, '').replace(/\s*```\s*$/, '').trim()
  const raw = JSON.parse(body) as unknown
  if (!isRecord(raw)) throw new Error('planner 返回的 JSON 必须是对象')
  if (typeof raw.goal !== 'string' || !raw.goal.trim()) throw new Error('planner.goal 不能为空')
  if (!Array.isArray(raw.steps) || raw.steps.length === 0) throw new Error('planner.steps 必须是非空数组')
  if (!(PLAN_OUTPUT_TYPES as readonly unknown[]).includes(raw.outputType)) throw new Error('planner.outputType 无效')
  const estimate = raw.estimatedToolCalls
  if (typeof estimate !== 'number' || !Number.isFinite(estimate) || estimate < 0) throw new Error('planner.estimatedToolCalls 必须是非负数字')
  const ids = raw.steps.map((_, i) => `step_${i}`)
  const steps = raw.steps.map((s, i) => {
    if (!isRecord(s)) throw new Error(`planner.steps[${i}] 必须是对象`)
    if (typeof s.action !== 'string' || !s.action.trim()) throw new Error(`planner.steps[${i}].action 不能为空`)
    const tools = Array.isArray(s.tools) ? s.tools.filter((t): t is string => typeof t === 'string' && t.trim() !== '') : []
    const dependsOn = Array.isArray(s.dependsOn)
      ? s.dependsOn.filter((d): d is string => typeof d === 'string' && /^step_\d+$/.test(d) && ids.includes(d) && d !== ids[i])
      : []
    return { id: ids[i]!, action: s.action.trim(), tools, dependsOn, status: 'pending' as const }
  })
  return { goal: raw.goal, steps, estimatedToolCalls: Math.floor(estimate), outputType: raw.outputType as string }
}

/** Only tools the catalogue has, each once per step; the estimate covers at least every named tool. */
export function sanitizePlannerPlan(plan: AgentPlan, catalogNames: ReadonlySet<string>): AgentPlan {
  const steps = plan.steps.map((s) => ({ ...s, tools: [...new Set(s.tools.filter((t) => catalogNames.has(t)))] }))
  const total = steps.reduce((n, s) => n + s.tools.length, 0)
  return { ...plan, steps, estimatedToolCalls: total > 0 ? Math.max(plan.estimatedToolCalls, total) : 0 }
}

export async function runPlanner(input: RunInput, signal: AbortSignal, registry: AiToolRegistry = aiToolRegistry): Promise<AgentPlan> {
  const catalog = plannerCatalog(input, registry)
  const client = await createAIProvider({ model: input.model, thinkingEnabled: false }, ...(input.providerService ? [input.providerService] : []))
  const result = await generateText({
    model: client.model,
    prompt: buildPlannerPrompt(input, catalog),
    ...(client.providerOptions ? { providerOptions: client.providerOptions as never } : {}),
    abortSignal: signal,
  })
  return sanitizePlannerPlan(parsePlannerAnswer(result.text), new Set(catalog.map((d) => d.name)))
}
