// What the AI output panel shows for an action and how an answer is cut down before it replaces
// the selection: tables keep only the table, charts become one mermaid block.

export const PANEL_TEXTS: Readonly<Record<string, { title: string; description: string }>> = {
  translate: { title: '翻译', description: '翻译选中文本' },
  summary: { title: '总结', description: '生成摘要' },
  polish: { title: '润色', description: '润色优化表达' },
  revise: { title: '修订', description: '修改和完善文本' },
  continue: { title: '续写', description: '根据上下文续写' },
  expand: { title: '扩写', description: '扩写内容' },
  explain: { title: '解释', description: '解释说明' },
  makeTable: { title: '制表', description: '将内容转换为表格' },
  makeChart: { title: '制图', description: '根据内容生成图表' },
  grammar: { title: '语法检查', description: '检查并修正语法' },
  convertSmart: { title: '智能排版', description: '智能排版当前内容' },
  convertSimple: { title: '基础排版', description: '应用基础排版风格' },
  convertMinimal: { title: '极简排版', description: '应用极简排版风格' },
  convertRandom: { title: 'AI 随机排版', description: 'AI 随机排版当前内容' },
}

export function panelTitle(action: string): string {
  return PANEL_TEXTS[action]?.title ?? 'AI 处理'
}

export function panelDescription(action: string, model: string): string {
  return `${PANEL_TEXTS[action]?.description ?? 'AI 处理'} · ${model || '默认模型'}`
}

const BACKGROUND_TITLES: Readonly<Record<string, string>> = {
  translate: '翻译选中文本',
  summary: '总结选中文本',
  polish: '润色选中文本',
  grammar: '语法检查',
  continue: '续写选中文本',
  explain: '解释选中文本',
  makeTable: '将内容转换为表格',
  makeChart: '根据内容生成图表',
  convertSmart: '智能排版当前内容',
  convertSimple: '基础排版当前内容',
  convertMinimal: '极简排版当前内容',
}

export function backgroundTitle(action: string): string {
  return BACKGROUND_TITLES[action] ?? 'AI 处理'
}

/** The table of an answer: from the first line starting with "|" to the first line that is not part of it. */
export function extractTable(output: string): string {
  const lines = output.split('\n')
  const start = lines.findIndex((l) => l.trimStart().startsWith('|'))
  if (start < 0) return output
  const rows: string[] = []
  for (const line of lines.slice(start)) {
    if (!line.trim()) continue
    if (!line.trimStart().startsWith('|')) break
    rows.push(line)
  }
  return rows.join('\n')
}

const DIAGRAM_START = /^(flowchart|graph|sequenceDiagram|classDiagram|stateDiagram(-v2)?|erDiagram|journey|gantt|pie)\b/
const DIAGRAM_OR_MINDMAP = /^(flowchart|graph|sequenceDiagram|classDiagram|stateDiagram(-v2)?|erDiagram|journey|gantt|pie|mindmap)\b/
const FENCE = /```([^\n`]*)\n([\s\S]*?)```/g

function chartBody(output: string): string {
  const blocks = [...output.matchAll(FENCE)].map((m) => ({ lang: m[1]!.trim().toLowerCase(), body: m[2]! }))
  const mermaid = blocks.find((b) => b.lang === 'mermaid')
  if (mermaid) return mermaid.body
  const diagram = blocks.find((b) => DIAGRAM_START.test(b.body.trimStart()))
  if (diagram) return diagram.body
  const lines = output.split('\n')
  const first = lines.findIndex((l) => DIAGRAM_OR_MINDMAP.test(l.trim()))
  return first >= 0 ? lines.slice(first).join('\n') : output
}

function mindmapLabel(raw: string): string {
  let label = raw.trim()
  label = label.replace(/<[^>]*>/g, '').replace(/:::\S+/g, '').replace(/^::icon\([^)]*\)/, '')
  // A node id followed by its shape, e.g. root((text)) or id[text].
  const shaped = /^[\w-]*\s*(\(\(|\)\)|\{\{|\(|\[|\{|\))([\s\S]*?)(\)\)|\(\(|\}\}|\)|\]|\}|\()$/.exec(label)
  if (shaped) label = shaped[2]!
  label = label.replace(/"/g, "'").replace(/`/g, "'").trim()
  return label
}

function mindmapToFlowchart(body: string): string {
  const out = ['flowchart TD']
  const stack: { indent: number; id: string }[] = []
  let n = 0
  for (const line of body.split('\n').slice(1)) {
    if (!line.trim() || line.trim().startsWith('%%')) continue
    const indent = line.length - line.trimStart().length
    const label = mindmapLabel(line)
    if (!label) continue
    const id = `N${++n}`
    out.push(`  ${id}["${label}"]`)
    while (stack.length && stack[stack.length - 1]!.indent >= indent) stack.pop()
    const parent = stack[stack.length - 1]
    if (parent) out.push(`  ${parent.id} --> ${id}`)
    stack.push({ indent, id })
  }
  return out.join('\n')
}

function quoteFlowchartLabels(body: string): string {
  return body.replace(/\b([A-Za-z_][\w]*)\[(?!")([^\]\n"]*)\]/g, (_m, id: string, label: string) => `${id}["${label}"]`)
}

/** One mermaid block from whatever the model answered to a chart request. */
export function normalizeChart(output: string, selected: string): string {
  let body = chartBody(output)
  body = body.replace(/^\s*mermaid\s*\n/, '')
  body = body.replace(/```[^\n]*\n?/g, '')
  body = body.replace(/[“”]/g, '"').replace(/[‘’]/g, "'")
  body = body.split('\n').map((l) => l.replace(/\s+$/, '')).join('\n').replace(/^\n+|\n+$/g, '')
  const head = body.trimStart()
  if (/^mindmap\b/.test(head)) body = mindmapToFlowchart(head)
  else if (/^(flowchart|graph)\b/.test(head)) body = quoteFlowchartLabels(body)
  if (!DIAGRAM_START.test(body.trimStart())) {
    const label = (selected.trim() || '当前内容不适合生成图表').replace(/["`]/g, "'").replace(/\s+/g, ' ').slice(0, 80)
    body = `flowchart TD\n  A["${label}"]`
  }
  return '```mermaid\n' + body + '\n```'
}

/** What "接受" writes over the selection for an action. */
export function acceptedText(action: string, output: string, selected: string): string {
  if (action === 'makeTable') return extractTable(output)
  if (action === 'makeChart') return normalizeChart(output, selected)
  return output
}

/** The state of a tool call as the panel names it. */
export function toolStateLabel(state: string): string {
  if (state === 'input-streaming') return '准备中'
  if (state === 'input-available') return '调用中'
  if (state === 'output-available') return '已完成'
  if (state === 'output-error' || state === 'output-denied') return '失败'
  return '调用中'
}

/** A tool call's arguments as the panel shows them. */
export function toolArguments(input: unknown): string {
  if (input === undefined || input === null || input === '') return '{}'
  if (typeof input === 'string') return input
  try {
    return JSON.stringify(input, null, 2)
  } catch {
    return String(input)
  }
}
