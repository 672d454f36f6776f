// Carries out sidebar actions, palette commands and menu ids through the editor's stores.
// Actions whose dialogs and panels live elsewhere (AI assists, journal, templates, publishing, flyouts)
// run the handler their owner registers in ../commands.

import { reactive, ref } from 'vue'
import { core } from '../../shell/coreCommands'
import { errorMessage, isInShell } from '../../shell/ipc'
import { currentWindow, opener } from '../../shell/services'
import { toast } from '../../shell/toast'
import { openSettings as requestSettings } from '../../shell/settings/sections'
import { BUILTIN_THEME_IDS, useThemeStore } from '../../typesetting'
import { copyModeForAction, useExportStore } from '../stores/export'
import { useEditorStore } from '../stores/editor'
import { useFileBrowserStore } from '../stores/fileBrowser'
import { useUIStore } from '../stores/ui'
import { useUnsavedStore } from '../stores/unsaved'
import type { FormatCommand } from './formatting'
import { HELP_PAGE_LABELS, MOVE_RESIZE_SIZE, helpPageUrl, menuAction, type HelpPage, type WindowOperation } from './menu'
import { paletteEntry, slashToRemove, type PaletteCommandId } from './palette'
import { actionHandler } from '../commands'
import type { SidebarAction } from './shortcuts'
import { useUpdaterStore } from '../../services/updater'
import { formatInView } from './viewCommands'
import { docText } from '../codemirror/docText'
import { startAiTypesetting, type LayoutKind } from './aiTypesetting'
import { articleRequest, requestAgent } from './agentBridge'

export type ActionName =
  | SidebarAction
  | PaletteCommandId
  | 'escape'
  | 'settings'
  | 'fund'
  | 'image-upload'
  | 'insert:table'
  | 'insert:account-card'
  | 'insert:recommended-reading'

// The handlers live with the registered commands, where the features reach them without this module.
export { hasActionHandler, registerActionHandler } from '../commands'

/** The editor's right-click menu, at the pointer. */
export const contextMenu = reactive({ open: false, x: 0, y: 0 })

function runRegistered(action: ActionName, arg?: string): boolean {
  const handler = actionHandler(action)
  if (!handler) return false
  Promise.resolve()
    .then(() => handler(arg))
    .catch((error) => console.error(`[Actions] ${action} failed:`, errorMessage(error)))
  return true
}

/**
 * What the user sees when an action's dialog or panel is not part of this build. These actions only
 * act through a handler that their owner registers.
 */
export const OWNED_ELSEWHERE: Readonly<Partial<Record<ActionName, string>>> = {
  'ai:creation': 'AI 创作',
  'wechat:push': '发布到公众号',
  'image-upload': '上传图片',
  'panel:import-export': '导入导出',
  help: '帮助',
}

export function unavailableMessage(feature: string): string {
  return `「${feature}」在此版本中尚未提供`
}

function sayUnavailable(action: ActionName): void {
  toast.info(unavailableMessage(OWNED_ELSEWHERE[action] ?? action))
}

/** Opens the settings panel at a category (a registered owner may take the request instead). */
export function openSettings(category: string): void {
  if (!runRegistered('settings', category)) requestSettings(category)
}

/** The sponsorship dialog, or why it does not open. */
export function openFund(): void {
  if (!runRegistered('fund')) sayUnavailable('fund')
}

/** Opens a product page in the system browser; a build without its address says so. */
export function openHelpPage(page: HelpPage): void {
  const url = helpPageUrl(page)
  if (!url) {
    toast.info(`此版本未配置「${HELP_PAGE_LABELS[page]}」的地址`)
    return
  }
  opener.openUrl(url).catch((error) => {
    console.warn('[Menu] 打开链接失败', errorMessage(error))
    toast.error(`打开链接失败: ${errorMessage(error)}`)
  })
}

// ---- palette --------------------------------------------------------------------------------

export const PALETTE_WIDTH = 420

