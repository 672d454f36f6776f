import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import './shell/styles/base.css'
import { MAIN_STARTED_FLAG, RECOVERY_FLAG } from './shell/bootstrap/early'
import {
  installConsoleForwarding,
  installModuleImportRecovery,
  loadRemoteScripts,
  runStagedSteps,
  type StagedStep,
} from './shell/bootstrap/entry'
import { isInShell } from './shell/ipc'
import { frontendLog } from './shell/services'
import { overlayScrollbar } from './shell/overlay-scrollbar'
import { prepareStorage, storage } from './shell/storage'
import { afterFirstViewDrawn, awaitHandedDocument, startAfterFirstView } from './shell/rootView'
import { onboardingRequired } from './shell/onboarding/gate'
import { startupHooks } from './startup-hooks'
import { loadAgentView, loadEditorView } from './rootViews'
import { settingsSections } from './settings-sections'
import { provideSettingsSections } from './shell/settings/sections'
import { contributeFeatures } from './feature-contributions'
import { installStreamRelease } from './shell/bootstrap/streamRelease'

type Flags = Record<string, unknown>

// Before any module builds a stream: the engine would keep the ones built otherwise for good.
installStreamRelease(window as unknown as Parameters<typeof installStreamRelease>[0])

/** Starts a background service; settles once it has started or failed (the failure is logged). */
function startService(start: () => Promise<unknown>, failure: string): Promise<void> {
  return Promise.resolve()
    .then(start)
    .then(
      () => undefined,
      (error) => console.error(failure, error),
    )
}

let startedUp = () => {}
// Settles once every background service has started (or failed to) and the start-up steps have
// run: until then a menu click or a chat message may find no one listening. Window checks wait for it.
const started = new Promise<void>((resolve) => (startedUp = resolve))

async function start(): Promise<void> {
  const flags = window as unknown as Flags
  flags[MAIN_STARTED_FLAG] = Date.now()
  // A window handed documents shows them in the editor: its page loads while the rest starts up,
  // and what starts after the first view waits for the first of them.
  let editorLoaded: Promise<unknown> | null = null
  const query = new URLSearchParams(window.location.search)
  if (query.get('documents') === 'pending') {
    awaitHandedDocument()
    // A failed load is reported when the view is shown.
    editorLoaded = loadEditorView().catch(() => {})
  } else if (query.get('newFile') !== 'true' && !onboardingRequired()) {
    // Every other start lands on the AI page: its modules load while the storage is prepared and
    // the root view mounts (a failed load is reported by the view's own loader).
    void loadAgentView().catch(() => {})
  }
  const inShell = isInShell()
  // Inside the shell the early handlers of index.html already report window errors.
  const earlyHandlers = Boolean(flags[RECOVERY_FLAG])

  provideSettingsSections(settingsSections)
  // What the features hang on the editor page, read when it renders.
  contributeFeatures()
  const app = createApp(App)
  const pinia = createPinia()
  app.use(pinia)
  app.directive('overlay-scrollbar', overlayScrollbar)

  installModuleImportRecovery(window)
  if (inShell) {
    installConsoleForwarding(window, {
      send: (level, text) => {
        frontendLog(level, text).catch(() => {})
      },
      withErrorEvents: !earlyHandlers,
    })
  }

  // Credentials are read before the first render, so bound values show them at once.
  await prepareStorage()
  // Under WebDriver automation (the end-to-end tests) test scripts reach the storage service and
  // the stores the way the page's own modules do; a normal window never carries this handle.
  if (navigator.webdriver) {
    flags.__CALDORA_AUTOMATION__ = Object.freeze({
      storage,
      pinia,
      started: () => started,
      agent: () => import('./agent/tools/automation').then((m) => m.agentAutomation()),
    })
  }

  // A document handed to the application decides the first view: heard before anything else
  // starts, it opens in the editor while the rest of the page loads.
  if (inShell && startupHooks.listenForDocuments) void startService(startupHooks.listenForDocuments, '[FileBrowser] 无法监听打开文件事件:')

  // Background services and the start-up steps wait for the first view: their modules would
  // otherwise load and run on the page's one thread while the writer waits for it. Then they start
  // one at a time, in turn with the views' own loads: loaded together, their modules held the page
  // for ~50 ms. What a writer's first clicks reach goes first: the menu's listeners (a click on the
  // menu is lost until they are there) and what the editor's AI entries read at once (its text
  // processor, agent views and commit messages); then the views' loads; then the services.
  const services: Promise<unknown>[] = []
  const service = (start: (() => Promise<unknown>) | undefined, failure: string) => {
    if (start) services.push(startAfterFirstView(() => startService(start, failure)))
  }
  const inTurn = (name: string, run: (() => unknown) | undefined, shellOnly = false) => {
    if (run && (!shellOnly || inShell)) service(async () => run(), `[bootstrap] ${name} failed:`)
  }
  inTurn('menu listeners', startupHooks.installMenuListeners, true)
  service(startupHooks.provideEditorAi, '[EditorAI] 初始化失败:')
  service(startupHooks.provideEditorAgentViews, '[EditorAgent] 初始化失败:')
  service(startupHooks.provideGitCommitAi, '[GitAI] 初始化失败:')

  // A window that opens on the editor mounts once the editor's modules have loaded: the page then
  // goes from its boot screen to the editor in one frame. Mounted earlier, it drew the loading
  // screen again in between, on a page painted whole for every change where there is no GPU.
  if (editorLoaded && !onboardingRequired()) await editorLoaded
  app.mount('#app')

  // After its first frame: a view that renders in steps (the editor's page) finishes first, and
  // the views have asked for their loads.
  await new Promise<void>((resolve) => afterFirstViewDrawn(resolve))
  if (inShell) {
    service(startupHooks.loadMcpToolsAtStartup, '[MCP] 初始化失败:')
    service(startupHooks.startBridgeService, '[Bridge] 初始化失败:')
    service(startupHooks.startHubDeliveryQueue, '[Hub] 初始化失败:')
  }
  service(startupHooks.startProactiveService, '[ProactiveAgent] 初始化失败:')

  const steps: StagedStep[] = []
  const add = (name: string, delayMs: number, run: (() => unknown) | undefined, shellOnly = false) => {
    if (run && (!shellOnly || inShell)) steps.push({ name, delayMs, run })
  }
  inTurn('preview elements', startupHooks.registerPreviewElements)
  inTurn('publishing', startupHooks.installPublishing)
  add('start minimized', 0, startupHooks.checkStartMinimized, true)
  add('tray', 100, startupHooks.setupTray, true)
  add('remote scripts', 800, () =>
    loadRemoteScripts(document, [
      {
        id: 'article-sync-main-script',
        url: import.meta.env.VITE_CALDORA_ARTICLE_SCRIPT_URL,
        integrity: import.meta.env.VITE_CALDORA_ARTICLE_SCRIPT_INTEGRITY,
      },
    ]),
  )
  void Promise.all([...services, runStagedSteps(steps)]).then(startedUp)
}

void start()
