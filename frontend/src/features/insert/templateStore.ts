// Document templates: whole Markdown texts kept for reuse, one JSON list in the page's storage.

import { defineStore } from 'pinia'
import { computed } from 'vue'
import { addPrefix, storage } from '../../shell/storage'
import { toast } from '../../shell/toast'
import { newId } from './recommendedReading'

export interface Template {
  id: string
  name: string
  description?: string
  content: string
  tags?: string[]
  createdAt: number
  updatedAt: number
}

export const TEMPLATES_KEY = 'templates'
export const TEMPLATE_NAME_MAX = 50

/** The message for a template name, or null when it may be stored (after trimming). */
export function templateNameError(name: string): string | null {
  const trimmed = name.trim()
  if (!trimmed) return '模板名称不能为空'
  // Counted in characters, so a name of 50 Chinese characters or emoji is still accepted.
  if ([...trimmed].length > TEMPLATE_NAME_MAX) return `模板名称不能超过 ${TEMPLATE_NAME_MAX} 个字符`
  return null
}

const isTemplate = (t: unknown): t is Template => {
  const r = t as Record<string, unknown> | null
  return !!r && typeof r === 'object' && typeof r.id === 'string' && typeof r.name === 'string' && typeof r.content === 'string'
}

export interface TemplateFields {
  name: string
  content: string
  description?: string
  tags?: string[]
}

const description = (text: string | undefined) => (text && text.trim() ? text.trim() : undefined)

export const useTemplateStore = defineStore('template', () => {
  const stored = storage.reactive<unknown>(addPrefix(TEMPLATES_KEY), [])
  // Entries that are not templates (a hand-edited or foreign value) are left out, not shown broken.
  const templates = computed<Template[]>(() => (Array.isArray(stored.value) ? stored.value.filter(isTemplate) : []))
  const sortedTemplates = computed(() => [...templates.value].sort((a, b) => (b.createdAt ?? 0) - (a.createdAt ?? 0)))
  const templateCount = computed(() => templates.value.length)

  const save = (list: Template[]) => (stored.value = list)

  function createTemplate(fields: TemplateFields): Template | null {
    const bad = templateNameError(fields.name)
    if (bad) {
      toast.error(bad)
      return null
    }
    const now = Date.now()
    const template: Template = { id: newId(), name: fields.name.trim(), content: fields.content, createdAt: now, updatedAt: now }
    const desc = description(fields.description)
    if (desc) template.description = desc
    if (fields.tags?.length) template.tags = [...fields.tags]
    save([...templates.value, template])
    toast.success(`模板「${template.name}」创建成功`)
    return template
  }

  function updateTemplate(id: string, fields: Partial<TemplateFields>): boolean {
    const current = templates.value.find((t) => t.id === id)
    if (!current) {
      toast.error('模板不存在')
      return false
    }
    if (fields.name !== undefined) {
      const bad = templateNameError(fields.name)
      if (bad) {
        toast.error(bad)
        return false
      }
    }
    const next: Template = { ...current, ...fields, updatedAt: Date.now() }
    if (fields.name !== undefined) next.name = fields.name.trim()
    if ('description' in fields) {
      const desc = description(fields.description)
      if (desc) next.description = desc
      else delete next.description
    }
    save(templates.value.map((t) => (t.id === id ? next : t)))
    toast.success('模板已更新')
    return true
  }

  function deleteTemplate(id: string): boolean {
    const current = templates.value.find((t) => t.id === id)
    if (!current) {
      toast.error('模板不存在')
      return false
    }
    save(templates.value.filter((t) => t.id !== id))
    toast.success(`模板「${current.name}」已删除`)
    return true
  }

  function searchTemplates(query: string): Template[] {
    const q = query.trim().toLowerCase()
    if (!q) return sortedTemplates.value
    const has = (text: string | undefined) => typeof text === 'string' && text.toLowerCase().includes(q)
    return sortedTemplates.value.filter((t) => has(t.name) || has(t.description) || (Array.isArray(t.tags) && t.tags.some(has)))
  }

  return { templates, sortedTemplates, templateCount, createTemplate, updateTemplate, deleteTemplate, searchTemplates }
})
