import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { COLOR_SCHEME_KEY } from '../../shell/storage'
import { useSlashMapsStore } from '../actions/slashMaps'
import { settingsCategory, useUIStore } from './ui'

beforeEach(() => {
  localStorage.clear()
  document.body.innerHTML = ''
  document.documentElement.className = ''
  setActivePinia(createPinia())
})
afterEach(() => vi.useRealTimers())

describe('ui store', () => {
  it('toggles the right slider per content', () => {
    const ui = useUIStore()
    ui.toggleRightSlider('agent')
    expect([ui.isOpenRightSlider, ui.rightSliderContent]).toEqual([true, 'agent'])
    ui.toggleRightSlider('theme')
    expect([ui.isOpenRightSlider, ui.rightSliderContent]).toEqual([true, 'theme'])
    ui.toggleRightSlider()
    expect(ui.isOpenRightSlider).toBe(false)
    ui.openRightSlider()
    ui.closeRightSlider()
    expect([ui.isOpenRightSlider, ui.rightSliderContent]).toEqual([false, 'theme'])
  })

  it('sets or flips a flag through its toggle', () => {
    const ui = useUIStore()
    ui.toggleToolsDialog()
    expect(ui.isShowToolsDialog).toBe(true)
    ui.toggleToolsDialog(true)
    expect(ui.isShowToolsDialog).toBe(true)
    ui.toggleToolsDialog()
    expect(ui.isShowToolsDialog).toBe(false)
    ui.toggleTerminalPanel(false)
    expect(ui.isTerminalPanelOpen).toBe(false)
  })

  it('keeps each setting under its own key, window-scoped where it should be', async () => {
    const ui = useUIStore()
    ui.toggleRightSlider('agent')
    ui.toggleShowCssEditor()
    ui.toggleEditOnLeft()
    ui.toggleSidebarCollapsed()
    ui.togglePinFloatingToc()
    ui.toggleShowAIToolbox()
    ui.toggleCloseToTray()
    ui.editorFontSize = '16px'
    ui.appPrimaryColor = '#123456'
    await nextTick()
    expect(Object.fromEntries(Object.keys(localStorage).sort().map((k) => [k, localStorage.getItem(k)]))).toMatchObject({
      MD__is_open_right_slider: 'true',
      MD__right_slider_content: 'agent',
      isShowCssEditor: 'true',
      isEditOnLeft: 'false',
      MD__is_sidebar_collapsed: 'true',
      MD__isPinFloatingToc: 'true',
      showAIToolbox: 'false',
      MD__closeToTrayEnabled: 'true',
      MD__editorFontSize: '16px',
      MD__appPrimaryColor: '#123456',
    })
  })

  it.each([
    ['editor', 'editor-settings:editor'],
    ['window', 'editor-settings:startup'],
    ['image-config', 'editor-settings:image-host'],
    ['editor-settings:about', 'editor-settings:about'],
    ['about', 'editor-settings:about'],
  ])('maps the settings category %s to %s', (category, mapped) => {
    expect(settingsCategory(category)).toBe(mapped)
  })

  it('opens the settings inside the agent settings panel', () => {
    const ui = useUIStore()
    ui.isOpenSettingsPanel = true
    ui.openSettingsPanel('window')
    expect(ui.settingsInitialCategory).toBe('window')
    expect(ui.isOpenSettingsPanel).toBe(false)
    expect([ui.isOpenAgentSettingsPanel, ui.agentSettingsInitialCategory]).toEqual([true, 'editor-settings:startup'])
    ui.openSettingsPanel('')
    expect([ui.settingsInitialCategory, ui.agentSettingsInitialCategory]).toEqual(['editor', 'editor-settings:editor'])
    ui.closeAgentSettingsPanel()
    expect(ui.isOpenAgentSettingsPanel).toBe(false)
  })

  it('numbers repeated requests and ignores a blank search', () => {
    const ui = useUIStore()
    ui.requestEditorSearch('word')
    ui.requestEditorSearch('word')
    ui.requestEditorSearch('  ')
    expect(ui.editorSearchRequest).toEqual({ seq: 2, value: 'word' })
    ui.requestOpenLinguang('2026-12-17')
    ui.requestOpenLinguang('2026-12-17')
    expect(ui.linguangOpenRequest).toEqual({ seq: 2, value: '2026-12-17' })
  })

  it('shares the slash words with the actions\' store', async () => {
    const ui = useUIStore()
    ui.setSlashTheme('Pop', 'W005')
    expect(useSlashMapsStore().getSlashTheme('pop')).toBe('w005')
    expect(ui.slashThemeMap).toEqual({ pop: 'w005' })
    await nextTick()
    expect(JSON.parse(localStorage.getItem('MD__slashThemeMap')!)).toEqual({ pop: 'w005' })
  })

  it('follows the window width for the small-screen layout', () => {
    const ui = useUIStore()
    for (const [width, mobile] of [[768, true], [769, false], [320, true]] as const) {
      window.innerWidth = width
      ui.updateIsMobile()
      expect(ui.isMobile).toBe(mobile)
    }
  })
})

describe('dark mode switch', () => {
  function motion(reduce: boolean) {
    window.matchMedia = ((query: string) => ({ matches: reduce && query.includes('reduce') })) as unknown as typeof window.matchMedia
  }

  it('shows the word mark while the scheme changes, then fades and hides it', () => {
    vi.useFakeTimers()
    motion(false)
    const ui = useUIStore()
    ui.toggleDark(false)
    ui.toggleDark()
    const mark = document.querySelector<HTMLElement>('.cq-theme-transition-wordmark')!
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(localStorage.getItem(COLOR_SCHEME_KEY)).toBe('dark')
    expect([mark.hidden, mark.classList.contains('is-visible'), mark.getAttribute('aria-hidden')]).toEqual([false, true, 'true'])
    expect(mark.querySelector('.cq-theme-transition-wordmark-text')?.textContent).toBe('Caldora')
    vi.advanceTimersByTime(279)
    expect(mark.classList.contains('is-visible')).toBe(true)
    // A second switch restarts the timing instead of hiding the mark midway.
    ui.toggleDark()
    expect(ui.isDark).toBe(false)
    vi.advanceTimersByTime(280)
    expect([mark.classList.contains('is-visible'), mark.hidden]).toEqual([false, false])
    vi.advanceTimersByTime(560)
    expect(mark.hidden).toBe(true)
    expect(document.querySelectorAll('.cq-theme-transition-wordmark')).toHaveLength(1)
  })

  it('switches at once when reduced motion is preferred', () => {
    motion(true)
    const ui = useUIStore()
    ui.toggleDark(true)
    expect(ui.isDark).toBe(true)
    expect(document.querySelector('.cq-theme-transition-wordmark')).toBeNull()
  })
})
