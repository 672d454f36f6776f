// The AI commands on a selection: which action each runs, the request handed to the editor's
// agent panel, and the texts of the whole-article requests.

import type { SelectionContext } from './selectionContext'

export type AssistAction =
  | 'translate' | 'polish' | 'summary' | 'grammar' | 'continue' | 'explain' | 'makeTable' | 'makeChart'
  | 'convertSmart' | 'convertSimple' | 'convertMinimal' | 'custom' | 'image'

export type LayoutAction = 'convertSmart' | 'convertSimple' | 'convertMinimal'

export const LAYOUT_ACTIONS: readonly LayoutAction[] = ['convertSmart', 'convertSimple', 'convertMinimal']

export const isLayoutAction = (action: AssistAction): action is LayoutAction => (LAYOUT_ACTIONS as readonly string[]).includes(action)

export const TRANSLATE_LANGUAGES: readonly { code: string; label: string }[] = [
  { code: 'zh', label: '中文' }, { code: 'en', label: 'English' }, { code: 'ja', label: '日本語' }, { code: 'ko', label: '한국어' },
  { code: 'fr', label: 'Français' }, { code: 'de', label: 'Deutsch' }, { code: 'es', label: 'Español' }, { code: 'it', label: 'Italiano' },
  { code: 'pt', label: 'Português' }, { code: 'ru', label: 'Русский' }, { code: 'ar', label: 'العربية' }, { code: 'th', label: 'ภาษาไทย' },
  { code: 'vi', label: 'Tiếng Việt' },
]

export const ALERT_KINDS: readonly { kind: string; label: string; color: string }[] = [
  { kind: 'note', label: '笔记', color: '#478be6' },
  { kind: 'tip', label: '提示', color: '#57ab5a' },
  { kind: 'important', label: '重要', color: '#986ee2' },
  { kind: 'warning', label: '警告', color: '#c69026' },
  { kind: 'caution', label: '注意', color: '#e5534b' },
]

/** The text that replaces a selection wrapped into an alert block. */
export function alertBlock(kind: string, selected: string): string {
  return `:::${kind}\n${selected || '在此输入提示内容'}\n:::\n`
}

export interface AssistCommand {
  action: AssistAction
  /** Target language of a translation; absent for the plain "ai-translate". */
  language?: string
}

const SIMPLE_COMMANDS: Readonly<Record<string, AssistAction>> = {
  'ai-polish': 'polish',
  'ai-optimize': 'polish',
  'ai-summarize': 'summary',
  'ai-spellcheck': 'grammar',
  'ai-continue': 'continue',
  'ai-explain': 'explain',
  'ai-make-table': 'makeTable',
  'ai-make-chart': 'makeChart',
  'ai-smart-layout': 'convertSmart',
  'ai-simple-layout': 'convertSimple',
  'ai-minimal-layout': 'convertMinimal',
  'ai-custom': 'custom',
  'ai-image': 'image',
}

/** The action of a command id; null for ids that are not AI commands. */
export function parseAssistCommand(command: string): AssistCommand | null {
  if (command === 'ai-translate') return { action: 'translate' }
  if (command === 'ai-translate-zh') return { action: 'translate', language: 'zh' }
  if (command === 'ai-translate-en') return { action: 'translate', language: 'en' }
  if (command.startsWith('ai-translate:')) {
    const language = command.slice('ai-translate:'.length).trim()
    return /^[a-z]{2,3}(-[A-Za-z]{2,4})?$/.test(language) ? { action: 'translate', language } : null
  }
  const action = SIMPLE_COMMANDS[command]
  return action ? { action } : null
}

const TASKS: Readonly<Record<Exclude<AssistAction, 'translate' | LayoutAction>, string>> = {
  polish: '润色并优化表达',
  summary: '总结要点',
  grammar: '检查错别字、语法和标点',
  continue: '续写',
  explain: '解释内容',
  makeTable: '整理成 Markdown 表格',
  makeChart: '整理成适合 Mermaid 的图表',
  custom: '根据内容给出合适处理',
  image: '根据内容生成配图方案或直接调用可用工具生成图片',
}

export function taskOf(command: AssistCommand): string {
  if (command.action === 'translate') return command.language ? `翻译为 ${command.language}` : '翻译为中文'
  if (isLayoutAction(command.action)) return ''
  return TASKS[command.action]
}

/** The system directive of a selection request sent to the agent panel. */
export function selectionDirective(command: AssistCommand, context: SelectionContext | null): string {
  const lines = [
    '当前请求来自编辑器滑词菜单。',
    `请对用户选中的文本执行：${taskOf(command)}。`,
    '聊天界面中只展示用户选中的文本；不要要求用户再粘贴上下文。',
    '如果需要上下文，请使用可用的编辑器工具读取当前文档内容。',
    '不要默认引用、修改或续写历史交付物，除非用户明确要求。',
    '请在侧边栏中给出可直接用于编辑器的结果；如果需要替换原文，请明确标出建议替换文本。',
  ]
  const path = context?.headingPath ?? []
  if (context && (context.documentTitle || path.length > 0)) {
    lines.push('', '选区位置元信息：', `文档：${context.documentTitle}`)
    if (path.length > 0) lines.push(`当前位置：${path.join(' > ')}`)
  }
  return lines.join('\n')
}

// ---- the agent panel's own requests -----------------------------------------------------------

export const EMBEDDED_DIRECTIVE_HEAD = '当前请求来自编辑器右侧嵌入式 Agent。'
export const EMBEDDED_DEFAULT_DIRECTIVE = '请处理本次选区或当前文章上下文。'
export const EMBEDDED_DIRECTIVE_TAIL = '默认只在聊天中回复；需要修改编辑器时，使用编辑器工具并等待确认。'

export function embeddedDirective(callerDirective?: string): string {
  return [EMBEDDED_DIRECTIVE_HEAD, callerDirective?.trim() || EMBEDDED_DEFAULT_DIRECTIVE, EMBEDDED_DIRECTIVE_TAIL].join('\n')
}

export interface PanelRequest {
  requestText: string
  systemDirective?: string
}

/** A request typed into the panel: with a selection the typed text is the instruction and the selection its object. */
export function typedRequest(typed: string, selection: string): PanelRequest {
  const text = typed.trim()
  if (!selection.trim()) return { requestText: text }
  return {
    requestText: `请对以下选中文本执行：${text}\n\n【选中文本】\n${selection}`,
    systemDirective: [
      '用户已经在编辑器中选中了一段文本，并在输入框中说明了要执行的操作。',
      '请把用户输入视为操作指令，把【选中文本】视为主要处理对象；不要要求用户再次粘贴选区。',
      '如果需要替换原文，请明确给出建议替换文本。',
    ].join('\n'),
  }
}

// The whole-article requests are the editor's own (its palette sends them too).
export { articleRequest, type ArticleRequestKind } from '../../editor/actions/agentBridge'
