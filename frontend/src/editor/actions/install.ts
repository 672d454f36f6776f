// Start-up wiring of the editor actions: the native menu, the page's shortcuts, the slash palette.

import { createApp, watch } from 'vue'
import { getActivePinia } from 'pinia'
import { Facet, StateEffect } from '@codemirror/state'
import { EditorView, type ViewUpdate } from '@codemirror/view'
import { errorMessage, isInShell, listen } from '../../shell/ipc'
import { toast } from '../../shell/toast'
import { BUILTIN_THEME_IDS } from '../../typesetting'
import { provideViewExtension, useEditorStore } from '../stores/editor'
import { loadContributions } from '../contributions'
import ActionsLayer from './ActionsLayer.vue'
import { emptyHintsExtension } from './emptyHints'
import { resolveSlashWord, slashWordAt } from './palette'
import {
  closePalette,
  contextMenu,
  openFund,
  openPaletteAtSlash,
  openSettings,
  palette,
  runAction,
  runMenuId,
  type ActionName,
  runPaletteCommand,
  selectBuiltinTheme,
} from './runner'
import { isMacAgent, matchShortcut, shortcutsSkipped } from './shortcuts'
import { useSlashMapsStore } from './slashMaps'

let menuInstalled = false

/** Listens to "menu-event" (a click in this window's menu bar) and to the file-opened event. */
export async function installMenuListeners(): Promise<void> {
  installPageActions()
  await layersLoaded
  if (menuInstalled || !isInShell()) return
  menuInstalled = true
  try {
    await listen<unknown>('menu-event', (event) => runMenuId(event.payload))
  } catch (error) {
    menuInstalled = false
    console.warn('[Menu] 无法监听菜单事件:', errorMessage(error))
  }
  try {
    const { installDocumentListeners } = await import('../documents/startup')
    await installDocumentListeners()
  } catch (error) {
    console.warn('[Menu] 无法监听打开文件事件:', errorMessage(error))
  }
}

function onKeydown(event: KeyboardEvent): void {
  // The page's shortcuts belong to the editor page; other views keep their keys.
  if (!document.querySelector('[data-view="editor"]')) return
  if (event.isComposing) return
  if (event.key === 'Escape') {
    if (palette.open) {
      closePalette()
      event.preventDefault()
      event.stopPropagation()
      return
    }
    runAction('escape')
    return
  }
  if (shortcutsSkipped(event.target as HTMLElement | null)) return
  const shortcut = matchShortcut(event, isMacAgent(navigator.userAgent))
  if (!shortcut) return
  event.preventDefault()
  event.stopPropagation()
  runAction(shortcut.action as ActionName)
}

function slashWord(update: ViewUpdate): void {
  const view = update.view
  const caret = view.state.selection.main.head
  const found = slashWordAt(view.state.doc.sliceString(Math.max(0, caret - 64), caret), Math.min(caret, 64))
  if (!found) return
  const maps = useSlashMapsStore()
  const target = resolveSlashWord(found.word, {
    commands: maps.slashCommandMap,
    themes: maps.slashThemeMap,
    builtinThemes: BUILTIN_THEME_IDS,
  })
  if (!target) return
  const offset = Math.max(0, caret - 64)
  // Deferred: a view cannot be changed from inside its own update.
  queueMicrotask(() => {
    view.dispatch({ changes: { from: offset + found.from, to: offset + found.to }, userEvent: 'delete' })
    palette.slashPosition = null
    closePalette()
    if (target.kind === 'command') runPaletteCommand(target.id)
    else if (selectBuiltinTheme(target.id)) toast.success(`主题已切换为 ${target.id}`)
  })
}

const slashExtension = EditorView.updateListener.of((update) => {
  if (!update.docChanged) return
  if (palette.open && palette.slashPosition !== null) {
    const mapped = update.changes.mapPos(palette.slashPosition, 1)
    palette.slashPosition = mapped
    if (update.state.doc.sliceString(mapped, mapped + 1) !== '/') {
      palette.slashPosition = null
      closePalette()
    }
  }
  slashWord(update)
  const typedSlash = update.transactions.some((tr) => tr.isUserEvent('input.type'))
  const caret = update.state.selection.main.head
  if (typedSlash && !update.view.composing && update.state.doc.sliceString(caret - 1, caret) === '/' && !palette.open) {
    const slash = caret - 1
    // Layout is read in the view's measure phase, not inside its update.
    update.view.requestMeasure({
      read: (view) => {
        try {
          return view.coordsAtPos(slash)
        } catch {
          return null
        }
      },
      write: (coords, view) => {
        const box = coords ?? view.contentDOM.getBoundingClientRect()
        if (view.state.doc.sliceString(slash, slash + 1) === '/') openPaletteAtSlash(slash, { left: box.left, bottom: box.bottom })
      },
    })
  }
})

const contextMenuHandler = EditorView.domEventHandlers({
  contextmenu(event) {
    event.preventDefault()
    Object.assign(contextMenu, { open: true, x: event.clientX, y: event.clientY })
    return true
  },
})

// Set in a view that has the page's actions, so that they are not added twice.
const hasPageActions = Facet.define<boolean>()
const pageActions = [slashExtension, emptyHintsExtension, contextMenuHandler, hasPageActions.of(true)]

// Views made before the actions were installed get them added.
function attachToView(view: EditorView | null): void {
  if (!view || view.state.facet(hasPageActions).length) return
  view.dispatch({ effects: StateEffect.appendConfig.of(pageActions) })
}

let pageInstalled = false

/** The window's shortcut listener, the slash palette in every editor view, and the menu's window events. */
export function installPageActions(): void {
  if (pageInstalled) return
  pageInstalled = true
  window.addEventListener('keydown', onKeydown, true)
  provideViewExtension(pageActions)
  const editor = useEditorStore()
  watch(() => editor.editor, (view) => attachToView(view as EditorView | null), { immediate: true })
  window.addEventListener('open-settings', () => openSettings('editor'))
  window.addEventListener('open-about', () => openSettings('about'))
  window.addEventListener('open-fund', () => openFund())
  mountPalette()
}

// The layers the features put over the editor; the editor page loads them with its sidebar.
let layersLoaded: Promise<void> = Promise.resolve()

// The palette floats over the page; it is its own small app on the page's stores.
function mountPalette(): void {
  const pinia = getActivePinia()
  if (!pinia || typeof document === 'undefined') return
  layersLoaded = loadContributions('editorLayers').catch((error) =>
    console.error('[Actions] the layers over the editor did not load:', errorMessage(error)),
  )
  const host = document.createElement('div')
  host.className = 'cq-command-palette-host'
  document.body.appendChild(host)
  createApp(ActionsLayer).use(pinia).mount(host)
}
