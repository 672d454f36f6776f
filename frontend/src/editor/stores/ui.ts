import { defineStore, storeToRefs } from 'pinia'
import { ref, watch } from 'vue'
import { COLOR_SCHEME_KEY, addPrefix, storage } from '../../shell/storage'
import { DEFAULT_EDITOR_FONT_FAMILY, DEFAULT_EDITOR_FONT_SIZE } from '../../shell/appearance'
import { usePublishWatermarkEnabled } from '../../typesetting'
import { switchColorScheme } from '../components/darkTransition'
import { useSlashMapsStore } from '../actions/slashMaps'

export type RightSliderContent = 'theme' | 'agent'

const MOBILE_WIDTH = 768

/** A request that watchers see even when the same value is asked for twice. */
export interface RepeatableRequest {
  seq: number
  value: string
}

function initialDark(): boolean {
  try {
    const stored = window.localStorage.getItem(COLOR_SCHEME_KEY)
    if (stored === 'dark' || stored === 'light') return stored === 'dark'
    return window.matchMedia('(prefers-color-scheme: dark)').matches
  } catch {
    return false
  }
}

/** Maps a settings category to the general-settings page of the agent settings panel. */
export function settingsCategory(category: string): string {
  if (category.startsWith('editor-settings:')) return category
  if (category === 'window') return 'editor-settings:startup'
  if (category === 'image-config') return 'editor-settings:image-host'
  return `editor-settings:${category}`
}

