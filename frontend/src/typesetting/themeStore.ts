import { defineStore } from 'pinia'
import { computed, watch, type Ref } from 'vue'
import { addPrefix, storage } from '../shell/storage'
import type { RendererOptions } from './renderer'
import { FONT_SANS } from './styleOptions'
import { DEFAULT_CODE_THEME, linkCodeTheme } from './codeThemes'
import { injectThemeStyles, THEME_UPDATED_EVENT, type ThemeStyleRequest, type ThemeVariables } from './themeCss'
import { isBuiltinThemeId } from './themes'
import { useCssEditorStore } from './cssEditorStore'

const HEADING_ALIGNS = ['theme', 'left', 'center', 'right']
const DEFAULT_VISIBLE_THEMES = ['w001', 'w002', 'w003', 'w004', 'w005', 'w006', 'w007']

/** "builtin:" + id, "custom:" + name, or empty. */
export function normalizeThemeId(id: string): string {
  const value = id.trim()
  if (!value || value.startsWith('builtin:') || value.startsWith('custom:')) return value
  return `builtin:${value}`
}

export const useThemeStore = defineStore('theme', () => {
  const theme = storage.reactive(addPrefix('theme'), 'w001')
  const selectedThemeId = storage.reactive(addPrefix('selected_theme_id'), 'builtin:w001')
  const defaultThemeId = storage.reactive('cq:default_theme_id', '')
  const fontFamily = storage.reactive('fonts', FONT_SANS)
  const fontSize = storage.reactive('size', '16px')
  const paragraphLineHeight = storage.reactive(addPrefix('paragraph_line_height'), '1.6')
  const paragraphLetterSpacing = storage.reactive(addPrefix('paragraph_letter_spacing'), '0px')
  const unorderedListStyle = storage.reactive(addPrefix('unordered_list_style'), 'disc')
  const storedHeadingAlign = storage.reactive(addPrefix('heading_align'), 'theme')
  const primaryColor = storage.reactive('color', '#0F4C81')
  const codeBlockTheme = storage.reactive('codeBlockTheme', DEFAULT_CODE_THEME)
  const legend = storage.reactive('legend', 'alt')
  const isMacCodeBlock = storage.reactive('isMacCodeBlock', true)
  const isShowLineNumber = storage.reactive('isShowLineNumber', false)
  const isCiteStatus = storage.reactive('isCiteStatus', false)
  const isCountStatus = storage.reactive('isCountStatus', false)
  const isUseIndent = storage.reactive(addPrefix('use_indent'), false)
  const isUseJustify = storage.reactive(addPrefix('use_justify'), false)
  const previewWidth = storage.reactive('previewWidth', 'w-[375px]')
  const visibleThemes = storage.reactive<string[]>(addPrefix('visible_themes'), [...DEFAULT_VISIBLE_THEMES])

  /** The render options of the current settings; every render of the article takes them from here. */
  function renderOptions(): RendererOptions {
    return {
      citeStatus: isCiteStatus.value,
      legend: legend.value,
      countStatus: isCountStatus.value,
      isMacCodeBlock: isMacCodeBlock.value,
      isShowLineNumber: isShowLineNumber.value,
    }
  }

  const headingAlign = computed({
    get: () => (HEADING_ALIGNS.includes(storedHeadingAlign.value) ? storedHeadingAlign.value : 'theme'),
    set: (value: string) => {
      storedHeadingAlign.value = HEADING_ALIGNS.includes(value) ? value : 'theme'
    },
  })
  const fontSizeNumber = computed(() => Number.parseFloat(fontSize.value) || 16)

  const toggle = (flag: { value: boolean }) => () => {
    flag.value = !flag.value
  }

  function setBuiltinTheme(id: string): void {
    theme.value = id
    selectedThemeId.value = `builtin:${id}`
  }

  function setCustomTheme(name: string): void {
    const trimmed = name.trim()
    if (!trimmed) return
    selectedThemeId.value = `custom:${trimmed}`
    useCssEditorStore().setActiveTab(trimmed, true)
  }

  function toggleDefaultTheme(id: string): void {
    const normalized = normalizeThemeId(id)
    defaultThemeId.value = defaultThemeId.value === normalized ? '' : normalized
  }

  function resetStyle(): void {
    isCiteStatus.value = false
    isMacCodeBlock.value = true
    isShowLineNumber.value = false
    isCountStatus.value = false
    setBuiltinTheme('w001')
    fontFamily.value = FONT_SANS
    fontSize.value = '16px'
    paragraphLineHeight.value = '1.6'
    paragraphLetterSpacing.value = '0px'
    unorderedListStyle.value = 'disc'
    headingAlign.value = 'theme'
    primaryColor.value = '#0F4C81'
    codeBlockTheme.value = DEFAULT_CODE_THEME
    legend.value = 'alt'
    isUseIndent.value = false
    isUseJustify.value = false
  }

  function updateCodeTheme(): void {
    linkCodeTheme(codeBlockTheme.value)
  }

  function themeVariables(): ThemeVariables {
    return {
      primaryColor: primaryColor.value,
      fontFamily: fontFamily.value,
      fontSize: fontSize.value,
      paragraphLineHeight: paragraphLineHeight.value,
      paragraphLetterSpacing: paragraphLetterSpacing.value,
      unorderedListStyle: unorderedListStyle.value,
      headingAlign: headingAlign.value === 'theme' ? '' : headingAlign.value,
      isUseIndent: isUseIndent.value,
      isUseJustify: isUseJustify.value,
    }
  }

  /** The request that styles the article with the current settings. */
  function currentThemeRequest(): ThemeStyleRequest {
    const selected = selectedThemeId.value
    if (selected.startsWith('custom:')) {
      const content = useCssEditorStore().getTabContentByName(selected.slice('custom:'.length))
      return { themeName: theme.value, mode: 'custom', customCSS: content.trim() ? content : null, variables: themeVariables() }
    }
    return { themeName: theme.value, mode: 'builtin', customCSS: null, variables: themeVariables() }
  }

  function applyCurrentTheme(): void {
    try {
      injectThemeStyles(currentThemeRequest())
    } catch (error) {
      console.error('[applyCurrentTheme] 主题应用失败:', error)
    }
    window.dispatchEvent(new CustomEvent(THEME_UPDATED_EVENT))
  }

  // The selection follows the built-in theme unless a custom scheme is selected.
  const followBuiltin = () => {
    if (!selectedThemeId.value || selectedThemeId.value.startsWith('builtin:')) {
      selectedThemeId.value = `builtin:${theme.value}`
    }
  }
  followBuiltin()
  watch(theme, followBuiltin)

  const startDefault = normalizeThemeId(defaultThemeId.value)
  if (startDefault.startsWith('builtin:')) {
    const id = startDefault.slice('builtin:'.length)
    if (isBuiltinThemeId(id)) setBuiltinTheme(id)
  } else if (startDefault.startsWith('custom:')) {
    // A scheme deleted or reset away since it was made the default is not selected.
    const name = startDefault.slice('custom:'.length)
    if (useCssEditorStore().getTabByName(name)) setCustomTheme(name)
  }

  return {
    theme,
    selectedThemeId,
    defaultThemeId,
    fontFamily,
    fontSize,
    fontSizeNumber,
    paragraphLineHeight,
    paragraphLetterSpacing,
    unorderedListStyle,
    headingAlign,
    primaryColor,
    codeBlockTheme,
    legend,
    isMacCodeBlock,
    isShowLineNumber,
    isCiteStatus,
    isCountStatus,
    isUseIndent,
    isUseJustify,
    previewWidth,
    visibleThemes,
    renderOptions,
    toggleMacCodeBlock: toggle(isMacCodeBlock),
    toggleShowLineNumber: toggle(isShowLineNumber),
    toggleCiteStatus: toggle(isCiteStatus),
    toggleCountStatus: toggle(isCountStatus),
    toggleUseIndent: toggle(isUseIndent),
    toggleUseJustify: toggle(isUseJustify),
    setBuiltinTheme,
    setCustomTheme,
    toggleDefaultTheme,
    resetStyle,
    updateCodeTheme,
    themeVariables,
    currentThemeRequest,
    applyCurrentTheme,
  }
})

let publishWatermark: Ref<boolean> | null = null

/** Whether copy and publishing append the watermark paragraph (one binding per page). */
export function usePublishWatermarkEnabled(): Ref<boolean> {
  publishWatermark ??= storage.reactive(addPrefix('publishWatermarkEnabled'), true)
  return publishWatermark
}
