import { afterEach, expect, it } from 'vitest'
import { createApp, h, nextTick, type App } from 'vue'
import ConfirmDialog from './ConfirmDialog.vue'

let app: App | null = null
let host: HTMLElement

afterEach(() => {
  app?.unmount()
  host.remove()
})

async function mount(): Promise<string[]> {
  const heard: string[] = []
  host = document.createElement('div')
  document.body.append(host)
  app = createApp({ render: () => h(ConfirmDialog, { text: ' 是否继续？ ', onConfirm: () => heard.push('confirm'), onCancel: () => heard.push('cancel') }) })
  app.mount(host)
  await nextTick()
  return heard
}

function editorBelow(): HTMLElement {
  const editor = document.createElement('div')
  editor.contentEditable = 'true'
  document.body.append(editor)
  return editor
}

// The dialog is shown above the page, outside the element it was mounted in.
const dialog = () => document.querySelector<HTMLElement>('[role=dialog]')!
// What lies under the pointer beside the dialog.
function clickBeside(): void {
  const beside = document.querySelector<HTMLElement>('.n-modal-scroll-content')!
  for (const type of ['mousedown', 'mouseup', 'click']) beside.dispatchEvent(new MouseEvent(type, { bubbles: true }))
}
const button = (text: string) => [...dialog().querySelectorAll('button')].find((b) => b.textContent === text)!

it('asks under 提示 with the given text, 取消 first and 确认 as the main button', async () => {
  await mount()
  expect(dialog().getAttribute('aria-label')).toBe('提示')
  expect(dialog().querySelector('.n-card-header__main')!.textContent).toBe('提示')
  expect(dialog().querySelector('.n-card-content')!.textContent).toBe(' 是否继续？ ')
  expect([...dialog().querySelectorAll('button')].map((b) => [b.textContent, b.classList.contains('n-button--primary-type')])).toEqual([
    ['取消', false],
    [' 确认 ', true],
  ])
})

it.each([
  ['确认', 'confirm', () => button(' 确认 ').click()],
  ['取消', 'cancel', () => button('取消').click()],
  ['a click beside the dialog', 'cancel', () => clickBeside()],
  ['Esc', 'cancel', () => dialog().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
  // A question that came from a key (Ctrl+N) finds the focus still in the editor below.
  ['Esc in the editor below', 'cancel', () => editorBelow().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
])('%s answers %s', async (_how, answer, act) => {
  const heard = await mount()
  act()
  await nextTick()
  expect(heard).toEqual([answer])
})

it('takes the focus from the text below, so that keys no longer reach it', async () => {
  const editor = editorBelow()
  editor.focus()
  await mount()
  await nextTick()
  expect(document.activeElement).toBe(dialog())
  editor.remove()
})