export const palette = reactive({
  open: false,
  left: 0,
  top: 0,
  // Where the typed "/" is; null when the palette was opened another way.
  slashPosition: null as number | null,
  query: '',
})

export function openPaletteAtSlash(slashPosition: number, caret: { left: number; bottom: number }): void {
  Object.assign(palette, { open: true, left: caret.left, top: caret.bottom + 8, slashPosition, query: '' })
}

export function openPaletteCentered(): void {
  const rect = useEditorStore().getEditorView()?.dom.getBoundingClientRect()
  const centre = rect ? rect.left + rect.width / 2 : window.innerWidth / 2
  Object.assign(palette, { open: true, left: centre - PALETTE_WIDTH / 2, top: (rect?.top ?? 0) + 120, slashPosition: null, query: '' })
}

/** Hides the palette and takes back the "/" that opened it. */
export function closePalette(): void {
  if (!palette.open) return
  const position = palette.slashPosition
  Object.assign(palette, { open: false, slashPosition: null, query: '' })
  const view = useEditorStore().getEditorView()
  if (!view || position === null) return
  const at = slashToRemove(docText(view.state.doc), position)
  if (at !== null) view.dispatch({ changes: { from: at, to: at + 1 }, userEvent: 'delete' })
}

export function togglePalette(): void {
  if (palette.open) closePalette()
  else openPaletteCentered()
}

export function runPaletteCommand(id: string): void {
  closePalette()
  // Some commands ask the docked agent about the whole article from the palette (elsewhere the
  // same actions open the AI page, the title dialog and the image dialog).
  const request = paletteEntry(id)?.articleRequest
  if (request) {
    actionRuns.value++
    void requestAgent({ requestText: articleRequest(request, useEditorStore().getContent()) })
    return
  }
  // From the palette the CSS editor is shown, never hidden (the sidebar's button toggles it).
  if (id === 'style:css') {
    actionRuns.value++
    useUIStore().isShowCssEditor = true
    return
  }
  runAction(id as ActionName)
}

// ---- themes ---------------------------------------------------------------------------------

/** Selects a built-in theme; the editor page applies it and re-renders the preview. */
export function selectBuiltinTheme(id: string): boolean {
  if (!BUILTIN_THEME_IDS.includes(id)) return false
  const theme = useThemeStore()
  theme.setBuiltinTheme(id)
  theme.applyCurrentTheme()
  return true
}

// ---- sidebar actions ------------------------------------------------------------------------

async function quickNewFile(): Promise<void> {
  const files = useFileBrowserStore()
  // An untitled text would be replaced by the new file; let the sidebar ask about it first.
  if (useUnsavedStore().hasUnsavedChanges && !files.currentFilePath && runRegistered('file:new')) return
  if (useUnsavedStore().hasUnsavedChanges && !files.currentFilePath) {
    toast.warning('当前内容尚未保存，请先保存')
    return
  }
  const created = await files.createQuickNewFileInContentManager()
  if (created) useUIStore().isOpenPostSlider = true
}

function toggleContent(): void {
  const ui = useUIStore()
  ui.isOpenPostSlider = !ui.isOpenPostSlider
  if (ui.isOpenPostSlider) ui.isOpenGitSlider = false
}

/** Shows or hides the git panel; opening it closes the workspace panel. For the panel's own handler. */
export function toggleGit(): void {
  const ui = useUIStore()
  ui.isOpenGitSlider = !ui.isOpenGitSlider
  if (ui.isOpenGitSlider) ui.isOpenPostSlider = false
}

const LAYOUT_ACTIONS: Partial<Record<ActionName, LayoutKind>> = {
  'ai:layout:smart': 'convertSmart',
  'ai:layout:simple': 'convertSimple',
  'ai:layout:minimal': 'convertMinimal',
}

/** Counts the actions run; the sidebar closes its flyout on each. */
export const actionRuns = ref(0)

