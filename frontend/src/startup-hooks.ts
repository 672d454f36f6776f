// Background services and start-up steps that other areas of the page provide. The
// entry module and the root view call whichever are present; an area adds its entry
// here (as a lazy import) when it exists.

import type { AIProcessor, StreamingTextService } from './agent/editorAi'
import { loadInSteps } from './shell/afterPaint'
import { lazyService } from './shell/lazyService'
import { whenPageIdle } from './shell/pageIdle'

export interface StartupHooks {
  /** MCP tools of the agent (inside the shell only; not awaited). */
  loadMcpToolsAtStartup?: () => Promise<unknown>
  /** IM bridge service (inside the shell only). */
  startBridgeService?: () => Promise<unknown>
  /** The agent's text processor for the editor's AI actions (everywhere). */
  provideEditorAi?: () => Promise<unknown>
  /** The editor's docked agent panel and AI configuration dialog (everywhere). */
  provideEditorAgentViews?: () => Promise<unknown>
  /** The agent's streaming text service for AI commit messages of the git panel (everywhere). */
  provideGitCommitAi?: () => Promise<unknown>
  /** Hub delivery queue: due scheduled tasks run by the agent (inside the shell only). */
  startHubDeliveryQueue?: () => Promise<unknown>
  /** Proactive context service (everywhere). */
  startProactiveService?: () => Promise<unknown>
  /** Custom elements of the article preview. */
  registerPreviewElements?: () => unknown
  /** "menu-event" and "file-opened" listeners (inside the shell only). */
  installMenuListeners?: () => unknown
  /** The "file-opened" listener alone, before the first render (inside the shell only). */
  listenForDocuments?: () => Promise<unknown>
  /** Hides the window at start when the user asked for it (inside the shell only). */
  checkStartMinimized?: () => unknown
  /** Tray icon (inside the shell only). */
  setupTray?: () => unknown
  /** Reopens the last project folder when the root view mounts. */
  restoreLastProject?: () => unknown
  /** Calendar and reminders access check, 1200 ms after the root view mounts (inside the shell only). */
  checkCalendarAccess?: () => unknown
  /** The publish dialog behind the editor's "发布到公众号" entries. */
  installPublishing?: () => unknown
}

// The agent's background services load the model client, the agent loop and the tools: they
// start once the first view is drawn and the page has been quiet, not while the writer's first
// keys wait. What the editor's own AI entries read at once (the text processor, the commit
// messages, the agent views) is provided at start, so a palette entry used at once finds it: the
// text services as stand-ins that load the model client on their first call.
/** The methods of the agent's text processor and streaming text service the editor is handed. */
export const TEXT_PROCESSOR_METHODS = [
  'processText', 'translate', 'summarize', 'polish', 'revise', 'expand', 'grammar', 'continueWriting', 'makeTable', 'makeChart',
  'customProcess', 'generateTitles', 'convertSmart', 'convertSimple', 'convertMinimal', 'explain',
] as const satisfies readonly (keyof AIProcessor)[]
export const TEXT_STREAMER_METHODS = ['getDefaultModel', 'streamText'] as const satisfies readonly (keyof StreamingTextService)[]

const loadEditorAi = () => import('./agent/editorAi')
const textProcessor = () => lazyService(() => loadEditorAi().then((m) => m.aiProcessor), TEXT_PROCESSOR_METHODS)
const textStreamer = () => lazyService(() => loadEditorAi().then((m) => new m.StreamingTextService()), TEXT_STREAMER_METHODS)

const onceIdle =
  <T>(start: () => Promise<T>) =>
  (): Promise<T> =>
    whenPageIdle().then(start)

export const startupHooks: StartupHooks = {
  // Tools of the MCP servers the core has connected, for the agent.
  loadMcpToolsAtStartup: () => import('./agent/tools/mcp').then((m) => m.loadMcpToolsAtStartup()),
  restoreLastProject: () => import('./editor/documents/startup').then((m) => m.restoreLastProject()),
  provideEditorAi: () => import('./editor/actions/aiTypesetting').then((editor) => editor.provideEditorTextProcessor(textProcessor())),
  provideEditorAgentViews: () => import('./ai-page/assists/install').then((m) => m.provideEditorAgentViews()),
  provideGitCommitAi: () => import('./features/git/commitAi').then((git) => git.provideCommitTextStreamer(textStreamer())),
  // Menu clicks, the page's shortcuts and the slash palette, and documents opened from the file manager.
  installMenuListeners: () => import('./editor/actions/install').then((m) => m.installMenuListeners()),
  listenForDocuments: () => import('./editor/documents/startup').then((m) => m.installDocumentListeners()),
  // Feishu chat messages from allowed senders answered by the agent (main window only).
  // Its modules (the built-in tools, the model client, the agent's turn) load in steps.
  startBridgeService: onceIdle(() =>
    loadInSteps([() => import('./agent/tools/builtin'), () => import('ai'), () => import('./ai-page/sessionTurn')], () => import('./ai-page/bridge/start')).then((m) =>
      m.initBridgeService(),
    ),
  ),
  // Scheduled hub tasks that fall due, delivered one at a time (main window only).
  startHubDeliveryQueue: onceIdle(() => import('./ai-page/hub/start').then((m) => m.startHubDeliveryQueue())),
  // Local signals scored every 30 seconds; the agent may speak up in the active conversation.
  startProactiveService: () => import('./ai-page/proactive/start').then((m) => m.initProactiveAgentService()),
  installPublishing: () => import('./publishing/install').then((m) => m.installPublishing()),
  // WeChat's official-account card drawn wherever the article holds its markup.
  registerPreviewElements: () => import('./typesetting/extensions/profileCard').then((m) => m.setupComponents()),
  // The main window's tray icon, and hiding that window at start once the icon shows.
  setupTray: () => import('./shell/windows/tray').then((m) => m.setupTray()),
  checkStartMinimized: () => import('./shell/windows/tray').then((m) => m.checkStartMinimized()),
  checkCalendarAccess: () => import('./shell/onboarding/calendarAccess').then((m) => m.checkCalendarAccess()),
}
