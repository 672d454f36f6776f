import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { undo, history } from '@codemirror/commands'
import { toasts } from '../../shell/toast'
import { hasActionHandler, runAction } from '../../editor/actions/runner'
import { provideViewLoader, useEditorStore } from '../../editor/stores/editor'
import { loadIntoView } from '../../editor/codemirror/viewLoader'
import { useUIStore } from '../../editor/stores/ui'
import { useUnsavedStore } from '../../editor/stores/unsaved'
import InsertHost from './InsertHost.vue'

let host: VueWrapper | null = null
let view: EditorView

const said = () => toasts.map((t) => `${t.type}: ${t.text}`)
const text = () => view.state.doc.toString()
const find = <T extends Element = HTMLElement>(css: string) => document.body.querySelector<T>(css)

async function type(css: string, value: string) {
  const field = find<HTMLInputElement | HTMLTextAreaElement>(css)!
  field.value = value
  field.dispatchEvent(new Event('input', { bubbles: true }))
  await flushPromises()
}
async function click(css: string) {
  find(css)!.click()
  await flushPromises()
}
// A dialog's code loads with its first opening.
const shown = (css: string) => vi.waitFor(() => expect(find(css)).not.toBeNull(), { timeout: 20_000 })
const buttonByText = (root: Element, label: string) => [...root.querySelectorAll('button')].find((b) => b.textContent!.trim() === label)!

function start(doc: string, caret: number) {
  view = new EditorView({ state: EditorState.create({ doc, selection: { anchor: caret }, extensions: [history()] }), parent: document.body })
  useEditorStore().setEditorView(view)
  useUnsavedStore().markSaved(doc)
  host = mount(InsertHost, { attachTo: document.body })
}

// As the editor page hands it over with its view.
provideViewLoader(loadIntoView)

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  toasts.splice(0)
})
afterEach(() => {
  host?.unmount()
  host = null
  view.destroy()
  document.body.innerHTML = ''
})

