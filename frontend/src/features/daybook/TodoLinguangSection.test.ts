import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, type FakeShell } from '../../shell/testShell'
import { toasts } from '../../shell/toast'
import TodoLinguangSection from './TodoLinguangSection.vue'
import { useDailyProgressStore } from './store'

const NOW = new Date(2026, 11, 17, 9, 30)
const TODAY = '2026-12-17'
const HOME = '/home/writer'

let shell: FakeShell
let wrapper: VueWrapper | null = null
const lastToast = () => toasts.at(-1)?.text

async function show(): Promise<VueWrapper> {
  wrapper = mount(TodoLinguangSection, { attachTo: document.body })
  await vi.waitFor(() => expect(useDailyProgressStore().loaded).toBe(true))
  return wrapper
}
const press = async (w: VueWrapper, testid: string) => {
  await w.get(`[data-testid="${testid}"]`).trigger('click')
  await flushPromises()
}

beforeEach(() => {
  localStorage.clear()
  toasts.splice(0)
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(NOW)
  setActivePinia(createPinia())
  shell = installFakeShell(HOME)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  shell.uninstall()
  vi.useRealTimers()
})

describe('to-do and journal transfer', () => {
  it('exports the selected day to the file the writer picks', async () => {
    const store = useDailyProgressStore()
    await store.addTodo(TODAY, '备份我')
    const w = await show()
    shell.dialogAnswers.push(`${HOME}/day.json`)
    await press(w, 'settings-todo-export')
    await vi.waitFor(() => expect(lastToast()).toBe(`已导出：${TODAY}`))
    const saved = JSON.parse(shell.files.get(`${HOME}/day.json`)!)
    expect(saved).toMatchObject({ schemaVersion: 1, date: TODAY, todos: [{ text: '备份我' }], journals: [] })
    const ask = shell.calls.find((c) => c.cmd === 'plugin:dialog|save')!.args.options as { defaultPath: string }
    expect(ask.defaultPath).toContain(`caldora-todo-linguang-${TODAY}.json`)
  })

  it.each([
    ['the file’s own date', false, '2026-12-20', '已导入：2026-12-20（待办 1 条，灵光 1 条）'],
    ['the selected date', true, TODAY, `已导入：${TODAY}（待办 1 条，灵光 1 条）`],
  ])('imports a day onto %s', async (_, useSelected, date, message) => {
    const w = await show()
    if (useSelected) {
      // The second switch: "导入使用文件内日期".
      await w.findAll('.n-switch')[1]!.trigger('click')
      await flushPromises()
    }
    shell.files.set(`${HOME}/in.json`, JSON.stringify({ date: '2026-12-20', todos: [{ text: '搬来的' }], journals: [{ content: '想法' }] }))
    shell.dialogAnswers.push(`${HOME}/in.json`)
    await press(w, 'settings-todo-import')
    await vi.waitFor(() => expect(lastToast()).toBe(message))
    expect(useDailyProgressStore().getTodosByDate(date).map((t) => t.text)).toEqual(['搬来的'])
  })

  it.each([
    ['broken JSON', '{oops', true, 'JSON 解析失败'],
    ['a list with the selected date', '[]', false, 'JSON 格式不正确'],
    ['a bad date', '{"date":"2026-1-5"}', true, 'date 字段格式不正确，需为 YYYY-MM-DD'],
  ])('refuses %s', async (_, content, useFileDate, message) => {
    const w = await show()
    if (!useFileDate) {
      await w.findAll('.n-switch')[1]!.trigger('click')
      await flushPromises()
    }
    shell.files.set(`${HOME}/bad.json`, content)
    shell.dialogAnswers.push(`${HOME}/bad.json`)
    await press(w, 'settings-todo-import')
    await vi.waitFor(() => expect(lastToast()).toBe(message))
    expect(localStorage.getItem('MD__dailyTodos')).toBeNull()
  })

  it('switches the mirroring of new to-dos', async () => {
    const w = await show()
    await w.findAll('.n-switch')[0]!.trigger('click')
    await flushPromises()
    expect(localStorage.getItem('MD__auto_sync_todo_to_mac_reminders')).toBe('false')
  })
})
