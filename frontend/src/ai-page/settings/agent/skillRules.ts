// The skill editor's rules: a skill shown in the form, and the custom skill a form saves.

import { isBuiltinSkillId, type SkillDefinition, type SkillInputField } from '../../../agent/skills/registry'
import { slugId } from './agentSettings'

export interface SkillDraft {
  id: string
  name: string
  description: string
  category: string
  outputFormat: string
  systemPrompt: string
  allowedToolsText: string
  blockedToolsText: string
  inputFieldsText: string
  quickPromptsText: string
}

export const SKILL_CATEGORIES = ['writing', 'editing', 'research', 'translation', 'data', 'custom'] as const
export const SKILL_OUTPUT_FORMATS = ['markdown', 'html', 'text', 'auto'] as const

/** Announced on the window when a custom skill is removed, so the page drops it as its task skill. */
export const SKILL_REMOVED_EVENT = 'cq-skill-removed'

export const emptySkillDraft = (): SkillDraft => ({
  id: '', name: '', description: '', category: 'custom', outputFormat: 'markdown', systemPrompt: '',
  allowedToolsText: '', blockedToolsText: '', inputFieldsText: '', quickPromptsText: '',
})

export function draftFromSkill(s: SkillDefinition): SkillDraft {
  return {
    id: s.id,
    name: s.name,
    description: s.description,
    category: s.category || 'custom',
    outputFormat: s.outputFormat || 'markdown',
    systemPrompt: s.systemPrompt,
    allowedToolsText: s.allowedTools.join('\n'),
    blockedToolsText: s.blockedTools.join('\n'),
    inputFieldsText: s.inputFields.length > 0 ? JSON.stringify(s.inputFields, null, 2) : '',
    quickPromptsText: s.quickPrompts.join('\n'),
  }
}

const lines = (text: string) => text.split(/\r?\n/).map((l) => l.trim()).filter(Boolean)
const isObject = (v: unknown): v is Record<string, unknown> => Boolean(v) && typeof v === 'object' && !Array.isArray(v)

function parseFields(text: string): { fields: SkillInputField[] } | { error: string } {
  if (!text.trim()) return { fields: [] }
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return { error: '参数字段必须是 JSON 数组' }
  }
  if (!Array.isArray(value)) return { error: '参数字段必须是 JSON 数组' }
  const fields: SkillInputField[] = []
  for (const [i, raw] of value.entries()) {
    if (!isObject(raw)) return { error: `第 ${i + 1} 个参数字段格式不正确` }
    const key = typeof raw.key === 'string' ? raw.key.trim() : ''
    const label = typeof raw.label === 'string' ? raw.label.trim() : ''
    if (!key || !label) return { error: `第 ${i + 1} 个参数字段缺少 key 或 label` }
    const field: SkillInputField = { key, label, type: raw.type === 'select' || raw.type === 'toggle' ? raw.type : 'text', required: raw.required === true }
    if (raw.default !== undefined && raw.default !== null) field.default = String(raw.default)
    if (Array.isArray(raw.options)) {
      field.options = raw.options
        .filter(isObject)
        .filter((o) => o.label !== undefined && o.label !== '' && o.value !== undefined && o.value !== '' && o.value !== null)
        .map((o) => ({ label: String(o.label), value: String(o.value) }))
    }
    fields.push(field)
  }
  return { fields }
}

/** The custom skill a form saves, or the message that says what is wrong. */
export function skillFromDraft(d: SkillDraft): { skill: SkillDefinition } | { error: string } {
  const id = slugId(d.id) || slugId(d.name)
  if (!id) return { error: '请填写 Skill ID 或名称' }
  if (isBuiltinSkillId(id)) return { error: '不能覆盖内置 Skill，请换一个自定义 ID' }
  const name = d.name.trim()
  if (!name) return { error: '请填写 Skill 名称' }
  if (!d.systemPrompt.trim()) return { error: '请填写 Skill 行为要求' }
  const parsed = parseFields(d.inputFieldsText)
  if ('error' in parsed) return parsed
  return {
    skill: {
      id,
      name,
      description: d.description.trim() || name,
      icon: 'RiPencilLine',
      category: d.category || 'custom',
      builtin: false,
      systemPrompt: d.systemPrompt.trim(),
      allowedTools: lines(d.allowedToolsText),
      blockedTools: lines(d.blockedToolsText),
      outputFormat: d.outputFormat || 'markdown',
      inputFields: parsed.fields,
      quickPrompts: lines(d.quickPromptsText),
    },
  }
}
