import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useDailyProgressStore } from './store'

const TODOS = 'MD__dailyTodos'
const JOURNALS = 'MD__dailyJournals'
const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null')
const NOW = new Date(2026, 11, 17, 9, 30)
const TODAY = '2026-12-17'

/** A fresh page: a new store that reads what is stored. */
async function openPage() {
  setActivePinia(createPinia())
  const store = useDailyProgressStore()
  await store.load()
  return store
}

beforeEach(() => {
  localStorage.clear()
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(NOW)
})
afterEach(() => vi.useRealTimers())

describe('to-dos', () => {
  it.each([
    ['today', TODAY, true],
    ['tomorrow, over the year end', '2027-01-01', true],
    ['yesterday', '2026-12-16', false],
    ['a blank date', '  ', false],
  ])('adding for %s succeeds: %s', async (_, date, ok) => {
    const store = await openPage()
    const item = await store.addTodo(date, '  写提纲  ')
    expect(item !== null).toBe(ok)
    if (ok) expect(stored(TODOS)[date][0]).toEqual({ id: item!.id, text: '写提纲', completed: false, createdAt: NOW.getTime(), updatedAt: NOW.getTime() })
    else expect(localStorage.getItem(TODOS)).toBeNull()
  })

  it('puts new to-dos first, counts the unfinished ones, and keeps them across a restart', async () => {
    const store = await openPage()
    const a = await store.addTodo(TODAY, '一')
    vi.setSystemTime(NOW.getTime() + 1000)
    const b = await store.addTodo(TODAY, '二')
    expect(await store.addTodo(TODAY, '   ')).toBeNull()
    expect(store.getTodosByDate(TODAY).map((t) => t.text)).toEqual(['二', '一'])
    expect(await store.toggleTodoCompleted(TODAY, a!.id)).toBe(true)
    expect(store.getTodoIncompleteCountByDate(TODAY)).toBe(1)

    const again = await openPage()
    expect(again.getTodosByDate(TODAY).map((t) => [t.id, t.completed])).toEqual([
      [b!.id, false],
      [a!.id, true],
    ])
    expect(again.getTodoIncompleteCountByDate(TODAY)).toBe(1)
    expect(again.getTodosByDate('2026-12-18')).toEqual([])
  })

  it('reports whether a change changed anything and stamps the change', async () => {
    const store = await openPage()
    const t = await store.addTodo(TODAY, '校对')
    vi.setSystemTime(NOW.getTime() + 5000)
    const cases: [string, () => Promise<boolean>, boolean][] = [
      ['same text', () => store.updateTodoText(TODAY, t!.id, '校对'), false],
      ['blank text', () => store.updateTodoText(TODAY, t!.id, '  '), false],
      ['new text', () => store.updateTodoText(TODAY, t!.id, '校对二稿'), true],
      ['already open', () => store.setTodoCompleted(TODAY, t!.id, false), false],
      ['finish', () => store.setTodoCompleted(TODAY, t!.id, true), true],
      ['unknown id', () => store.toggleTodoCompleted(TODAY, 'nope'), false],
      ['delete unknown', () => store.deleteTodo(TODAY, 'nope'), false],
    ]
    for (const [what, run, changed] of cases) expect([what, await run()]).toEqual([what, changed])
    expect(stored(TODOS)[TODAY][0]).toMatchObject({ text: '校对二稿', completed: true, updatedAt: NOW.getTime() + 5000, createdAt: NOW.getTime() })
    expect(await store.deleteTodo(TODAY, t!.id)).toBe(true)
    expect(stored(TODOS)[TODAY]).toBeUndefined()
  })

  it('leaves to-dos of past days as they are', async () => {
    localStorage.setItem(TODOS, JSON.stringify({ '2026-12-16': [{ id: 'old', text: '旧', completed: false, createdAt: 1, updatedAt: 1 }] }))
    const store = await openPage()
    expect(store.isTodoEditableDate('2026-12-16')).toBe(false)
    expect(await store.toggleTodoCompleted('2026-12-16', 'old')).toBe(false)
    expect(await store.updateTodoText('2026-12-16', 'old', '新')).toBe(false)
    expect(await store.deleteTodo('2026-12-16', 'old')).toBe(false)
    expect(stored(TODOS)['2026-12-16'][0]).toMatchObject({ text: '旧', completed: false })
  })

  it('keeps what another window stored between two changes of this one', async () => {
    const store = await openPage()
    await store.addTodo(TODAY, '本窗口')
    const other = stored(TODOS)
    other[TODAY].unshift({ id: 'w2', text: '另一个窗口', completed: false, createdAt: 5, updatedAt: 5 })
    localStorage.setItem(TODOS, JSON.stringify(other))
    await store.addTodo(TODAY, '再一条')
    expect(stored(TODOS)[TODAY].map((t: { text: string }) => t.text)).toEqual(['再一条', '另一个窗口', '本窗口'])
  })

  it('gives records stored without an id a lasting one', async () => {
    localStorage.setItem(TODOS, JSON.stringify({ [TODAY]: [{ text: '无编号', completed: false, createdAt: 1 }] }))
    const store = await openPage()
    const id = store.getTodosByDate(TODAY)[0]!.id
    expect(stored(TODOS)[TODAY][0].id).toBe(id)
    expect(await store.toggleTodoCompleted(TODAY, id)).toBe(true)
  })

  it('follows writes of other windows without reloading', async () => {
    const store = await openPage()
    const value = JSON.stringify({ [TODAY]: [{ id: 'w2', text: '别处', completed: false, createdAt: 5, updatedAt: 5 }] })
    localStorage.setItem(TODOS, value)
    window.dispatchEvent(new StorageEvent('storage', { key: TODOS, newValue: value }))
    expect(store.getTodoIncompleteCountByDate(TODAY)).toBe(1)
  })
})