/** Which panels of the editor page are open, and the page's persisted preferences. */
export const useUIStore = defineStore('ui', () => {
  const isDark = ref(initialDark())
  watch(
    isDark,
    (dark) => {
      document.documentElement.classList.toggle('dark', dark)
      try {
        window.localStorage.setItem(COLOR_SCHEME_KEY, dark ? 'dark' : 'light')
      } catch {
        // the choice then lasts for this page only
      }
    },
    { flush: 'sync' },
  )
  const appPrimaryColor = storage.reactive(addPrefix('appPrimaryColor'), '')
  const isEditOnLeft = storage.reactive('isEditOnLeft', true)
  const editorFontFamily = storage.reactive(addPrefix('editorFontFamily'), DEFAULT_EDITOR_FONT_FAMILY)
  const editorFontSize = storage.reactive(addPrefix('editorFontSize'), DEFAULT_EDITOR_FONT_SIZE)
  const editorCaretColor = storage.reactive(addPrefix('editorCaretColor'), '')
  const publishWatermarkEnabled = usePublishWatermarkEnabled()
  const showAIToolbox = storage.reactive('showAIToolbox', true)
  const hasShownAIToolboxHint = storage.reactive('hasShownAIToolboxHint', false)
  const isOpenRightSlider = storage.reactive(addPrefix('is_open_right_slider'), false)
  const rightSliderContent = storage.reactive<RightSliderContent>(addPrefix('right_slider_content'), 'theme')
  const isOpenPostSlider = storage.reactive(addPrefix('is_open_post_slider'), false)
  const isOpenGitSlider = storage.reactive(addPrefix('is_open_git_slider'), false)
  const isPinFloatingToc = storage.reactive(addPrefix('isPinFloatingToc'), false)
  const isSidebarCollapsed = storage.reactive(addPrefix('is_sidebar_collapsed'), false)
  const isShowCssEditor = storage.reactive('isShowCssEditor', false)
  const isOpenSettingsPanel = storage.reactive(addPrefix('is_open_settings_panel'), false)
  const settingsInitialCategory = storage.reactive(addPrefix('settings_initial_category'), 'editor')
  const isOpenAgentSettingsPanel = storage.reactive(addPrefix('is_open_agent_settings_panel'), false)
  const agentSettingsInitialCategory = storage.reactive(addPrefix('agent_settings_initial_category'), 'creation')
  const minimizeToTrayEnabled = storage.reactive(addPrefix('minimizeToTrayEnabled'), false)
  const closeToTrayEnabled = storage.reactive(addPrefix('closeToTrayEnabled'), false)
  const autoLaunchEnabled = storage.reactive(addPrefix('autoLaunchEnabled'), false)
  const startMinimizedToTrayEnabled = storage.reactive(addPrefix('startMinimizedToTrayEnabled'), false)
  const isMobile = storage.reactive('isMobile', false)
  // The slash words are kept by the actions' own store; the page reaches them here as well.
  const slashMaps = useSlashMapsStore()
  const { slashCommandMap, slashThemeMap } = storeToRefs(slashMaps)
  const isTerminalPanelOpen = ref(false)
  const isShowInsertFormDialog = ref(false)
  const isShowInsertMpCardDialog = ref(false)
  const isShowInsertRecommendedReadingDialog = ref(false)
  const isShowUploadImgDialog = ref(false)
  const isShowTemplateDialog = ref(false)
  const isShowGalleryDialog = ref(false)
  const isShowToolsDialog = ref(false)
  const isShowDocumentImportDialog = ref(false)
  const isShowAIImage = ref(false)
  const isShowInfographicDialog = ref(false)
  const isShowAICreation = ref(false)
  const isShowCommandPalette = ref(false)
  const isShowConfirmDialog = ref(false)
  const isShowAIDialog = ref(false)
  const isShowAIImageDialog = ref(false)
  const isShowAIConfigDialog = ref(false)
  const aiImagePrompt = ref('')
  const linguangOpenRequest = ref<RepeatableRequest>({ seq: 0, value: '' })
  const editorSearchRequest = ref<RepeatableRequest>({ seq: 0, value: '' })

  function openRightSlider(content: RightSliderContent = 'theme'): void {
    rightSliderContent.value = content
    isOpenRightSlider.value = true
  }
  function closeRightSlider(): void {
    isOpenRightSlider.value = false
  }
  function toggleRightSlider(content: RightSliderContent = 'theme'): void {
    if (isOpenRightSlider.value && rightSliderContent.value === content) closeRightSlider()
    else openRightSlider(content)
  }
  const flip = (flag: { value: boolean }) => (value?: boolean) => {
    flag.value = typeof value === 'boolean' ? value : !flag.value
  }
  function toggleDark(value?: boolean): void {
    const next = typeof value === 'boolean' ? value : !isDark.value
    if (next === isDark.value) return
    switchColorScheme(() => (isDark.value = next))
  }
  function requestOpenLinguang(date: string): void {
    linguangOpenRequest.value = { seq: linguangOpenRequest.value.seq + 1, value: date }
  }
  function requestEditorSearch(word: string): void {
    if (!word.trim()) return
    editorSearchRequest.value = { seq: editorSearchRequest.value.seq + 1, value: word }
  }
  function openSettingsPanel(category = 'editor'): void {
    settingsInitialCategory.value = category || 'editor'
    isOpenSettingsPanel.value = false
    // The general settings live in the agent settings panel of the AI creation overlay.
    isShowAICreation.value = true
    openAgentSettingsPanel(settingsCategory(category || 'editor'))
  }
  function openAgentSettingsPanel(category = 'creation'): void {
    agentSettingsInitialCategory.value = category
    isOpenAgentSettingsPanel.value = true
  }
  function updateIsMobile(): void {
    isMobile.value = window.innerWidth <= MOBILE_WIDTH
  }

  return {
    isDark,
    appPrimaryColor,
    isEditOnLeft,
    editorFontFamily,
    editorFontSize,
    editorCaretColor,
    publishWatermarkEnabled,
    showAIToolbox,
    hasShownAIToolboxHint,
    isOpenRightSlider,
    rightSliderContent,
    isOpenPostSlider,
    isOpenGitSlider,
    isPinFloatingToc,
    isSidebarCollapsed,
    isShowCssEditor,
    isOpenSettingsPanel,
    settingsInitialCategory,
    isOpenAgentSettingsPanel,
    agentSettingsInitialCategory,
    minimizeToTrayEnabled,
    closeToTrayEnabled,
    autoLaunchEnabled,
    startMinimizedToTrayEnabled,
    isMobile,
    slashCommandMap,
    slashThemeMap,
    setSlashCommand: slashMaps.setSlashCommand,
    removeSlashCommand: slashMaps.removeSlashCommand,
    getSlashCommandAction: slashMaps.getSlashCommandAction,
    setSlashTheme: slashMaps.setSlashTheme,
    removeSlashTheme: slashMaps.removeSlashTheme,
    getSlashTheme: slashMaps.getSlashTheme,
    isTerminalPanelOpen,
    isShowInsertFormDialog,
    isShowInsertMpCardDialog,
    isShowInsertRecommendedReadingDialog,
    isShowUploadImgDialog,
    isShowTemplateDialog,
    isShowGalleryDialog,
    isShowToolsDialog,
    isShowDocumentImportDialog,
    isShowAIImage,
    isShowInfographicDialog,
    isShowAICreation,
    isShowCommandPalette,
    isShowConfirmDialog,
    isShowAIDialog,
    isShowAIImageDialog,
    isShowAIConfigDialog,
    aiImagePrompt,
    linguangOpenRequest,
    editorSearchRequest,
    openRightSlider,
    closeRightSlider,
    toggleRightSlider,
    toggleTerminalPanel: flip(isTerminalPanelOpen),
    toggleDark,
    toggleEditOnLeft: flip(isEditOnLeft),
    toggleOpenPostSlider: flip(isOpenPostSlider),
    toggleOpenGitSlider: flip(isOpenGitSlider),
    togglePinFloatingToc: flip(isPinFloatingToc),
    toggleSidebarCollapsed: flip(isSidebarCollapsed),
    toggleShowCssEditor: flip(isShowCssEditor),
    togglePublishWatermark: flip(publishWatermarkEnabled),
    toggleShowAIToolbox: flip(showAIToolbox),
    toggleHasShownAIToolboxHint: flip(hasShownAIToolboxHint),
    toggleMinimizeToTray: flip(minimizeToTrayEnabled),
    toggleCloseToTray: flip(closeToTrayEnabled),
    toggleAutoLaunch: flip(autoLaunchEnabled),
    toggleStartMinimizedToTray: flip(startMinimizedToTrayEnabled),
    toggleInsertFormDialog: flip(isShowInsertFormDialog),
    toggleInsertMpCardDialog: flip(isShowInsertMpCardDialog),
    toggleInsertRecommendedReadingDialog: flip(isShowInsertRecommendedReadingDialog),
    toggleUploadImgDialog: flip(isShowUploadImgDialog),
    toggleTemplateDialog: flip(isShowTemplateDialog),
    toggleGalleryDialog: flip(isShowGalleryDialog),
    toggleToolsDialog: flip(isShowToolsDialog),
    toggleDocumentImportDialog: flip(isShowDocumentImportDialog),
    toggleAIImage: flip(isShowAIImage),
    toggleInfographicDialog: flip(isShowInfographicDialog),
    toggleAICreation: flip(isShowAICreation),
    toggleCommandPalette: flip(isShowCommandPalette),
    toggleConfirmDialog: flip(isShowConfirmDialog),
    toggleAIDialog: flip(isShowAIDialog),
    toggleAIImageDialog: flip(isShowAIImageDialog),
    toggleAIConfigDialog: flip(isShowAIConfigDialog),
    requestOpenLinguang,
    requestEditorSearch,
    openSettingsPanel,
    closeSettingsPanel: () => (isOpenSettingsPanel.value = false),
    openAgentSettingsPanel,
    closeAgentSettingsPanel: () => (isOpenAgentSettingsPanel.value = false),
    updateIsMobile,
  }
})
