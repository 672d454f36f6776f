// The switches of the layout-prompt dialog: which option of a mode's set each one turns, in the
// groups the dialog shows them.

import type { LayoutMode, LayoutOptions } from '../../agent/editorAiLayout'

export const LAYOUT_MODE_TABS: ReadonlyArray<{ mode: LayoutMode; label: string; description: string }> = [
  { mode: 'convertSmart', label: '智能排版', description: '适合公众号图文，器重排版与可读性' },
  { mode: 'convertSimple', label: '基础排版', description: '偏素雅、报纸杂志风格' },
  { mode: 'convertMinimal', label: '极简排版', description: '接近新闻稿，结构极简' },
]

type Section = keyof LayoutOptions
export interface LayoutSwitch {
  label: string
  section: Section
  key: string
}

const s = (label: string, section: Section, key: string): LayoutSwitch => ({ label, section, key })

export const LAYOUT_SWITCH_GROUPS: ReadonlyArray<{ title: string; switches: LayoutSwitch[] }> = [
  { title: '基础规则', switches: [s('保持原文意思不变', 'basic', 'preserveOriginalMeaning'), s('优化表达', 'basic', 'optimizeExpression')] },
  { title: '标题', switches: [s('启用多级标题', 'headings', 'enabled'), s('标题中使用 emoji', 'headings', 'useEmoji')] },
  {
    title: '文本强调',
    switches: [s('粗体', 'emphasis', 'useBold'), s('斜体', 'emphasis', 'useItalic'), s('粗斜体', 'emphasis', 'useBoldItalic'), s('删除线', 'emphasis', 'useStrikethrough')],
  },
  {
    title: '列表与引用',
    switches: [
      s('有序列表', 'lists', 'useOrdered'), s('无序列表', 'lists', 'useUnordered'), s('列表前使用 emoji', 'lists', 'useEmojiMarkers'),
      s('启用引用块', 'blockquotes', 'enabled'), s('引用开头使用 emoji', 'blockquotes', 'useEmoji'),
    ],
  },
  {
    title: '行内代码高亮',
    switches: [s('专业术语', 'inlineCode', 'forTerms'), s('数字和统计', 'inlineCode', 'forNumbers'), s('文件名与路径', 'inlineCode', 'forFilenames'), s('英文名词', 'inlineCode', 'forEnglish')],
  },
  {
    title: '提示框（GFM Alert）',
    switches: [
      s('启用提示框', 'alerts', 'enabled'), s('笔记 [!NOTE]', 'alerts', 'useNote'), s('提示 [!TIP]', 'alerts', 'useTip'),
      s('重要 [!IMPORTANT]', 'alerts', 'useImportant'), s('警告 [!WARNING]', 'alerts', 'useWarning'), s('注意 [!CAUTION]', 'alerts', 'useCaution'),
    ],
  },
  { title: '其他格式', switches: [s('代码块', 'other', 'useCodeBlocks'), s('分隔线', 'other', 'useHorizontalRules'), s('表格', 'other', 'useTables')] },
]

export function switchValue(options: LayoutOptions, sw: LayoutSwitch): boolean {
  return (options[sw.section] as Record<string, unknown>)[sw.key] === true
}

export function setSwitch(options: LayoutOptions, sw: LayoutSwitch, on: boolean): void {
  ;(options[sw.section] as Record<string, unknown>)[sw.key] = on
}