describe('journal', () => {
  it('appends entries and replies in order; deleting an entry takes its replies', async () => {
    const store = await openPage()
    const first = await store.addJournalEntry(TODAY, '  早上想到的  ')
    const second = await store.addJournalEntry(TODAY, '下午的')
    expect(await store.addJournalEntry(TODAY, '   ')).toBeNull()
    const reply = await store.addJournalAssistantReply(TODAY, '反思', first!.id)
    await store.addJournalAssistantReply(TODAY, '另一条反思', second!.id)
    expect(store.getJournalByDate(TODAY).map((m) => [m.role, m.content, m.replyToId ?? ''])).toEqual([
      ['user', '早上想到的', ''],
      ['user', '下午的', ''],
      ['assistant', '反思', first!.id],
      ['assistant', '另一条反思', second!.id],
    ])
    expect(await store.updateJournalMessage(TODAY, reply!.id, '改过的反思')).toBe(true)
    expect(await store.deleteJournalMessage(TODAY, first!.id)).toBe(true)
    const again = await openPage()
    expect(again.getJournalByDate(TODAY).map((m) => m.content)).toEqual(['下午的', '另一条反思'])
    // A reply goes alone.
    const left = again.getJournalByDate(TODAY)[1]!
    expect(await again.deleteJournalMessage(TODAY, left.id)).toBe(true)
    expect(stored(JOURNALS)[TODAY].map((m: { content: string }) => m.content)).toEqual(['下午的'])
  })

  it('may be written for past days', async () => {
    const store = await openPage()
    expect(await store.addJournalEntry('2025-01-01', '回忆')).not.toBeNull()
  })
})

describe('transfer of a day', () => {
  it('exports a day and imports it back over another day', async () => {
    const store = await openPage()
    const t = await store.addTodo(TODAY, '待办甲')
    const e = await store.addJournalEntry(TODAY, '灵光甲')
    await store.addJournalAssistantReply(TODAY, '回复', e!.id)
    const text = await store.exportTodoAndJournalByDate(TODAY)
    const data = JSON.parse(text)
    expect(text).toContain('\n  "schemaVersion": 1')
    expect(data).toMatchObject({ schemaVersion: 1, date: TODAY, exportedAt: NOW.getTime(), todos: [{ id: t!.id, text: '待办甲' }] })
    expect(data.journals).toHaveLength(2)
    await expect(store.exportTodoAndJournalByDate(' ')).rejects.toThrow('日期不能为空')

    await store.addTodo('2026-12-20', '会被覆盖')
    const result = await store.importTodoAndJournalFromJSON(JSON.stringify({ ...data, date: '2026-12-20' }))
    expect(result).toEqual({ date: '2026-12-20', todoCount: 1, journalCount: 2 })
    expect(store.getTodosByDate('2026-12-20').map((x) => x.text)).toEqual(['待办甲'])
    expect((await openPage()).getJournalByDate('2026-12-20')[1]).toMatchObject({ role: 'assistant', replyToId: e!.id })
  })

  it.each([
    ['', '导入内容为空'],
    ['{oops', 'JSON 解析失败'],
    ['[1]', 'JSON 格式不正确'],
    ['"text"', 'JSON 格式不正确'],
    ['{"date":"2026-1-5"}', 'date 字段格式不正确，需为 YYYY-MM-DD'],
    ['{"todos":[]}', 'date 字段格式不正确，需为 YYYY-MM-DD'],
  ])('refuses %j with "%s" and changes nothing', async (input, message) => {
    const store = await openPage()
    await store.addTodo(TODAY, '原有')
    await expect(store.importTodoAndJournalFromJSON(input)).rejects.toThrow(message)
    expect(store.getTodosByDate(TODAY)).toHaveLength(1)
  })

  it('makes imported records whole and drops empty ones', async () => {
    const store = await openPage()
    const result = await store.importTodoAndJournalFromJSON(
      JSON.stringify({
        date: TODAY,
        todos: [{ text: '无编号' }, { text: '  ' }, { id: 'k', text: '有时间', completed: true, createdAt: 100 }, 'junk'],
        journals: [{ content: '写', role: 'system' }, { content: '' }, { id: 'r', content: '答', role: 'assistant', replyToId: ' p ' }, { content: '空回复', replyToId: '  ' }],
      }),
    )
    expect(result).toEqual({ date: TODAY, todoCount: 2, journalCount: 3 })
    const [a, b] = store.getTodosByDate(TODAY)
    expect(a!.id).toMatch(/^[0-9a-f-]{36}$/)
    expect(a).toMatchObject({ text: '无编号', completed: false, createdAt: NOW.getTime(), updatedAt: NOW.getTime() })
    expect(b).toEqual({ id: 'k', text: '有时间', completed: true, createdAt: 100, updatedAt: 100 })
    const j = store.getJournalByDate(TODAY)
    expect(j.map((m) => [m.role, m.replyToId])).toEqual([
      ['user', undefined],
      ['assistant', 'p'],
      ['user', undefined],
    ])
  })
})

