import { describe, expect, it } from 'vitest'
import { BUILTIN_SKILLS } from '../../../agent/skills/registry'
import { draftFromSkill, emptySkillDraft, skillFromDraft, type SkillDraft } from './skillRules'

const draft = (patch: Partial<SkillDraft>): SkillDraft => ({ ...emptySkillDraft(), id: 'my-skill', name: '我的模板', systemPrompt: '先列提纲。', ...patch })

describe('skill form', () => {
  it.each([
    ['no id and no name', { id: '', name: '' }, '请填写 Skill ID 或名称'],
    ['a built-in id', { id: BUILTIN_SKILLS[0]!.id }, '不能覆盖内置 Skill，请换一个自定义 ID'],
    ['an id but no name', { name: '  ' }, '请填写 Skill 名称'],
    ['no behaviour prompt', { systemPrompt: ' \n' }, '请填写 Skill 行为要求'],
    ['fields that are not JSON', { inputFieldsText: '{key: 1' }, '参数字段必须是 JSON 数组'],
    ['fields that are an object', { inputFieldsText: '{"key": "a"}' }, '参数字段必须是 JSON 数组'],
    ['a field that is not an object', { inputFieldsText: '[{"key":"a","label":"A"}, 3]' }, '第 2 个参数字段格式不正确'],
    ['a second field without a label', { inputFieldsText: '[{"key":"a","label":"A"}, {"key":"b"}]' }, '第 2 个参数字段缺少 key 或 label'],
  ])('refuses %s', (_name, patch, error) => {
    expect(skillFromDraft(draft(patch))).toEqual({ error })
  })

  it('saves a custom skill: lists from lines, field types narrowed, options need label and value', () => {
    const out = skillFromDraft(draft({
      id: 'My Skill!', description: ' ', allowedToolsText: 'search_web\n\n mcp__fs__* ', quickPromptsText: '写{topic}\n',
      inputFieldsText: JSON.stringify([
        { key: 'topic', label: '文章主题', type: 'text', required: true },
        { key: 'tone', label: '语气', type: 'select', default: 2, options: [{ label: '轻松', value: 'a' }, { label: '', value: 'b' }, { label: '严肃' }] },
        { key: 'x', label: 'X', type: 'slider', required: 'yes' },
      ]),
    }))
    expect(out).toEqual({
      skill: {
        id: 'my-skill', name: '我的模板', description: '我的模板', icon: 'RiPencilLine', category: 'custom', builtin: false, systemPrompt: '先列提纲。',
        allowedTools: ['search_web', 'mcp__fs__*'], blockedTools: [], outputFormat: 'markdown', quickPrompts: ['写{topic}'],
        inputFields: [
          { key: 'topic', label: '文章主题', type: 'text', required: true },
          { key: 'tone', label: '语气', type: 'select', required: false, default: '2', options: [{ label: '轻松', value: 'a' }] },
          { key: 'x', label: 'X', type: 'text', required: false },
        ],
      },
    })
  })

  it('turns a built-in loaded into the form into a custom copy once the id is changed', () => {
    const builtin = BUILTIN_SKILLS[0]!
    const form = draftFromSkill(builtin)
    expect(skillFromDraft(form)).toEqual({ error: '不能覆盖内置 Skill，请换一个自定义 ID' })
    const out = skillFromDraft({ ...form, id: `${builtin.id}-copy` })
    if (!('skill' in out)) throw new Error(out.error)
    expect(out.skill).toMatchObject({ id: `${builtin.id}-copy`, builtin: false, systemPrompt: builtin.systemPrompt.trim(), inputFields: builtin.inputFields, quickPrompts: builtin.quickPrompts })
  })
})
