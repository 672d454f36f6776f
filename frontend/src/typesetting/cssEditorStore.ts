import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { EditorView } from '@codemirror/view'
import type { Compartment } from '@codemirror/state'
import { addPrefix, storage } from '../shell/storage'
import { CSS_SCHEME_TEMPLATE } from './cssTemplate'
import { formatCss } from './cssFormat'

export interface CssScheme {
  title: string
  name: string
  content: string
}

export interface CssContentConfig {
  active: string
  tabs: CssScheme[]
}

export interface SchemeResult {
  ok: boolean
  message: string
}

const CONFIG_KEY = 'css_content_config'
const LEGACY_KEY = '__css_content'

function legacyContent(): string | null {
  try {
    return storage.getEngine().getSync?.(LEGACY_KEY) || null
  } catch {
    return null
  }
}

export const useCssEditorStore = defineStore('cssEditor', () => {
  const initial: CssContentConfig = {
    active: '方案1',
    tabs: [{ title: '方案1', name: '方案1', content: legacyContent() ?? CSS_SCHEME_TEMPLATE }],
  }
  const configKey = addPrefix(CONFIG_KEY)
  const cssContentConfig = storage.reactive<CssContentConfig>(configKey, initial)
  // The single custom CSS of older versions now lives in the first scheme: the scheme is written
  // before the old key is emptied, so the CSS survives the next start.
  if (legacyContent() !== null) {
    void storage
      .get(configKey)
      .then(async (stored) => {
        if (stored === null) await storage.setJSON(configKey, cssContentConfig.value)
        await storage.remove(LEGACY_KEY)
      })
      .catch((error) => console.error('[CssEditor] Failed to move the old custom CSS into a scheme:', error))
  }

  let onTabChanged: ((content: string) => void) | null = null
  let editor: EditorView | null = null
  let observer: MutationObserver | null = null
  // Made with the first CSS editor: the schemes are read at every start (the theme), CodeMirror
  // loads only when the editor opens.
  let editorTheme: Compartment | null = null
  const isEditorReady = ref(false)

  function getTabByName(name: string): CssScheme | undefined {
    const wanted = name.trim()
    if (!wanted) return undefined
    return cssContentConfig.value.tabs.find((t) => t.name === wanted)
  }
  const getTabContentByName = (name: string) => getTabByName(name)?.content ?? ''
  const getCurrentTab = () => getTabByName(cssContentConfig.value.active) ?? cssContentConfig.value.tabs[0]
  const getCurrentTabContent = () => getCurrentTab()?.content ?? ''

  function setCssEditorValue(text: string): void {
    if (!editor) return
    editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: text } })
  }

  function setOnTabChangedCallback(callback: (content: string) => void): void {
    onTabChanged = callback
  }

  function setActiveTab(name: string, silent = false): boolean {
    const tab = getTabByName(name)
    if (!tab) return false
    cssContentConfig.value.active = tab.name
    setCssEditorValue(tab.content)
    if (!silent) onTabChanged?.(tab.content)
    return true
  }

  const tabChanged = (name: string) => setActiveTab(name, false)
  const validatorTabName = (name: string) => !cssContentConfig.value.tabs.some((t) => t.name === name)

  function renameTab(name: string): void {
    const tab = getCurrentTab()
    if (!tab) return
    tab.title = name
    tab.name = name
    cssContentConfig.value.active = name
  }

  function addCssContentTab(name: string, content?: string): void {
    const text = content || CSS_SCHEME_TEMPLATE
    cssContentConfig.value.tabs.push({ title: name, name, content: text })
    cssContentConfig.value.active = name
    setCssEditorValue(text)
    onTabChanged?.(text)
  }

  function checkName(name: string, failure: string): SchemeResult | null {
    if (!name.trim()) return { ok: false, message: `${failure}，方案名不可为空` }
    if (!validatorTabName(name.trim())) return { ok: false, message: '不能与现有方案重名' }
    return null
  }

  /** The name offered for a new scheme, plain or based on a built-in theme. */
  function defaultSchemeName(themeName?: string): string {
    return themeName ? `基于${themeName}主题` : `方案${cssContentConfig.value.tabs.length + 1}`
  }

  function createScheme(name: string, content?: string): SchemeResult {
    const refused = checkName(name, '新建失败')
    if (refused) return refused
    addCssContentTab(name.trim(), content)
    return { ok: true, message: '新建成功' }
  }

  function renameScheme(name: string): SchemeResult {
    const refused = checkName(name, '新建失败')
    if (refused) return refused
    renameTab(name.trim())
    return { ok: true, message: '修改成功' }
  }

  function deleteScheme(name: string): SchemeResult {
    const tabs = cssContentConfig.value.tabs
    if (tabs.length <= 1) return { ok: false, message: '至少保留一个方案' }
    const index = tabs.findIndex((t) => t.name === name)
    if (index < 0) return { ok: false, message: '方案不存在' }
    if (cssContentConfig.value.active === name) {
      const neighbour = tabs[index + 1] ?? tabs[index - 1]
      tabChanged(neighbour.name)
    }
    tabs.splice(index, 1)
    return { ok: true, message: '删除成功' }
  }

  function resetCssConfig(): void {
    cssContentConfig.value = { active: '方案 1', tabs: [{ title: '方案 1', name: '方案 1', content: CSS_SCHEME_TEMPLATE }] }
    setCssEditorValue(CSS_SCHEME_TEMPLATE)
  }

  const isDark = () => document.documentElement.classList.contains('dark')
  const themeFor = (View: typeof EditorView, dark: boolean) =>
    View.theme(
      dark
        ? {
            '&': { backgroundColor: '#1c1c20', color: '#dddddd' },
            '.cm-content': { caretColor: '#ffffff' },
            '.cm-cursor': { borderLeftColor: '#ffffff' },
            '&.cm-focused .cm-selectionBackground, .cm-selectionBackground': { backgroundColor: '#3a4b63' },
            '.cm-activeLine': { backgroundColor: 'rgba(255, 255, 255, 0.04)' },
          }
        : {},
      { dark },
    )

  let opening = 0

  /** Opens the CSS editor in `container`; the CSS language and completion load with the first one. */
  async function initCssEditor(container: HTMLElement, onChange?: (text: string) => void): Promise<EditorView | null> {
    destroyCssEditor()
    const seq = ++opening
    const [viewModule, stateModule, commands, language, { css: cssLanguage }, { autocompletion, completionKeymap }] = await Promise.all([
      import('@codemirror/view'),
      import('@codemirror/state'),
      import('@codemirror/commands'),
      import('@codemirror/language'),
      import('@codemirror/lang-css'),
      import('@codemirror/autocomplete'),
    ])
    const { EditorView, keymap } = viewModule
    const { defaultKeymap, history, historyKeymap } = commands
    const { defaultHighlightStyle, syntaxHighlighting } = language
    // Closed, or opened elsewhere, while the language loaded.
    if (seq !== opening) return null
    const format = (view: EditorView) => {
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: formatCss(view.state.doc.toString()) } })
      return true
    }
    const theme = (editorTheme ??= new stateModule.Compartment())
    editor = new EditorView({
      parent: container,
      state: stateModule.EditorState.create({
        doc: getCurrentTabContent(),
        extensions: [
          history(),
          keymap.of([{ key: 'Shift-Alt-f', run: format }, ...completionKeymap, ...defaultKeymap, ...historyKeymap]),
          cssLanguage(),
          syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
          autocompletion(),
          EditorView.lineWrapping,
          theme.of(themeFor(EditorView, isDark())),
          EditorView.updateListener.of((update) => {
            if (!update.docChanged) return
            const text = update.state.doc.toString()
            const tab = getCurrentTab()
            if (tab && tab.content !== text) tab.content = text
            onChange?.(text)
          }),
        ],
      }),
    })
    observer = new MutationObserver(() => editor?.dispatch({ effects: theme.reconfigure(themeFor(EditorView, isDark())) }))
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] })
    isEditorReady.value = true
    return editor
  }

  function destroyCssEditor(): void {
    opening++
    observer?.disconnect()
    observer = null
    editor?.destroy()
    editor = null
    isEditorReady.value = false
  }

  return {
    cssContentConfig,
    isEditorReady,
    getCurrentTab,
    getCurrentTabContent,
    getTabByName,
    getTabContentByName,
    setCssEditorValue,
    setOnTabChangedCallback,
    tabChanged,
    setActiveTab,
    renameTab,
    addCssContentTab,
    validatorTabName,
    defaultSchemeName,
    createScheme,
    renameScheme,
    deleteScheme,
    resetCssConfig,
    initCssEditor,
    destroyCssEditor,
  }
})
