import { defineStore } from 'pinia'
import { ref, watch } from 'vue'
import { COLOR_SCHEME_KEY, addPrefix, storage } from '../../shell/storage'
import { usePublishWatermarkEnabled } from '../../typesetting'

export type RightSliderContent = 'theme' | 'agent'

const MOBILE_WIDTH = 768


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
  const isEditOnLeft = storage.reactive('isEditOnLeft', true)
  const publishWatermarkEnabled = usePublishWatermarkEnabled()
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
  const isMobile = storage.reactive('isMobile', false)
  const isTerminalPanelOpen = ref(false)
  const isShowDocumentImportDialog = ref(false)
  const editorSearchRequest = ref({ seq: 0, value: '' })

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
  function requestEditorSearch(word: string): void {
    if (!word.trim()) return
    editorSearchRequest.value = { seq: editorSearchRequest.value.seq + 1, value: word }
  }
  function openSettingsPanel(category = 'editor'): void {
    settingsInitialCategory.value = category || 'editor'
    isOpenSettingsPanel.value = false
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
    isEditOnLeft,
    publishWatermarkEnabled,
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
    isMobile,
    isTerminalPanelOpen,
    isShowDocumentImportDialog,
    editorSearchRequest,
    openRightSlider,
    closeRightSlider,
    toggleRightSlider,
    toggleTerminalPanel: flip(isTerminalPanelOpen),
    toggleDark: flip(isDark),
    toggleEditOnLeft: flip(isEditOnLeft),
    togglePinFloatingToc: flip(isPinFloatingToc),
    toggleSidebarCollapsed: flip(isSidebarCollapsed),
    toggleShowCssEditor: flip(isShowCssEditor),
    togglePublishWatermark: flip(publishWatermarkEnabled),
    toggleDocumentImportDialog: flip(isShowDocumentImportDialog),
    requestEditorSearch,
    openSettingsPanel,
    closeSettingsPanel: () => (isOpenSettingsPanel.value = false),
    openAgentSettingsPanel,
    closeAgentSettingsPanel: () => (isOpenAgentSettingsPanel.value = false),
    updateIsMobile,
  }
})
