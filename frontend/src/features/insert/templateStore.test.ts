import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { toasts } from '../../shell/toast'
import { templateNameError, useTemplateStore } from './templateStore'

const KEY = 'MD__templates'
const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null')
const said = () => toasts.map((t) => `${t.type}: ${t.text}`)

beforeEach(() => {
  localStorage.clear()
  toasts.splice(0)
  setActivePinia(createPinia())
})
afterEach(() => vi.useRealTimers())

it.each<[string, string | null]>([
  ['', '模板名称不能为空'],
  ['   ', '模板名称不能为空'],
  ['a'.repeat(50), null],
  [`  ${'a'.repeat(50)}  `, null],
  ['a'.repeat(51), '模板名称不能超过 50 个字符'],
  ['模'.repeat(50), null],
  ['😀'.repeat(50), null],
  ['模'.repeat(51), '模板名称不能超过 50 个字符'],
])('name %j: %s', (name, error) => expect(templateNameError(name)).toBe(error))

describe('template store', () => {
  it('creates, updates and deletes, stores each change and says so', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(1000)
    const store = useTemplateStore()
    const a = store.createTemplate({ name: ' 周报 ', content: '# 周报\n', description: '  ', tags: ['工作'] })!
    expect(a).toMatchObject({ name: '周报', content: '# 周报\n', tags: ['工作'], createdAt: 1000, updatedAt: 1000 })
    expect(a.id).toMatch(/^[0-9a-f-]{36}$/)
    expect('description' in a).toBe(false)
    vi.setSystemTime(2000)
    const b = store.createTemplate({ name: '游记', content: '正文', description: '旅行' })!
    expect(store.sortedTemplates.map((t) => t.name)).toEqual(['游记', '周报'])
    expect(store.templateCount).toBe(2)

    vi.setSystemTime(3000)
    expect(store.updateTemplate(a.id, { content: '# 新周报', description: '每周' })).toBe(true)
    expect(store.updateTemplate(b.id, { description: '' })).toBe(true)
    await nextTick()
    expect(stored()).toEqual([
      { id: a.id, name: '周报', content: '# 新周报', description: '每周', tags: ['工作'], createdAt: 1000, updatedAt: 3000 },
      { id: b.id, name: '游记', content: '正文', createdAt: 2000, updatedAt: 3000 },
    ])
    expect(store.deleteTemplate(a.id)).toBe(true)
    await nextTick()
    expect(stored().map((t: { name: string }) => t.name)).toEqual(['游记'])
    expect(said()).toEqual([
      'success: 模板「周报」创建成功',
      'success: 模板「游记」创建成功',
      'success: 模板已更新',
      'success: 模板已更新',
      'success: 模板「周报」已删除',
    ])
  })

  it.each<[string, (s: ReturnType<typeof useTemplateStore>) => unknown, unknown, string]>([
    ['create with an empty name', (s) => s.createTemplate({ name: ' ', content: 'x' }), null, 'error: 模板名称不能为空'],
    ['create with a long name', (s) => s.createTemplate({ name: 'x'.repeat(51), content: 'x' }), null, 'error: 模板名称不能超过 50 个字符'],
    ['update of an unknown id', (s) => s.updateTemplate('nope', { name: 'n' }), false, 'error: 模板不存在'],
    ['update to an empty name', (s) => s.updateTemplate(s.templates[0]!.id, { name: '' }), false, 'error: 模板名称不能为空'],
    ['delete of an unknown id', (s) => s.deleteTemplate('nope'), false, 'error: 模板不存在'],
  ])('%s changes nothing', async (_name, act, answer, message) => {
    localStorage.setItem(KEY, JSON.stringify([{ id: 't1', name: '原', content: 'c', createdAt: 1, updatedAt: 1 }]))
    const store = useTemplateStore()
    const before = localStorage.getItem(KEY)
    expect(act(store)).toBe(answer)
    await nextTick()
    expect(localStorage.getItem(KEY)).toBe(before)
    expect(said()).toEqual([message])
  })

  it('keeps the same name twice as two templates: nothing is overwritten', () => {
    const store = useTemplateStore()
    store.createTemplate({ name: '同名', content: '一' })
    store.createTemplate({ name: '同名', content: '二' })
    expect(store.templates.map((t) => t.content)).toEqual(['一', '二'])
  })

  it('searches name, description and tags ignoring case; blank lists all newest first', () => {
    localStorage.setItem(
      KEY,
      JSON.stringify([
        { id: '1', name: 'Weekly Report', content: '', createdAt: 1, updatedAt: 1 },
        { id: '2', name: '游记', description: 'TRAVEL notes', content: '', createdAt: 2, updatedAt: 2 },
        { id: '3', name: '书评', content: '', tags: ['Reading'], createdAt: 3, updatedAt: 3 },
      ]),
    )
    const store = useTemplateStore()
    const ids = (q: string) => store.searchTemplates(q).map((t) => t.id)
    expect(ids('  ')).toEqual(['3', '2', '1'])
    expect(ids('REPORT')).toEqual(['1'])
    expect(ids('travel')).toEqual(['2'])
    expect(ids('read')).toEqual(['3'])
    expect(ids('e')).toEqual(['3', '2', '1'])
    expect(ids('无')).toEqual([])
  })

  it('reads what an earlier page stored and leaves out entries that are not templates', () => {
    localStorage.setItem(KEY, JSON.stringify([{ id: 'x', name: '旧', content: '旧文', createdAt: 5, updatedAt: 6 }, { name: 'no id' }, 'junk']))
    expect(useTemplateStore().templates.map((t) => t.name)).toEqual(['旧'])
    localStorage.setItem(KEY, '{"not":"a list"}')
    setActivePinia(createPinia())
    expect(useTemplateStore().templateCount).toBe(0)
  })

  it('a reloaded page finds the templates again', async () => {
    const created = useTemplateStore().createTemplate({ name: '留存', content: '# 留存\n', description: '说明' })!
    await nextTick()
    setActivePinia(createPinia())
    expect(useTemplateStore().templates).toEqual([created])
  })
})
