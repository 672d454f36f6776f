import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { toasts } from '../../shell/toast'
import { provideEditorTextProcessor, type EditorTextProcessor } from '../../editor/actions/aiTypesetting'
import { runAction } from '../../editor/actions/runner'
import DaybookButton from './DaybookButton.vue'
import DaybookHost from './DaybookHost.vue'
import { useDailyProgressStore } from './store'
import { daybookView } from './view'

const NOW = new Date(2026, 11, 17, 9, 30)
const TODAY = '2026-12-17'
const Page = defineComponent({ render: () => h('aside', { class: 'cq-sidebar' }, [h(DaybookButton), h(DaybookHost)]) })

let wrapper: VueWrapper | null = null
const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel)
const badge = () => $('[data-testid="calendar-badge"]')

async function show(): Promise<VueWrapper> {
  wrapper = mount(Page, { attachTo: document.body })
  await vi.waitFor(() => expect(useDailyProgressStore().loaded).toBe(true))
  return wrapper
}
async function click(sel: string): Promise<void> {
  $(sel)!.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 300, clientY: 200 }))
  await flushPromises()
}
// The floating views' code loads with their first opening.
const shown = (sel: string) => vi.waitFor(() => expect($(sel)).not.toBeNull(), { timeout: 20_000 })
async function type(sel: string, text: string): Promise<void> {
  const el = $<HTMLInputElement | HTMLTextAreaElement>(sel)!
  el.value = text
  el.dispatchEvent(new Event('input', { bubbles: true }))
  await flushPromises()
}

beforeEach(() => {
  localStorage.clear()
  toasts.splice(0)
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(NOW)
  setActivePinia(createPinia())
  Object.assign(daybookView, { calendarOpen: false, selectedDate: '', panels: [], journalOpen: false, journalDate: '', year: 2026, month: 11, today: '' })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  provideEditorTextProcessor(null)
  vi.useRealTimers()
})

describe('calendar and to-dos', () => {
  it('the badge counts today’s unfinished to-dos and takes its colour from the count', async () => {
    const todos = Array.from({ length: 10 }, (_, i) => ({ id: `t${i}`, text: `t${i}`, completed: i >= 5, createdAt: i + 1, updatedAt: i + 1 }))
    localStorage.setItem('MD__dailyTodos', JSON.stringify({ [TODAY]: todos, '2026-12-18': [{ id: 'x', text: 'x', completed: false, createdAt: 1, updatedAt: 1 }] }))
    await show()
    expect([badge()?.textContent, badge()?.className]).toEqual(['5', 'cq-daybook-button__badge is-amber'])
    await useDailyProgressStore().setTodoCompleted(TODAY, 't0', true)
    await flushPromises()
    expect([badge()?.textContent, badge()?.className]).toEqual(['4', 'cq-daybook-button__badge is-plain'])
    for (const id of ['t1', 't2', 't3', 't4']) await useDailyProgressStore().deleteTodo(TODAY, id)
    await flushPromises()
    expect(badge()).toBeNull()
  })

  it('opens on today, adds a to-do in the day’s panel, and shows past days read-only', async () => {
    await show()
    await click('[data-testid="sidebar-calendar"]')
    await shown('[data-testid="month-title"]')
    expect($('[data-testid="month-title"]')?.textContent).toBe('2026年12月')
    expect(daybookView.selectedDate).toBe(TODAY)
    await click('[data-testid="calendar-open-todos"]')
    await shown(`[data-testid="todo-panel-${TODAY}"]`)
    await type(`[data-testid="todo-panel-${TODAY}"] [data-testid="todo-input"]`, '  改标题  ')
    $(`[data-testid="todo-panel-${TODAY}"] form`)!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }))
    await vi.waitFor(() => expect($('[data-testid="todo-text"]')?.textContent).toBe('改标题'))
    expect(badge()?.textContent).toBe('1')
    expect($(`[data-testid="todo-panel-${TODAY}"] [data-testid="todo-incomplete"]`)?.textContent).toBe('1')
    expect($(`[data-testid="calendar-flyout"] [data-date="${TODAY}"] [data-testid="day-todo-mark"]`)).not.toBeNull()

    await click('[data-date="2026-12-16"]')
    await click('[data-testid="calendar-open-todos"]')
    const past = $('[data-testid="todo-panel-2026-12-16"]')!
    expect(past.textContent).toContain('（只读）')
    expect(past.querySelector('[data-testid="todo-input"]')).toBeNull()
    expect(past.textContent).toContain(' 暂无待办 ')
  })

  it('an unpinned panel closes on Escape; a press outside closes the calendar', async () => {
    await show()
    await click('[data-testid="sidebar-calendar"]')
    await shown('[data-testid="calendar-open-todos"]')
    await click('[data-testid="calendar-open-todos"]')
    await shown('[data-testid^="todo-panel-"]')
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flushPromises()
    expect(daybookView.panels).toHaveLength(0)
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await flushPromises()
    expect($('[data-testid="calendar-flyout"]')).toBeNull()
  })
})

