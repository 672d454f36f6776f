// The agent panels that are plain switches and choices over the settings record.

import type { CreationAgentSettings } from './agentSettings'

type Key = keyof CreationAgentSettings
export type PanelRow =
  | { kind: 'choice'; key: Key; label: string; options: Array<[string, string]> }
  | { kind: 'switch'; key: Key; label: string }
  | { kind: 'model'; label: string }
  | { kind: 'section'; label: string }

export interface PreferencePanel {
  title: string
  desc: string
  rows: PanelRow[]
}

export const PREFERENCE_PANELS: Record<'creation' | 'context' | 'model' | 'quality', PreferencePanel> = {
  creation: {
    title: '创作偏好',
    desc: '配置 agent 默认输出类型、写作风格和结构化偏好。',
    rows: [
      { kind: 'choice', key: 'outputType', label: '交付物', options: [['auto', '自动'], ['article', '文章'], ['outline', '大纲'], ['titles', '标题'], ['summary', '摘要'], ['rewrite', '改写'], ['research', '研究']] },
      { kind: 'choice', key: 'writingStyle', label: '风格', options: [['wechat', '公众号'], ['professional', '专业'], ['conversational', '口语'], ['restrained', '克制'], ['opinionated', '强观点'], ['storytelling', '故事化']] },
      { kind: 'choice', key: 'defaultLength', label: '篇幅', options: [['short', '短'], ['medium', '中'], ['long', '长']] },
      { kind: 'section', label: '内容结构' },
      { kind: 'switch', key: 'markdownStructure', label: 'Markdown 结构' },
      { kind: 'switch', key: 'includeFormattingTips', label: '排版建议' },
    ],
  },
  context: {
    title: '上下文保存',
    desc: '决定 agent 是否读取当前文章、工作目录，并控制历史、附件和工作区上下文预算。',
    rows: [
      { kind: 'switch', key: 'includeCurrentDocument', label: '读取当前文章' },
      { kind: 'switch', key: 'includeWorkspaceContext', label: '读取工作目录索引' },
      { kind: 'switch', key: 'autoSaveDrafts', label: '自动保存草稿' },
      { kind: 'choice', key: 'contextCompression', label: '上下文压缩', options: [['conservative', '保守'], ['balanced', '平衡'], ['aggressive', '积极']] },
    ],
  },
  model: {
    title: '模型行为',
    desc: '设置创作 agent 使用的默认模型、思考深度和澄清策略。',
    rows: [
      { kind: 'model', label: '默认模型' },
      { kind: 'switch', key: 'defaultThinkingEnabled', label: '默认深度思考' },
      { kind: 'switch', key: 'allowClarifyingQuestions', label: '主动澄清' },
      { kind: 'choice', key: 'defaultThinkingDepth', label: '思考深度', options: [['low', '低'], ['medium', '中'], ['high', '高']] },
    ],
  },
  quality: {
    title: '引用检查',
    desc: '控制新鲜信息搜索、来源链接和发布前事实检查。',
    rows: [
      { kind: 'switch', key: 'forceSearchForFreshInfo', label: '最新信息强制搜索' },
      { kind: 'switch', key: 'requireCitations', label: '输出来源链接' },
      { kind: 'switch', key: 'factCheckBeforePublish', label: '发布前事实检查' },
    ],
  },
}
