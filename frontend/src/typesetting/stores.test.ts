import { beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { useThemeStore } from './themeStore'
import { useCssEditorStore } from './cssEditorStore'
import { CSS_SCHEME_TEMPLATE, formatKeyHint } from './cssTemplate'
import { BUILTIN_THEME_IDS } from './themes'
import { injectThemeRepositoryPreviews } from './themeCss'

beforeEach(() => {
  localStorage.clear()
  document.head.innerHTML = ''
  setActivePinia(createPinia())
})

describe('theme store', () => {
  it('keeps the selection on the built-in theme and toggles the default', () => {
    const store = useThemeStore()
    expect(store.selectedThemeId).toBe('builtin:w001')
    store.setBuiltinTheme('w005')
    expect([store.theme, store.selectedThemeId]).toEqual(['w005', 'builtin:w005'])
    store.toggleDefaultTheme('w005')
    expect(store.defaultThemeId).toBe('builtin:w005')
    store.toggleDefaultTheme('  w005 ')
    expect(store.defaultThemeId).toBe('')
    store.toggleDefaultTheme('custom:Mine')
    expect(store.defaultThemeId).toBe('custom:Mine')
  })

  it('stores settings under their keys, window-scoped where they should be', async () => {
    const store = useThemeStore()
    store.setBuiltinTheme('w010')
    store.primaryColor = '#009874'
    store.toggleShowLineNumber()
    store.headingAlign = 'center'
    await nextTick()
    expect(localStorage.getItem('MD__heading_align')).toBe('center')
    store.headingAlign = 'diagonal'
    expect(store.headingAlign).toBe('theme')
    await nextTick()
    expect(localStorage.getItem('MD__theme')).toBe('w010')
    expect(localStorage.getItem('MD__selected_theme_id')).toBe('builtin:w010')
    expect(localStorage.getItem('color')).toBe('#009874')
    expect(localStorage.getItem('isShowLineNumber')).toBe('true')
    expect(localStorage.getItem('MD__heading_align')).toBe('theme')
  })

  it('applies a built-in default theme at start and ignores an unknown one', () => {
    localStorage.setItem('cq:default_theme_id', 'builtin:w013')
    expect(useThemeStore().theme).toBe('w013')
    setActivePinia(createPinia())
    localStorage.setItem('MD__theme', 'w002')
    localStorage.setItem('cq:default_theme_id', 'builtin:w999')
    expect(useThemeStore().theme).toBe('w002')
  })

  it('selects a custom default scheme at start only while that scheme exists', () => {
    useCssEditorStore().addCssContentTab('Mine', 'h1 { color: red; }')
    localStorage.setItem('cq:default_theme_id', 'custom:Mine')
    expect(useThemeStore().selectedThemeId).toBe('custom:Mine')
    useCssEditorStore().resetCssConfig()
    setActivePinia(createPinia())
    expect(useThemeStore().selectedThemeId).toBe('builtin:w001')
  })

  it('resets the style but keeps width, panel themes and default', () => {
    const store = useThemeStore()
    store.setBuiltinTheme('w017')
    store.fontSize = '18px'
    store.isUseJustify = true
    store.previewWidth = 'w-full'
    store.visibleThemes = ['w017']
    store.toggleDefaultTheme('w017')
    store.resetStyle()
    expect([store.theme, store.fontSize, store.isUseJustify, store.selectedThemeId]).toEqual(['w001', '16px', false, 'builtin:w001'])
    expect([store.previewWidth, store.visibleThemes, store.defaultThemeId]).toEqual(['w-full', ['w017'], 'builtin:w017'])
  })

  it('applies the theme and tells the page, also when it fails', () => {
    const store = useThemeStore()
    const updated = vi.fn()
    window.addEventListener('md-theme-updated', updated)
    store.setBuiltinTheme('w012')
    store.applyCurrentTheme()
    const css = document.getElementById('md-theme')!.textContent!
    expect(css).toContain('text-shadow: 0 8px 16px currentColor')
    expect(updated).toHaveBeenCalledTimes(1)

    const cssStore = useCssEditorStore()
    cssStore.addCssContentTab('Mine', '   ')
    store.setCustomTheme(' Mine ')
    store.applyCurrentTheme()
    expect(store.selectedThemeId).toBe('custom:Mine')
    expect(document.getElementById('md-theme')!.textContent).not.toContain('text-shadow')
    expect(updated).toHaveBeenCalledTimes(2)
    window.removeEventListener('md-theme-updated', updated)
  })

  it('links the code theme from the bundled sheets', () => {
    const store = useThemeStore()
    store.codeBlockTheme = 'hljs-themes/monokai.min.css'
    store.updateCodeTheme()
    const link = document.getElementById('hljs') as HTMLLinkElement
    expect([link.rel, link.type, link.dataset.codeTheme]).toEqual(['stylesheet', 'text/css', 'hljs-themes/monokai.min.css'])
  })
})

describe('custom CSS schemes', () => {
  it('moves the older single custom CSS into the first scheme, which the next start finds', async () => {
    localStorage.setItem('__css_content', 'p { color: red; }')
    const first = useCssEditorStore()
    const migrated = [{ title: '方案1', name: '方案1', content: 'p { color: red; }' }]
    expect(first.cssContentConfig.tabs).toEqual(migrated)
    await vi.waitFor(() => expect(localStorage.getItem('__css_content')).toBeNull())
    setActivePinia(createPinia())
    expect(useCssEditorStore().cssContentConfig.tabs).toEqual(migrated)
  })

  it('keeps existing schemes and only empties the older key', async () => {
    const saved = { active: 'Mine', tabs: [{ title: 'Mine', name: 'Mine', content: 'h1 { color: blue; }' }] }
    localStorage.setItem('MD__css_content_config', JSON.stringify(saved))
    localStorage.setItem('__css_content', 'p { color: red; }')
    const store = useCssEditorStore()
    await vi.waitFor(() => expect(localStorage.getItem('__css_content')).toBeNull())
    expect(store.cssContentConfig).toEqual(saved)
    expect(JSON.parse(localStorage.getItem('MD__css_content_config')!)).toEqual(saved)
  })

  it('creates, renames and deletes with the panel messages', () => {
    const store = useCssEditorStore()
    const changed = vi.fn()
    store.setOnTabChangedCallback(changed)
    expect(store.getCurrentTabContent()).toBe(CSS_SCHEME_TEMPLATE)
    expect(store.defaultSchemeName()).toBe('方案2')
    expect(store.defaultSchemeName('牡丹')).toBe('基于牡丹主题')
    expect(store.createScheme('  ')).toEqual({ ok: false, message: '新建失败，方案名不可为空' })
    expect(store.createScheme('方案1')).toEqual({ ok: false, message: '不能与现有方案重名' })
    expect(store.createScheme('Two', 'h1 { x: 1 }')).toEqual({ ok: true, message: '新建成功' })
    expect(changed).toHaveBeenLastCalledWith('h1 { x: 1 }')
    expect(store.cssContentConfig.active).toBe('Two')
    expect(store.renameScheme('方案1')).toEqual({ ok: false, message: '不能与现有方案重名' })
    expect(store.renameScheme(' ')).toEqual({ ok: false, message: '新建失败，方案名不可为空' })
    expect(store.renameScheme('Second')).toEqual({ ok: true, message: '修改成功' })
    expect(store.getTabContentByName('Second')).toBe('h1 { x: 1 }')
    store.createScheme('Third')
    store.tabChanged('Second')
    expect(store.deleteScheme('Second')).toEqual({ ok: true, message: '删除成功' })
    expect(store.cssContentConfig.active).toBe('Third')
    expect(store.deleteScheme('Third')).toEqual({ ok: true, message: '删除成功' })
    expect(store.cssContentConfig.active).toBe('方案1')
    expect(store.deleteScheme('方案1')).toEqual({ ok: false, message: '至少保留一个方案' })
  })

  it('resets to one scheme named with a space', () => {
    const store = useCssEditorStore()
    store.createScheme('X')
    store.resetCssConfig()
    expect(store.cssContentConfig).toEqual({ active: '方案 1', tabs: [{ title: '方案 1', name: '方案 1', content: CSS_SCHEME_TEMPLATE }] })
  })

  it('edits the active scheme through the CSS editor', async () => {
    const store = useCssEditorStore()
    const onChange = vi.fn()
    const host = document.createElement('div')
    document.body.append(host)
    const view = (await store.initCssEditor(host, onChange))!
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: 'h2{color:red;margin:0}' } })
    expect(store.getCurrentTabContent()).toBe('h2{color:red;margin:0}')
    expect(onChange).toHaveBeenLastCalledWith('h2{color:red;margin:0}')
    store.destroyCssEditor()
    host.remove()
  })
})