describe('journal', () => {
  function processor(answer: (prompt: string, onProgress?: (d: string, f: string) => void) => Promise<string>) {
    provideEditorTextProcessor({
      processText: (prompt: string, options: { taskType: string; onProgress?: (d: string, f: string) => void }) => {
        expect(options.taskType).toBe('aiReflection')
        return answer(prompt, options.onProgress)
      },
    } as unknown as EditorTextProcessor)
  }

  it('opens from the action, cuts long entries, stores the reflection as a reply, and deletes both', async () => {
    await show()
    expect(runAction('linguang:open')).toBe(true)
    await shown('[data-testid="journal-date"]')
    expect($('[data-testid="journal-date"]')?.textContent).toBe(TODAY)
    expect($('[data-testid="journal-window"]')?.textContent).toContain(' 暂无灵光 ')

    await type('[data-testid="journal-input"]', '想'.repeat(501))
    expect($<HTMLTextAreaElement>('[data-testid="journal-input"]')!.value).toHaveLength(500)
    expect(toasts.at(-1)?.text).toBe('灵光内容最多 500 字')
    await type('[data-testid="journal-input"]', '## 今天\n写完了')
    await click('[data-testid="journal-add"]')
    await vi.waitFor(() => expect($('[data-testid="journal-count"]')?.textContent).toBe('1'))
    expect($('[data-testid="journal-point"]')?.textContent).toContain('【今天】')

    let prompt = ''
    processor(async (p, onProgress) => {
      prompt = p
      onProgress?.('你', '你')
      return '  你在收尾。  '
    })
    await click('[data-testid="journal-reflect"]')
    await vi.waitFor(() => expect(useDailyProgressStore().getJournalByDate(TODAY)).toHaveLength(2))
    expect(prompt).toContain('请你针对“我”最新这条内容做反思回复：\n## 今天\n写完了')
    expect(useDailyProgressStore().getJournalByDate(TODAY)[1]).toMatchObject({ role: 'assistant', content: '你在收尾。' })
    expect($('[data-testid="journal-count"]')?.textContent).toBe('1')

    await click('[data-testid="journal-delete"]')
    await vi.waitFor(() => expect(useDailyProgressStore().getJournalByDate(TODAY)).toEqual([]))
  })

  it.each([
    ['an empty answer', async () => '   ', '未获取到反思内容'],
    ['a failure', async () => Promise.reject(new Error('额度不足')), '生成反思失败：额度不足'],
  ])('reports %s and stores no reply', async (_, answer, message) => {
    const store = useDailyProgressStore()
    await show()
    await store.addJournalEntry(TODAY, '一条')
    processor(answer)
    runAction('linguang:open')
    await vi.waitFor(() => expect($('[data-testid="journal-reflect"]')).not.toBeNull())
    await click('[data-testid="journal-reflect"]')
    await vi.waitFor(() => expect(toasts.at(-1)?.text).toBe(message))
    expect(store.getJournalByDate(TODAY)).toHaveLength(1)
    expect($<HTMLButtonElement>('[data-testid="journal-reflect"]')!.disabled).toBe(false)
  })
})
