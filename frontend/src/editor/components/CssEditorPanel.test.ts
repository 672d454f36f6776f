import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { toasts } from '../../shell/toast'
import { useCssEditorStore, useThemeStore } from '../../typesetting'
import { useUIStore } from '../stores/ui'
import CssEditorPanel from './CssEditorPanel.vue'

let app: App | null = null
let host: HTMLElement

async function mount(): Promise<void> {
  const pinia = createPinia()
  setActivePinia(pinia)
  host = document.createElement('div')
  document.body.append(host)
  app = createApp(CssEditorPanel).use(pinia)
  app.mount(host)
  await nextTick()
}

// Its dialogs are shown above the page, outside the element it was mounted in.
const $ = <T extends Element = HTMLElement>(css: string) => document.querySelector<T>(css)!
const buttonByText = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text)!

async function typeName(name: string): Promise<void> {
  const field = $<HTMLInputElement>('.cq-dialog input:not([type=radio])')
  field.value = name
  field.dispatchEvent(new Event('input'))
  await nextTick()
}

beforeEach(() => {
  localStorage.clear()
  document.head.innerHTML = ''
  toasts.splice(0)
})
afterEach(() => {
  app?.unmount()
  host.remove()
})

describe('CSS editor panel', () => {
  it.each([
    [1400, false, false],
    [1400, true, true],
    [1800, true, false],
    [1300, false, true],
  ])('in a window %i px wide, with a panel on the right %s, is an overlay: %s', async (width, rightPanel, expected) => {
    const before = window.innerWidth
    Object.defineProperty(window, 'innerWidth', { configurable: true, writable: true, value: width })
    try {
      await mount()
      useUIStore().isOpenRightSlider = rightPanel
      await nextTick()
      expect($('[data-testid=css-editor]').classList.contains('is-overlay')).toBe(expected)
      // An overlay leaves the panel on the right usable beside it.
      if (expected && rightPanel) expect($('[data-testid=css-editor-overlay]').style.right).toBe('clamp(320px, 30vw, 400px)')
      if (expected) expect($('[data-testid=css-editor-overlay]').contains($('[data-testid=css-editor]'))).toBe(true)
    } finally {
      Object.defineProperty(window, 'innerWidth', { configurable: true, writable: true, value: before })
    }
  })

  it('keeps its code view when it turns into an overlay and back', async () => {
    const before = window.innerWidth
    Object.defineProperty(window, 'innerWidth', { configurable: true, writable: true, value: 1400 })
    try {
      await mount()
      await vi.waitFor(() => expect($('[data-testid=css-editor] .cm-editor')).not.toBeNull())
      const view = $('[data-testid=css-editor] .cm-editor')
      useUIStore().isOpenRightSlider = true
      await vi.waitFor(() => expect($('[data-testid=css-editor-overlay] [data-testid=css-editor]')).not.toBeNull())
      expect($('[data-testid=css-editor] .cm-editor')).toBe(view)
      useUIStore().isOpenRightSlider = false
      await vi.waitFor(() => expect($('[data-testid=css-editor-overlay]')).toBeNull())
      expect($('[data-testid=css-editor] .cm-editor')).toBe(view)
      expect(host.contains(view)).toBe(true)
    } finally {
      Object.defineProperty(window, 'innerWidth', { configurable: true, writable: true, value: before })
    }
  })

  it('creates a scheme from a built-in theme and styles the article with it', async () => {
    await mount()
    $('[data-testid=new-css-scheme]').click()
    await nextTick()
    expect($<HTMLInputElement>('.cq-dialog input').value).toBe('方案2')
    $<HTMLInputElement>('.cq-dialog input[type=radio][value=w002]').click()
    await typeName('Elegant')
    buttonByText(' 创建 ').click()
    await nextTick()
    const css = useCssEditorStore()
    expect(css.cssContentConfig.active).toBe('Elegant')
    expect(css.getCurrentTabContent()).toContain('text-shadow')
    expect(useThemeStore().selectedThemeId).toBe('custom:Elegant')
    // The code view opens once the CSS language has loaded, showing the scheme as it is then.
    await vi.waitFor(() => expect($('.cq-css__editor').textContent).toContain('text-shadow'))
    expect(toasts.at(-1)?.text).toBe('新建成功')
  })

  it('refuses a taken name and keeps the dialog open', async () => {
    await mount()
    $('[data-testid=new-css-scheme]').click()
    await nextTick()
    await typeName('方案1')
    buttonByText(' 创建 ').click()
    await nextTick()
    expect(toasts.at(-1)).toMatchObject({ type: 'error', text: '不能与现有方案重名' })
    expect($('.cq-dialog')).not.toBeNull()
  })

  it('keeps the article on a renamed or deleted scheme it was styled by', async () => {
    await mount()
    const css = useCssEditorStore()
    const theme = useThemeStore()
    css.createScheme('A', 'h1{a:1}')
    css.createScheme('B', 'h1{b:1}')
    theme.setCustomTheme('A')
    theme.toggleDefaultTheme('custom:A')
    await nextTick()
    $('[data-scheme=A]').click()
    await nextTick()
    $('.cq-css__tab.is-active [title=编辑方案名称]').click()
    await nextTick()
    await typeName('Renamed')
    buttonByText(' 保存 ').click()
    await nextTick()
    expect([theme.selectedThemeId, theme.defaultThemeId]).toEqual(['custom:Renamed', 'custom:Renamed'])
    expect(toasts.at(-1)?.text).toBe('修改成功')

    $('.cq-css__tab.is-active [title=删除]').click()
    await nextTick()
    buttonByText(' 确认 ').click()
    await nextTick()
    expect(css.cssContentConfig.tabs.map((t) => t.name)).toEqual(['方案1', 'B'])
    expect([css.cssContentConfig.active, theme.selectedThemeId, theme.defaultThemeId]).toEqual(['B', 'custom:B', ''])
    expect(toasts.at(-1)?.text).toBe('删除成功')
  })

  it('shows a built-in theme\'s CSS and starts a scheme from it', async () => {
    await mount()
    buttonByText('查看内置主题样式').click()
    await nextTick()
    const select = $<HTMLSelectElement>('[data-testid=builtin-theme-css] select')
    expect(select.value).toBe('w001')
    select.value = 'w009'
    select.dispatchEvent(new Event('change'))
    await nextTick()
    expect($('.cq-css__code').textContent).toContain('--bg-color')
    buttonByText(' 基于此主题新建 ').click()
    await nextTick()
    expect($<HTMLInputElement>('.cq-dialog input').value).toBe('基于黑玫瑰主题')
    expect($<HTMLInputElement>('.cq-dialog input[type=radio][value=w009]').checked).toBe(true)
  })
})