/** Runs a sidebar action or palette command; false when nothing here or registered can do it. */
export function runAction(action: ActionName): boolean {
  actionRuns.value++
  const ui = useUIStore()
  const files = useFileBrowserStore()
  switch (action) {
    case 'toggleContent':
      toggleContent()
      return true
    case 'file:open':
      void files.openFileWithDialog()
      return true
    case 'file:save':
      void files.saveFile()
      return true
    case 'file:saveAs':
      void files.saveFileAs()
      return true
    case 'git':
      // The git panel lives in the desktop shell only; elsewhere the key does nothing.
      if (!isInShell()) return true
      if (!runRegistered('git')) sayUnavailable('git')
      return true
    case 'command:palette':
      togglePalette()
      return true
    case 'style:theme':
      ui.toggleRightSlider('theme')
      return true
    case 'style:css':
      ui.toggleShowCssEditor()
      return true
    case 'style:dark':
      ui.toggleDark()
      return true
    case 'style:preview': {
      const theme = useThemeStore()
      theme.previewWidth = theme.previewWidth === 'w-full' ? 'w-[375px]' : 'w-full'
      return true
    }
    case 'copy:wechat':
    case 'copy:md':
    case 'copy:html':
    case 'copy:html-no-style':
    case 'copy:html-with-style':
      void useExportStore().copy(copyModeForAction(action.slice('copy:'.length)))
      return true
    case 'image-config':
      openSettings('image-host')
      return true
    case 'update':
      if (!isInShell()) toast.info('软件更新仅在桌面应用中可用')
      else useUpdaterStore().openDialog()
      return true
    default:
      break
  }
  const layout = LAYOUT_ACTIONS[action]
  if (layout && startAiTypesetting(layout)) return true
  if (runRegistered(action)) return true
  if (action === 'file:new') {
    void quickNewFile()
    return true
  }
  // Escape only closes panels; with none of them here it has nothing to do.
  if (action === 'escape') return false
  sayUnavailable(action)
  return false
}

// ---- native menu ----------------------------------------------------------------------------

const WINDOW_STEPS: Record<WindowOperation, (() => Promise<null>)[]> = {
  fill: [currentWindow.maximize],
  center: [currentWindow.center],
  'move-resize': [() => currentWindow.setSize(MOVE_RESIZE_SIZE), currentWindow.center],
  'fullscreen-tile': [() => currentWindow.setSimpleFullscreen(true)],
}

async function windowOperation(op: WindowOperation): Promise<void> {
  try {
    for (const step of WINDOW_STEPS[op]) await step()
  } catch (error) {
    console.warn('[Menu] 窗口操作失败', errorMessage(error))
  }
}

export function formatEditor(command: FormatCommand): boolean {
  return formatInView(useEditorStore().getEditorView(), command)
}

/** Carries out one "menu-event" id; unknown ids are only logged. */
export function runMenuId(id: unknown): void {
  const action = menuAction(id, BUILTIN_THEME_IDS)
  if (!action) {
    console.info('[Menu] 未处理的菜单事件: ' + String(id))
    return
  }
  const files = useFileBrowserStore()
  switch (action.kind) {
    case 'format':
      formatEditor(action.command)
      return
    case 'theme':
      // The theme panel shows the chosen theme as its active chip, without listing it for good.
      selectBuiltinTheme(action.id)
      return
    case 'event':
      window.dispatchEvent(new CustomEvent(action.name, { detail: {} }))
      return
    case 'link':
      openHelpPage(action.page)
      return
    case 'window':
      void windowOperation(action.op)
      return
    case 'file':
      switch (action.op) {
        case 'new':
          void quickNewFile()
          return
        case 'open':
          void files.openFileWithDialog()
          return
        case 'save':
          void files.saveFile()
          return
        case 'save-as':
          void files.saveFileAs()
          return
        case 'export-pdf':
          void useExportStore().exportEditorContent2PDF()
          return
        case 'share': {
          const text = useEditorStore().getContent()
          if (text.trim()) core.shareText({ text }).catch((error) => console.error('[Menu] 系统共享失败', errorMessage(error)))
          return
        }
      }
  }
}