describe('insert host', () => {
  it('takes the four actions while mounted, so none says it is missing', async () => {
    start('', 0)
    const ui = useUIStore()
    const flags = {
      template: () => ui.isShowTemplateDialog,
      'insert:table': () => ui.isShowInsertFormDialog,
      'insert:account-card': () => ui.isShowInsertMpCardDialog,
      'insert:recommended-reading': () => ui.isShowInsertRecommendedReadingDialog,
    } as const
    for (const [action, open] of Object.entries(flags)) {
      expect(runAction(action as keyof typeof flags)).toBe(true)
      await flushPromises()
      expect(open()).toBe(true)
    }
    expect(said()).toEqual([])
    host!.unmount()
    host = null
    expect(Object.keys(flags).some((a) => hasActionHandler(a as keyof typeof flags))).toBe(false)
  })

  it('puts a table at the caret, replacing the selection, and resets to 3 × 3', async () => {
    start('前文选中后文', 2)
    view.dispatch({ selection: { anchor: 2, head: 4 } })
    runAction('insert:table')
    await shown('[data-testid=insert-table-rows]')
    await type('[data-testid=insert-table-rows]', '1')
    await type('[data-testid=insert-table-columns]', '2')
    await vi.waitFor(() => expect(document.body.querySelectorAll('[data-cell]')).toHaveLength(4))
    await type('[data-cell="0-0"]', '名称')
    await type('[data-cell="1-1"]', 'a|b')
    await click('[data-testid=insert-table-confirm]')
    const E = '     '
    const table = `| 名称 | ${E} |\n| --- | --- |\n| ${E} | a\\|b |\n`
    expect(text()).toBe(`前文\n${table}\n后文`)
    expect(view.state.selection.main.head).toBe(`前文\n${table}\n`.length)
    expect(useUnsavedStore().hasUnsavedChanges).toBe(true)
    expect(useUIStore().isShowInsertFormDialog).toBe(false)
    runAction('insert:table')
    await flushPromises()
    expect(document.body.querySelectorAll('[data-cell]')).toHaveLength(12)
    expect(find<HTMLInputElement>('[data-cell="0-0"]')!.value).toBe('')
  })

  it('keeps the account card form, refuses a bad one and inserts the card element', async () => {
    start('正文', 2)
    runAction('insert:account-card')
    await shown('[data-testid=insert-card-logo]')
    await type('[data-testid=insert-card-logo]', 'javascript:alert(1)')
    await click('[data-testid=insert-card-confirm]')
    expect([find('[data-testid=insert-card-id-error]')?.textContent, find('[data-testid=insert-card-logo-error]')?.textContent]).toEqual([
      '公众号 ID 不能为空',
      '公众号 Logo 必须是一个有效的 URL',
    ])
    expect(text()).toBe('正文')
    await type('[data-testid=insert-card-id]', ' MzA1 ')
    await type('[data-testid=insert-card-name]', '林间"小记')
    await type('[data-testid=insert-card-logo]', '')
    await click('[data-testid=insert-card-confirm]')
    const card = new DOMParser().parseFromString(text(), 'text/html').querySelector('mp-common-profile')!
    expect([card.getAttribute('data-id'), card.getAttribute('data-nickname'), card.getAttribute('data-service_type')]).toEqual(['MzA1', '林间"小记', '1'])
    expect(text().startsWith('正文\n<section ') && text().endsWith('</section>\n')).toBe(true)
    expect(JSON.parse(localStorage.getItem('MD__mp-profile')!)).toEqual({ id: 'MzA1', name: '林间"小记', logo: '', desc: '', serviceType: '1', verify: '0' })
    expect(said()).toEqual(['success: 公众号名片插入成功'])
    // Opened again, the form holds what was used last.
    runAction('insert:account-card')
    await vi.waitFor(() => expect(find<HTMLInputElement>('[data-testid=insert-card-id]')!.value).toBe('MzA1'))
  })

  it('saves the current text as a template, applies it to another text, and undo brings that text back', async () => {
    start('# 周报模板\n\n- 本周', 0)
    runAction('template')
    await shown('[data-testid=template-list]')
    expect(find('[data-testid=template-list]')!.textContent).toContain('暂无模板')
    await click('[data-testid=template-new]')
    expect(find<HTMLTextAreaElement>('[data-testid=template-content]')!.value).toBe('# 周报模板\n\n- 本周')
    await type('[data-testid=template-name]', 'x'.repeat(51))
    await click('[data-testid=template-submit]')
    expect(find('[data-testid=template-name-error]')!.textContent).toBe('模板名称不能超过 50 个字符')
    await type('[data-testid=template-name]', '周报')
    await click('[data-testid=template-submit]')
    expect(find('[data-testid=template-count]')!.textContent!.trim()).toBe('共 1 个模板')

    useEditorStore().loadDocument('另一篇')
    useUnsavedStore().markSaved('另一篇')
    const item = find('[data-template-name="周报"]')!
    buttonByText(item, '应用模板').click()
    await flushPromises()
    expect(text()).toBe('# 周报模板\n\n- 本周')
    expect(useUnsavedStore().hasUnsavedChanges).toBe(true)
    expect(useUIStore().isShowTemplateDialog).toBe(false)
    expect(said()).toEqual(['success: 模板「周报」创建成功', 'success: 已应用模板「周报」'])
    undo(view)
    expect(text()).toBe('另一篇')
  })

  it('deletes a template only after the confirmation', async () => {
    localStorage.setItem('MD__templates', JSON.stringify([{ id: 't1', name: '旧', content: 'c', createdAt: 1, updatedAt: 1 }]))
    start('', 0)
    runAction('template')
    await shown('[data-template-name="旧"]')
    buttonByText(find('[data-template-name="旧"]')!, '删除模板').click()
    await flushPromises()
    expect(find('[data-testid=template-delete-confirm]')!.textContent).toContain('确定要删除模板「旧」吗？此操作不可恢复。')
    buttonByText(find('[data-testid=template-delete-confirm]')!, '取消').click()
    await flushPromises()
    expect(JSON.parse(localStorage.getItem('MD__templates')!)).toHaveLength(1)
    buttonByText(find('[data-template-name="旧"]')!, '删除模板').click()
    await flushPromises()
    await click('[data-testid=template-delete-ok]')
    await vi.waitFor(() => expect(JSON.parse(localStorage.getItem('MD__templates')!)).toEqual([]))
    expect(find('[data-testid=template-list]')!.textContent).toContain('暂无模板')
  })
})