describe('CSS code view', () => {
  it('formats the whole text on Shift+Alt+F and stores it in the active scheme', async () => {
    const store = useCssEditorStore()
    const onChange = vi.fn()
    const host = document.createElement('div')
    document.body.append(host)
    const view = (await store.initCssEditor(host, onChange))!
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: 'h2{color:red;margin:0}' } })
    view.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key: 'F', keyCode: 70, shiftKey: true, altKey: true, bubbles: true, cancelable: true }))
    expect(store.getCurrentTabContent()).toBe('h2{\n  color:red;\n  margin:0\n}')
    expect(onChange).toHaveBeenLastCalledWith('h2{\n  color:red;\n  margin:0\n}')
    store.destroyCssEditor()
    host.remove()
  })

  it('opens nothing when closed while its language loads', async () => {
    const store = useCssEditorStore()
    const host = document.createElement('div')
    const opening = store.initCssEditor(host)
    store.destroyCssEditor()
    expect(await opening).toBeNull()
    expect(host.querySelector('.cm-editor')).toBeNull()
    expect(store.isEditorReady).toBe(false)
  })
})

describe('theme repository previews', () => {
  it('adds one scoped sheet per theme and replaces earlier ones', () => {
    const variables = { primaryColor: '#333', fontFamily: 'serif', fontSize: '15px' }
    injectThemeRepositoryPreviews(BUILTIN_THEME_IDS, variables)
    injectThemeRepositoryPreviews(BUILTIN_THEME_IDS, variables)
    const sheets = [...document.querySelectorAll('style[data-theme-repo-preview]')]
    expect(sheets.map((s) => s.getAttribute('data-theme-repo-preview'))).toEqual([...BUILTIN_THEME_IDS])
    expect(sheets[4].textContent).toContain('#theme-preview-output-w005 h1')
    expect(sheets[4].textContent).not.toMatch(/(^|\n)#output/)
  })
})

describe('the starting template of a scheme', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', '按 Alt + Shift + F 可格式化'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15', '按 Alt/Option + Shift + F 可格式化'],
  ])('names the format keys of the system (%s)', (agent, hint) => {
    expect(formatKeyHint(agent)).toBe(hint)
  })

  it('names no macOS key outside macOS', () => {
    expect(navigator.userAgent).not.toMatch(/mac/i)
    expect(CSS_SCHEME_TEMPLATE).toContain(' * 按 Alt + Shift + F 可格式化\n')
    expect(CSS_SCHEME_TEMPLATE).not.toContain('Option')
  })
})