describe('progress', () => {
  it('counts usage for today; only a draft upload completes the day', async () => {
    const store = await openPage()
    await store.recordLayoutUsage()
    await store.recordSaveUsage()
    expect(store.isDateCompleted(TODAY)).toBe(false)
    await store.recordDraftUploadUsage()
    expect(store.getTodayProgress()).toEqual({ date: TODAY, layoutCount: 1, saveCount: 1, draftUploadCount: 1, completed: true })
    expect(store.isDateCompleted(TODAY)).toBe(true)
  })
})

describe('start-up in a window with its own prefix', () => {
  afterEach(() => {
    window.history.replaceState(null, '', '/')
    vi.resetModules()
  })

  it('folds the old per-window copies into the shared day book', async () => {
    const todo = (id: string, createdAt: number) => ({ id, text: id, completed: false, createdAt, updatedAt: createdAt })
    const note = (id: string, createdAt: number) => ({ id, role: 'user', content: id, createdAt, updatedAt: createdAt })
    const day = (date: string, layoutCount: number, saveCount: number, draftUploadCount: number) => ({ date, layoutCount, saveCount, draftUploadCount, completed: false })
    localStorage.setItem('MD__dailyProgress', JSON.stringify({ [TODAY]: day(TODAY, 3, 1, 0) }))
    localStorage.setItem('MD__editor-1__dailyProgress', JSON.stringify({ [TODAY]: day('', 1, 4, 1), '2026-12-01': { saveCount: 2 } }))
    localStorage.setItem(TODOS, JSON.stringify({ [TODAY]: [todo('shared', 20), todo('both', 10)] }))
    localStorage.setItem('MD__editor-1__dailyTodos', JSON.stringify({ [TODAY]: [todo('both', 10), todo('newest', 30)], '2026-12-18': [todo('later', 1)] }))
    localStorage.setItem(JOURNALS, JSON.stringify({ [TODAY]: [note('b', 2)] }))
    localStorage.setItem('MD__editor-1__dailyJournals', JSON.stringify({ [TODAY]: [note('c', 3), note('a', 1), note('b', 2)] }))

    window.history.replaceState(null, '', '/?sid=editor-1')
    vi.resetModules()
    const { useDailyProgressStore: useStore } = await import('./store')
    setActivePinia(createPinia())
    const store = useStore()
    await store.load()

    expect(stored('MD__dailyProgress')).toEqual({
      [TODAY]: { date: TODAY, layoutCount: 3, saveCount: 4, draftUploadCount: 1, completed: true },
      '2026-12-01': { date: '2026-12-01', layoutCount: 0, saveCount: 2, draftUploadCount: 0, completed: false },
    })
    expect(stored(TODOS)[TODAY].map((t: { id: string }) => t.id)).toEqual(['newest', 'shared', 'both'])
    expect(stored(TODOS)['2026-12-18']).toHaveLength(1)
    expect(stored(JOURNALS)[TODAY].map((m: { id: string }) => m.id)).toEqual(['a', 'b', 'c'])
    expect(store.isDateCompleted(TODAY)).toBe(true)
    // New changes of this window go to the shared map.
    await store.addTodo(TODAY, '新')
    expect(stored(TODOS)[TODAY]).toHaveLength(4)
    expect(stored('MD__editor-1__dailyTodos')[TODAY]).toHaveLength(2)
  })
})
